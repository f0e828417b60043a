/*
 * Keeps one settings window in a static QPointer, which show fills when it is empty. The pointer
 * turns null when the window is deleted, so a show after destroy makes a new one.
 */
#include "Voxlet/App/SettingsWindowLive.hpp"

#include <QPointer>

#include <utility>

namespace voxlet::app {

namespace {

QPointer<SettingsWindow>& kept() {
    static QPointer<SettingsWindow> window;
    return window;
}

} // namespace

SettingsWindow& SettingsWindowLive::show(const SettingsWindow::SettingsStore& store, SettingsWindow::Pages pages) {
    auto& window = kept();
    if (!window) {
        window = new SettingsWindow(store, std::move(pages));
        // Closing only hides it.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    // show() alone would leave a minimized window minimized.
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
    return *window;
}

SettingsWindow* SettingsWindowLive::window() { return kept().data(); }

void SettingsWindowLive::destroy() { delete kept().data(); }

} // namespace voxlet::app
