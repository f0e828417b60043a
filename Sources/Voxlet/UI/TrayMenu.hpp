#pragma once

#include <QObject>

class QMenu;
class QSystemTrayIcon;

namespace voxlet::app {

// The tray icon and its menu.
class TrayMenu : public QObject {
    Q_OBJECT
public:
    explicit TrayMenu(QObject* parent = nullptr);
    ~TrayMenu() override;

    QSystemTrayIcon* trayIcon() const { return trayIcon_; }

signals:
    void quitRequested();

private:
    QMenu* menu_ = nullptr;
    QSystemTrayIcon* trayIcon_ = nullptr;
};

} // namespace voxlet::app
