#include "Voxlet/App/NotificationHUDService.hpp"

#include "VoxletCore/Foundation/HUDPresentation.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <cmath>

namespace voxlet::app {

NotificationHUDService::NotificationHUDService(VLogClient log) : log_(std::move(log)) {}

void NotificationHUDService::show(HUDEvent event, const std::optional<std::string>& detail) {
    log_.show(event, detail);
    const auto presentation = HUDPresentation::make(event, detail);
    if (presentation.isStatus() || presentation.message.empty()) return;
    auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                               QStringLiteral("/org/freedesktop/Notifications"),
                                               QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const int timeout = presentation.duration > 0 ? static_cast<int>(std::lround(presentation.duration * 1000)) : -1;
    // The entry and its icon, so the desktop shows and groups the notice as
    // the application's (the hint names the entry without ".desktop").
    const QString entry = QString::fromLatin1(desktopEntry);
    const QVariantMap hints{{QStringLiteral("desktop-entry"), entry}};
    call << QStringLiteral("Voxlet") << static_cast<uint>(*lastNotification_) << entry << QStringLiteral("Voxlet")
         << QString::fromStdString(presentation.message) << QStringList() << hints << timeout;
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [last = lastNotification_, watcher] {
        QDBusPendingReply<uint> reply = *watcher;
        if (reply.isValid()) *last = reply.value();
        watcher->deleteLater();
    });
}

} // namespace voxlet::app
