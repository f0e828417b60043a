#pragma once

#include "Voxlet/UI/App/TrayMenuModel.hpp"

#include <QObject>

#include <optional>
#include <string>
#include <vector>

class QMenu;
class QSystemTrayIcon;

namespace voxlet::app {

// The tray icon and its menu, drawn from the menu model: each entry a
// QAction whose objectName is the entry's identifier. Holds no logic; the
// owner turns the chosen command into a root action.
class TrayMenu : public QObject {
    Q_OBJECT
public:
    explicit TrayMenu(QObject* parent = nullptr);
    ~TrayMenu() override;

    // Rebuilds the menu when the entries differ from those shown; while the
    // menu is open it is left alone (an open submenu would close under the
    // pointer) and rebuilt with the last entries once it closes.
    void render(const std::vector<TrayMenuEntry>& entries);
    // Shows the icon of that name ("waveform", ...) from the resources.
    void setIconName(const std::string& name);

    QMenu* menu() const { return menu_; }
    QSystemTrayIcon* trayIcon() const { return trayIcon_; }
    const std::string& iconName() const { return iconName_; }

signals:
    void commandChosen(voxlet::app::TrayMenuCommand command);
    // A voice entry was chosen (after its commandChosen).
    void voiceChosen(const std::string& voiceID);
    // The menu is about to open (either click).
    void aboutToShowMenu();

private:
    void fill(QMenu* menu, const std::vector<TrayMenuEntry>& entries);
    void rebuild(const std::vector<TrayMenuEntry>& entries);

    QMenu* menu_ = nullptr;
    QSystemTrayIcon* trayIcon_ = nullptr;
    std::vector<TrayMenuEntry> shown_;
    std::optional<std::vector<TrayMenuEntry>> pending_;
    std::string iconName_;
};

} // namespace voxlet::app
