#include "Voxlet/UI/TrayMenu.hpp"

#include "Voxlet/App/ResourceLocator.hpp"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace voxlet::app {

TrayMenu::TrayMenu(QObject* parent) : QObject(parent) {
    menu_ = new QMenu();
    menu_->setObjectName("menuBarMenu");
    auto* quit = menu_->addAction(tr("Quit"));
    quit->setObjectName("menuQuit");
    connect(quit, &QAction::triggered, this, &TrayMenu::quitRequested);

    trayIcon_ = new QSystemTrayIcon(this);
    trayIcon_->setIcon(QIcon(ResourceLocator::resourcePath("icons/voxlet.svg")));
    trayIcon_->setToolTip(QStringLiteral("Voxlet"));
    trayIcon_->setContextMenu(menu_);
    trayIcon_->show();
}

TrayMenu::~TrayMenu() {
    delete menu_;
}

} // namespace voxlet::app
