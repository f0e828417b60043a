#include "Voxlet/Desktop/Wayland/PortalRequest.hpp"

#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>

namespace voxlet::app {

QString Portal::requestPath(const QDBusConnection& bus, const QString& token) {
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return path + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

QString Portal::sessionHandle(const QVariantMap& results) {
    const auto handle = results.value(QStringLiteral("session_handle"));
    if (handle.canConvert<QDBusObjectPath>()) return handle.value<QDBusObjectPath>().path();
    return handle.toString();
}

PortalRequest::PortalRequest(QDBusConnection bus, QString path, Answer answered, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), path_(std::move(path)), answered_(std::move(answered)) {}

void PortalRequest::send(const QDBusConnection& bus, const QString& interface, const QString& method,
                         QList<QVariant> arguments, QVariantMap options, const QString& token, Answer answered,
                         QObject* parent) {
    auto* request = new PortalRequest(bus, Portal::requestPath(bus, token), std::move(answered), parent);
    request->bus_.connect(Portal::service, request->path_, Portal::requestInterface, QStringLiteral("Response"),
                          request, SLOT(onResponse(uint, QVariantMap)));
    options.insert(QStringLiteral("handle_token"), token);
    auto call = QDBusMessage::createMethodCall(Portal::service, Portal::path, interface, method);
    arguments.push_back(options);
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(request->bus_.asyncCall(call), request);
    connect(watcher, &QDBusPendingCallWatcher::finished, request, [request, method](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        if (done->isError()) request->answer(2, {}, method + QStringLiteral(" failed: ") + done->error().message());
    });
}

void PortalRequest::onResponse(uint response, const QVariantMap& results) { answer(response, results, QString()); }

void PortalRequest::answer(std::uint32_t response, const QVariantMap& results, const QString& error) {
    if (done_) return;
    done_ = true;
    bus_.disconnect(Portal::service, path_, Portal::requestInterface, QStringLiteral("Response"), this,
                    SLOT(onResponse(uint, QVariantMap)));
    // The answer may end the request's owner; the request goes after it.
    const auto answered = std::move(answered_);
    deleteLater();
    if (answered) answered(response, results, error);
}

} // namespace voxlet::app
