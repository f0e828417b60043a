#pragma once

#include "Voxlet/Logic/Settings/SettingsTab.hpp"

#include <QObject>
#include <QPointer>

#include <string>

#include <QWidget>

namespace voxlet::app {

// The one way the shell opens its windows (the tray's "History...", "About"
// and "Settings...", a second start, -OpenSettings and -OpenAbout): each
// window is made on first use and raised afterwards. The settings window
// holds the History page until the full settings window replaces it here;
// its tab request is kept for that window.
class AppWindows : public QObject {
    Q_OBJECT
public:
    explicit AppWindows(QObject* parent = nullptr);
    ~AppWindows() override;

    // "settings_window" on the given tab.
    void showSettingsWindow(SettingsTab tab);
    // "about_window".
    void showAboutWindow();
    // By scene identifier: "settings" or "about"; anything else is ignored.
    void openWindow(const std::string& identifier);

    QWidget* settingsWindow() const { return settings_; }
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

    QPointer<QWidget> settings_;
    QPointer<QWidget> about_;
    SettingsTab requestedTab_ = SettingsTab::general;
};

} // namespace voxlet::app
