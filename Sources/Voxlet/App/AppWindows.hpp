#pragma once

#include "Voxlet/Logic/SettingsWindow/SettingsTab.hpp"
#include "Voxlet/UI/SettingsWindow/SettingsWindow.hpp"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>

namespace voxlet::app {

// The one way the shell opens its windows (the tray's "History...", "About"
// and "Settings...", a second start, -OpenSettings and -OpenAbout): each
// window is made on first use and raised afterwards. The settings window is
// the program's one (SettingsWindowLive) over the root store's settings
// part, which the shell hands over once its store exists.
class AppWindows : public QObject {
    Q_OBJECT
public:
    explicit AppWindows(QObject* parent = nullptr);
    // Destroys the windows; the settings window must be gone before its store
    // is (see closeAll).
    ~AppWindows() override;

    // The root store's settings part, and what the window's pages take from
    // outside it; without a store the settings window is not opened (logged).
    void setSettingsStore(SettingsWindow::SettingsStore store, SettingsWindow::Pages pages = {});

    // "settings_window" on the given tab: the tab is chosen in the store
    // first, so the window opens on it.
    void showSettingsWindow(SettingsTab tab);
    // "about_window".
    void showAboutWindow();
    // By scene identifier: "settings" or "about"; anything else is ignored.
    void openWindow(const std::string& identifier);

    // Destroys every window; the shell calls it before it lets its store go,
    // as the settings window's pages still send on their way out.
    void closeAll();

    QWidget* settingsWindow() const;
    QWidget* aboutWindow() const { return about_; }
    SettingsTab requestedTab() const { return requestedTab_; }

    // Applied to each window as it is made: "-UITestMinimumWindow" sizes the
    // settings window to 750 x 500.
    bool minimumSettingsWindow = false;

signals:
    // A window was shown or raised.
    void windowShown(const QString& identifier);

private:
    void raise(QWidget* window);

    std::optional<SettingsWindow::SettingsStore> settingsStore_;
    SettingsWindow::Pages settingsPages_;
    QPointer<QWidget> about_;
    SettingsTab requestedTab_ = SettingsTab::general;
};

} // namespace voxlet::app
