#pragma once

#include "Voxlet/UI/SettingsWindow/SettingsWindow.hpp"

namespace voxlet::app {

// The program's one settings window. Made on the first request over the
// store it is given (the root store's `settings` part) and kept, hidden,
// when the user closes it, so every later request shows the same window
// with the page last chosen. Main thread only.
namespace SettingsWindowLive {

// Creates the window the first time (a later store and pages are not taken
// up), then shows it, brings it to the front and gives it the focus.
SettingsWindow& show(const SettingsWindow::SettingsStore& store, SettingsWindow::Pages pages = {});

// The window once made, else null.
SettingsWindow* window();

// Destroys the window (the program's end; tests).
void destroy();

} // namespace SettingsWindowLive

} // namespace voxlet::app
