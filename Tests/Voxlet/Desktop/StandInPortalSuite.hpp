#pragma once
// A suite over a stand-in desktop portal on a private session bus: the
// portal answers on a connection and a thread of its own, as the real one
// is a process of its own (a key waits for its answer); the program's side
// calls it over another connection of the same bus.
#include "Support/BusSuite.hpp"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QThread>

#include <memory>

namespace voxlet::app::test {

class StandInPortalSuite : public voxlet::test::BusSuite {
protected:
    // Connects both sides and starts the portal's thread.
    void connectBuses() {
        const QString address = QString::fromStdString(bus()->address());
        portalBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("stand-in portal %1").arg(++connections)));
        clientBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("client %1").arg(connections)));
        portalThread.start();
    }
    // Serves `portal` (made on this thread) as the desktop portal's object
    // from the portal's thread.
    bool servePortal(QObject* portal) {
        portal->moveToThread(&portalThread);
        return portalBus->registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), portal,
                                         QDBusConnection::ExportAllSlots) &&
               portalBus->registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }
    // Ends the serving and the portal's thread; the portal may go then.
    void stopPortal() {
        portalBus->unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        portalBus->unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        portalThread.quit();
        portalThread.wait();
    }
    void disconnectBuses() {
        QDBusConnection::disconnectFromBus(portalBus->name());
        QDBusConnection::disconnectFromBus(clientBus->name());
    }

    static inline int connections = 0;
    std::unique_ptr<QDBusConnection> portalBus, clientBus;
    QThread portalThread;
};

} // namespace voxlet::app::test
