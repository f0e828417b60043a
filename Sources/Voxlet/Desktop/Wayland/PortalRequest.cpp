/*
 * Carries one portal call from send() to at most one answer. The Response signal, an error reply
 * to the method call and the bound's timer compete; each goes through answer(), where `done_` lets
 * the first one win. stop() is the common end of an answer and a withdrawal: it stops the timer,
 * drops the subscription and schedules the deletion. The object paths are worked out from the
 * connection's name and a token, so a request can be subscribed to or closed before the portal has
 * replied.
 */
#include "Voxlet/Desktop/Wayland/PortalRequest.hpp"

#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>

#include <atomic>

namespace voxlet::app {

namespace {

// The unique bus name as a path element: ":1.42" loses its colon and becomes "1_42", since an
// object path may not hold a dot.
QString senderPart(const QDBusConnection& bus) {
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return sender;
}

} // namespace

// One counter serves every prefix, so tokens differ in their number even when their prefixes are
// the same.
QString Portal::uniqueToken(const QString& prefix) {
    static std::atomic<unsigned> tokens{0};
    return prefix + QLatin1Char('_') + QString::number(++tokens);
}

QString Portal::requestPath(const QDBusConnection& bus, const QString& token) {
    return path + QStringLiteral("/request/") + senderPart(bus) + QLatin1Char('/') + token;
}

QString Portal::sessionPath(const QDBusConnection& bus, const QString& sessionToken) {
    return path + QStringLiteral("/session/") + senderPart(bus) + QLatin1Char('/') + sessionToken;
}

// Results without a handle give an empty string.
QString Portal::sessionHandle(const QVariantMap& results) {
    const auto handle = results.value(QStringLiteral("session_handle"));
    if (handle.canConvert<QDBusObjectPath>()) return handle.value<QDBusObjectPath>().path();
    return handle.toString();
}

void Portal::close(const QDBusConnection& bus, const QString& objectPath, const QString& interface,
                   std::chrono::milliseconds waitAtMost) {
    auto call = QDBusMessage::createMethodCall(service, objectPath, interface, QStringLiteral("Close"));
    call.setAutoStartService(false);
    if (waitAtMost.count() > 0) {
        // The reply is not looked at; the call only holds the caller until it comes or the time is
        // up.
        bus.call(call, QDBus::Block, static_cast<int>(waitAtMost.count()));
    } else {
        bus.send(call);
    }
}

QString Portal::describe(std::chrono::milliseconds bound) {
    // The 'g' format drops trailing zeros: 3000 ms gives "3 s", 1500 ms gives "1.5 s".
    return QString::number(static_cast<double>(bound.count()) / 1000.0, 'g', 6) + QStringLiteral(" s");
}

PortalRequest::PortalRequest(QDBusConnection bus, QString method, QString path, Answer answered, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), method_(std::move(method)), path_(std::move(path)),
      answered_(std::move(answered)) {}

// The request deletes itself once answered or withdrawn, or goes with `parent`; the QPointer
// returned turns null then, so a caller must test it before use.
QPointer<PortalRequest> PortalRequest::send(const QDBusConnection& bus, const QString& interface,
                                            const QString& method, QList<QVariant> arguments, QVariantMap options,
                                            const QString& token, std::chrono::milliseconds bound, Answer answered,
                                            QObject* parent) {
    auto* request = new PortalRequest(bus, method, Portal::requestPath(bus, token), std::move(answered), parent);
    request->bus_.connect(Portal::service, request->path_, Portal::requestInterface, QStringLiteral("Response"),
                          request, SLOT(onResponse(uint, QVariantMap)));
    options.insert(QStringLiteral("handle_token"), token);
    auto call = QDBusMessage::createMethodCall(Portal::service, Portal::path, interface, method);
    arguments.push_back(options);
    call.setArguments(arguments);
    // The method's own reply comes within the bound too (a portal the bus is
    // still starting answers late, not never).
    auto* watcher = new QDBusPendingCallWatcher(
        request->bus_.asyncCall(call, static_cast<int>(bound.count())), request);
    connect(watcher, &QDBusPendingCallWatcher::finished, request, [request](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        // A successful reply only says that the call was accepted; the outcome comes with the
        // Response. The request outlives its answer until the event loop deletes it, so a late
        // error can still arrive here.
        if (!done->isError() || request->done_) return;
        // The call's timeout equals the bound, so both run out at about the same time. Leaving
        // this to the timer gives the caller `timedOut` and closes the Request.
        if (done->error().type() == QDBusError::NoReply) return; // the bound's own answer follows
        Reply reply;
        reply.error = request->method_ + QStringLiteral(" failed: ") + done->error().message();
        request->answer(std::move(reply));
    });
    request->bound_.setSingleShot(true);
    connect(&request->bound_, &QTimer::timeout, request, [request, bound] {
        if (request->done_) return;
        // Closed, so a dialog the request shows goes and no answer follows.
        Portal::close(request->bus_, request->path_, Portal::requestInterface);
        Reply reply;
        reply.timedOut = true;
        reply.error = request->method_ + QStringLiteral(" timed out after ") + Portal::describe(bound);
        request->answer(std::move(reply));
    });
    request->bound_.start(bound);
    return request;
}

void PortalRequest::onResponse(uint response, const QVariantMap& results) {
    Reply reply;
    reply.response = response;
    reply.results = results;
    answer(std::move(reply));
}

// Deletion is deferred because this runs inside the request's own slot or timer handler; the
// members stay usable for the rest of the caller, as withdraw() needs for its close.
void PortalRequest::stop() {
    done_ = true;
    bound_.stop();
    bus_.disconnect(Portal::service, path_, Portal::requestInterface, QStringLiteral("Response"), this,
                    SLOT(onResponse(uint, QVariantMap)));
    deleteLater();
}

void PortalRequest::withdraw(bool portalRuns) {
    if (done_) return;
    stop();
    if (portalRuns) Portal::close(bus_, path_, Portal::requestInterface);
    // Releases what the callback captured now, not at the deferred deletion.
    answered_ = nullptr;
}

void PortalRequest::answer(Reply reply) {
    if (done_) return;
    stop();
    // The answer may end the request's owner; the request goes after it.
    const auto answered = std::move(answered_);
    // Called from the local, so the callable survives if the call deletes this object; no member
    // may be touched after it.
    if (answered) answered(reply);
}

} // namespace voxlet::app
