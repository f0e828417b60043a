#include "Voxlet/Desktop/Wayland/RemoteDesktopPortal.hpp"

#include "Voxlet/Desktop/Wayland/PortalRequest.hpp"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace voxlet::app {

namespace {

const QString& portalService = Portal::service;
const QString& portalPath = Portal::path;
const QString remoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString& requestInterface = Portal::requestInterface;
const QString& sessionInterface = Portal::sessionInterface;

} // namespace

RemoteDesktopPortal::RemoteDesktopPortal(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {}

RemoteDesktopPortal::~RemoteDesktopPortal() {
    std::lock_guard lock(mutex_);
    if (session_.isEmpty()) return;
    options_.bus.send(QDBusMessage::createMethodCall(portalService, session_, sessionInterface, QStringLiteral("Close")));
}

void RemoteDesktopPortal::log(const std::string& line) const {
    if (options_.log) options_.log(line);
}

void RemoteDesktopPortal::open(std::uint32_t portalVersion) {
    const auto now = consent_.load();
    if (now == Consent::granted || now == Consent::asking || now == Consent::refused) return;
    if (!options_.bus.isConnected()) {
        finish(Consent::refused, "no session bus");
        return;
    }
    options_.portalVersion = portalVersion;
    consent_ = Consent::asking;
    emit consentChanged();
    log("RemoteDesktop: asking the desktop for a keyboard session");
    QVariantMap create;
    create.insert(QStringLiteral("session_handle_token"), QStringLiteral("voxlet_session_%1").arg(++tokens_));
    request(Step::createSession, QStringLiteral("CreateSession"), {}, create);
}

void RemoteDesktopPortal::request(Step step, const QString& method, QList<QVariant> arguments, QVariantMap options) {
    const QString token = QStringLiteral("voxlet_%1").arg(++tokens_);
    const QString path = Portal::requestPath(options_.bus, token);
    options_.bus.connect(portalService, path, requestInterface, QStringLiteral("Response"), this,
                         SLOT(onResponse(uint, QVariantMap)));
    {
        std::lock_guard lock(mutex_);
        pending_[path] = step;
    }
    options.insert(QStringLiteral("handle_token"), token);
    auto call = QDBusMessage::createMethodCall(portalService, portalPath, remoteDesktop, method);
    arguments.push_back(options);
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(options_.bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, path, method](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        if (!done->isError()) return;
        {
            std::lock_guard lock(mutex_);
            pending_.erase(path);
        }
        finish(Consent::refused, method.toStdString() + " failed: " + done->error().message().toStdString());
    });
}

void RemoteDesktopPortal::onResponse(uint response, const QVariantMap& results) {
    const QString path = message().path();
    Step step;
    QString session;
    {
        std::lock_guard lock(mutex_);
        const auto found = pending_.find(path);
        if (found == pending_.end()) return;
        step = found->second;
        pending_.erase(found);
        session = session_;
    }
    options_.bus.disconnect(portalService, path, requestInterface, QStringLiteral("Response"), this,
                            SLOT(onResponse(uint, QVariantMap)));
    if (response != success) {
        // The user's no stands for the run; a request the desktop ended
        // otherwise may be made again at the next hot key.
        finish(response == cancelled ? Consent::refused : Consent::closed,
               response == cancelled ? "the user declined" : "the desktop ended the request");
        return;
    }
    switch (step) {
    case Step::createSession: {
        session = Portal::sessionHandle(results);
        {
            std::lock_guard lock(mutex_);
            session_ = session;
        }
        options_.bus.connect(portalService, session, sessionInterface, QStringLiteral("Closed"), this,
                             SLOT(onSessionClosed(QVariantMap)));
        QVariantMap select;
        select.insert(QStringLiteral("types"), QVariant::fromValue<uint>(keyboardDevice));
        if (options_.portalVersion >= 2) {
            // Kept until the user takes it back (2: persistent).
            select.insert(QStringLiteral("persist_mode"), QVariant::fromValue<uint>(2));
            if (options_.loadToken) {
                if (const auto token = options_.loadToken(); token && !token->empty()) {
                    select.insert(QStringLiteral("restore_token"), QString::fromStdString(*token));
                }
            }
        }
        request(Step::selectDevices, QStringLiteral("SelectDevices"), {QVariant::fromValue(QDBusObjectPath(session))},
                select);
        return;
    }
    case Step::selectDevices:
        request(Step::start, QStringLiteral("Start"), {QVariant::fromValue(QDBusObjectPath(session)), QString()}, {});
        return;
    case Step::start: {
        const auto devices = results.value(QStringLiteral("devices"), QVariant::fromValue<uint>(keyboardDevice)).toUInt();
        if ((devices & keyboardDevice) == 0) {
            finish(Consent::refused, "the desktop granted no keyboard");
            return;
        }
        const auto token = results.value(QStringLiteral("restore_token")).toString();
        if (!token.isEmpty() && options_.saveToken) options_.saveToken(token.toStdString());
        finish(Consent::granted, token.isEmpty() ? "granted" : "granted, kept for later starts");
        return;
    }
    }
}

void RemoteDesktopPortal::onSessionClosed(const QVariantMap&) {
    {
        std::lock_guard lock(mutex_);
        if (session_ != message().path()) return;
        session_.clear();
    }
    finish(Consent::closed, "the desktop closed the session");
}

void RemoteDesktopPortal::finish(Consent consent, const std::string& why) {
    if (consent != Consent::granted) {
        std::lock_guard lock(mutex_);
        pending_.clear();
        if (consent == Consent::refused && !session_.isEmpty()) {
            options_.bus.send(
                QDBusMessage::createMethodCall(portalService, session_, sessionInterface, QStringLiteral("Close")));
            session_.clear();
        }
    }
    consent_ = consent;
    log("RemoteDesktop: " + why);
    emit consentChanged();
}

bool RemoteDesktopPortal::pressKeysym(std::uint32_t keysym, bool pressed) {
    if (consent_.load() != Consent::granted) return false;
    QString session;
    {
        std::lock_guard lock(mutex_);
        session = session_;
    }
    if (session.isEmpty()) return false;
    auto call = QDBusMessage::createMethodCall(portalService, portalPath, remoteDesktop,
                                               QStringLiteral("NotifyKeyboardKeysym"));
    call << QVariant::fromValue(QDBusObjectPath(session)) << QVariantMap() << static_cast<int>(keysym)
         << static_cast<uint>(pressed ? 1 : 0);
    // Each key waits for the portal's answer: the portal hands the keys on
    // to the compositor over connections of its own, and a modifier sent
    // without waiting could arrive after the key it modifies.
    const auto answer = options_.bus.call(call, QDBus::Block, keyAnswerTimeoutMs);
    return answer.type() == QDBusMessage::ReplyMessage;
}

} // namespace voxlet::app
