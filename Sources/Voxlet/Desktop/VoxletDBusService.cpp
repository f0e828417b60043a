#include "Voxlet/Desktop/VoxletDBusService.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace voxlet::app {

VoxletDBusService::VoxletDBusService(Handlers handlers, QObject* parent)
    : QObject(parent), handlers_(std::move(handlers)) {}

VoxletDBusService::~VoxletDBusService() {
    if (!registered_) return;
    auto bus = QDBusConnection::sessionBus();
    bus.unregisterObject(QString::fromLatin1(objectPath));
    bus.unregisterService(QString::fromLatin1(serviceName));
}

bool VoxletDBusService::registerOnSessionBus() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    if (!bus.registerObject(QString::fromLatin1(objectPath), this, QDBusConnection::ExportScriptableSlots)) {
        return false;
    }
    if (!bus.registerService(QString::fromLatin1(serviceName))) {
        bus.unregisterObject(QString::fromLatin1(objectPath));
        return false;
    }
    registered_ = true;
    return true;
}

void VoxletDBusService::ReadSelectionFromService(const QString& text) {
    if (handlers_.readSelectionFromService) handlers_.readSelectionFromService(text.toStdString());
}

void VoxletDBusService::ProcessText(const QString& text) {
    if (!handlers_.processText) return;
    handlers_.processText(text.isEmpty() ? std::nullopt : std::optional<std::string>(text.toStdString()));
}

bool VoxletDBusService::isNameTaken() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    return bus.interface()->isServiceRegistered(QString::fromLatin1(serviceName)).value();
}

VoxletDBusService::Forwarding VoxletDBusService::forward(const QString& method, const QString& argument,
                                                        QString* error) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (error) *error = bus.lastError().message();
        return Forwarding::noInstance;
    }
    if (!isNameTaken()) return Forwarding::noInstance;
    auto call = QDBusMessage::createMethodCall(QString::fromLatin1(serviceName), QString::fromLatin1(objectPath),
                                               QString::fromLatin1(interfaceName), method);
    call << argument;
    const auto reply = bus.call(call, QDBus::Block, 10000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (error) *error = reply.errorMessage();
        return Forwarding::failed;
    }
    return Forwarding::delivered;
}

} // namespace voxlet::app
