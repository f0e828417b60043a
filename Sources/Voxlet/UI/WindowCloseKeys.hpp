#pragma once

class QWidget;

namespace voxlet::app {

// Escape and the desktop's Close key (Ctrl+W) close the window that holds
// `widget`, as they close this desktop's settings and information windows.
// A widget that wants those keys for itself (a shortcut recorder while it
// records) takes them first by accepting their shortcut override.
void installWindowCloseKeys(QWidget& widget);

} // namespace voxlet::app
