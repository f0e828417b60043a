#include "Voxlet/Logic/Setup/AppUIClient.hpp"

#include <QApplication>
#include <QWidget>

namespace voxlet::app {

AppUIClient AppUIClient::live() {
    AppUIClient client;
    client.bringSetupToFront = [] {
        if (!qApp) return;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() != QLatin1String("setup_window")) continue;
            widget->show();
            widget->raise();
            widget->activateWindow();
            return;
        }
    };
    return client;
}

} // namespace voxlet::app
