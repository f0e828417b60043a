#include "Voxlet/Desktop/Wayland/RemoteDesktopPortal.hpp"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>

namespace voxlet::app {

namespace {

const QString remoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");

} // namespace

RemoteDesktopPortal::RemoteDesktopPortal(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    // The portal's sessions and requests go with its process.
    portalWatcher_ = new QDBusServiceWatcher(Portal::service, options_.bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(portalWatcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            &RemoteDesktopPortal::onPortalOwnerChanged);
    if (auto* application = QCoreApplication::instance()) {
        connect(application, &QCoreApplication::aboutToQuit, this, &RemoteDesktopPortal::closeAtQuit);
    }
}

RemoteDesktopPortal::~RemoteDesktopPortal() {
    if (pending_) pending_->withdraw();
    std::lock_guard lock(mutex_);
    if (!session_.isEmpty()) Portal::close(options_.bus, session_, Portal::sessionInterface);
}

void RemoteDesktopPortal::closeAtQuit() {
    if (auto request = std::exchange(pending_, nullptr)) request->withdraw();
    QString session;
    {
        std::lock_guard lock(mutex_);
        session = std::exchange(session_, QString());
    }
    if (session.isEmpty()) return;
    // No key goes after this.
    consent_ = Consent::closed;
    Portal::close(options_.bus, session, Portal::sessionInterface, Portal::quitCloseWait);
}

void RemoteDesktopPortal::log(const std::string& line) const {
    if (options_.log) options_.log(line);
}

std::string RemoteDesktopPortal::reason() const {
    std::lock_guard lock(mutex_);
    return reason_;
}

void RemoteDesktopPortal::open(std::uint32_t portalVersion) {
    const auto now = consent_.load();
    if (now == Consent::granted || now == Consent::asking || now == Consent::refused) return;
    if (!options_.bus.isConnected()) {
        finish(Consent::refused, "no session bus");
        return;
    }
    options_.portalVersion = portalVersion;
    ++attempt_;
    tokenHanded_ = false;
    consent_ = Consent::asking;
    emit consentChanged();
    log("RemoteDesktop: asking the desktop for a keyboard session");
    const QString sessionToken = Portal::uniqueToken(QStringLiteral("voxlet_session"));
    const QString session = Portal::sessionPath(options_.bus, sessionToken);
    {
        // Known before the answer: a session whose answer never comes is
        // closed all the same, and one the desktop closes meanwhile is seen.
        std::lock_guard lock(mutex_);
        session_ = session;
    }
    options_.bus.connect(Portal::service, session, Portal::sessionInterface, QStringLiteral("Closed"), this,
                         SLOT(onSessionClosed(QVariantMap)));
    QVariantMap create;
    create.insert(QStringLiteral("session_handle_token"), sessionToken);
    request(Step::createSession, QStringLiteral("CreateSession"), {}, create);
}

void RemoteDesktopPortal::request(Step step, const QString& method, QList<QVariant> arguments, QVariantMap options) {
    const QString token = Portal::uniqueToken(QStringLiteral("voxlet"));
    const auto attempt = attempt_;
    const auto bound = step == Step::start ? options_.consentBound : options_.callBound;
    pending_ = PortalRequest::send(
        options_.bus, remoteDesktop, method, std::move(arguments), std::move(options), token, bound,
        [this, step, attempt](const PortalRequest::Reply& reply) { answered(step, attempt, reply); }, this);
}

void RemoteDesktopPortal::answered(Step step, std::uint64_t attempt, const PortalRequest::Reply& reply) {
    if (attempt != attempt_ || consent_.load() != Consent::asking) return;
    pending_ = nullptr;
    if (!reply.error.isEmpty()) {
        // A failed call or a bound passed is no answer of the user's.
        finish(Consent::closed, reply.error.toStdString());
        return;
    }
    if (reply.response != success) {
        // The user's no stands for the run; a request the desktop ended
        // otherwise may be made again at the next hot key.
        finish(reply.response == cancelled ? Consent::refused : Consent::closed,
               reply.response == cancelled ? "the user declined" : "the desktop ended the request");
        return;
    }
    QString session;
    {
        std::lock_guard lock(mutex_);
        session = session_;
    }
    switch (step) {
    case Step::createSession: {
        const auto handle = Portal::sessionHandle(reply.results);
        if (!handle.isEmpty() && handle != session) {
            // A portal that named the session otherwise: that one is followed.
            options_.bus.disconnect(Portal::service, session, Portal::sessionInterface, QStringLiteral("Closed"), this,
                                    SLOT(onSessionClosed(QVariantMap)));
            session = handle;
            {
                std::lock_guard lock(mutex_);
                session_ = session;
            }
            options_.bus.connect(Portal::service, session, Portal::sessionInterface, QStringLiteral("Closed"), this,
                                 SLOT(onSessionClosed(QVariantMap)));
        }
        QVariantMap select;
        select.insert(QStringLiteral("types"), QVariant::fromValue<uint>(keyboardDevice));
        if (options_.portalVersion >= 2) {
            // Kept until the user takes it back (2: persistent).
            select.insert(QStringLiteral("persist_mode"), QVariant::fromValue<uint>(2));
            if (options_.loadToken) {
                if (const auto token = options_.loadToken(); token && !token->empty()) {
                    select.insert(QStringLiteral("restore_token"), QString::fromStdString(*token));
                    tokenHanded_ = true;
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
        const auto token = reply.results.value(QStringLiteral("restore_token")).toString();
        // Single use: what this start returned replaces what it was handed.
        if (!token.isEmpty()) keepToken(token.toStdString());
        const auto devices =
            reply.results.value(QStringLiteral("devices"), QVariant::fromValue<uint>(keyboardDevice)).toUInt();
        if ((devices & keyboardDevice) == 0) {
            finish(Consent::refused, "the desktop granted no keyboard");
            return;
        }
        finish(Consent::granted, token.isEmpty() ? "granted" : "granted, kept for later starts");
        return;
    }
    }
}

void RemoteDesktopPortal::keepToken(const std::string& token) {
    tokenHanded_ = false;
    if (options_.saveToken) options_.saveToken(token);
}

void RemoteDesktopPortal::onSessionClosed(const QVariantMap&) {
    {
        std::lock_guard lock(mutex_);
        if (session_.isEmpty() || session_ != message().path()) return;
    }
    // Closed already: only forgotten.
    finish(Consent::closed, "the desktop closed the session", /*sessionLives*/ false);
}

void RemoteDesktopPortal::onPortalOwnerChanged(const QString&, const QString& oldOwner, const QString&) {
    if (oldOwner.isEmpty()) return; // started (or activated): nothing of ours was there
    const auto now = consent_.load();
    if (now != Consent::asking && now != Consent::granted) return;
    finish(Consent::closed, "the portal left the bus", /*sessionLives*/ false, /*portalRuns*/ false);
}

void RemoteDesktopPortal::finish(Consent consent, const std::string& why, bool sessionLives, bool portalRuns) {
    QString ended;
    {
        std::lock_guard lock(mutex_);
        reason_ = why;
        if (consent != Consent::granted) ended = std::exchange(session_, QString());
    }
    if (consent != Consent::granted) {
        if (auto request = std::exchange(pending_, nullptr)) request->withdraw(portalRuns);
        if (!ended.isEmpty()) {
            options_.bus.disconnect(Portal::service, ended, Portal::sessionInterface, QStringLiteral("Closed"), this,
                                    SLOT(onSessionClosed(QVariantMap)));
            if (sessionLives && portalRuns) Portal::close(options_.bus, ended, Portal::sessionInterface);
        }
    }
    // A token handed out and not replaced was used up (or refused).
    if (tokenHanded_) keepToken("");
    consent_ = consent;
    ++ended_;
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
    auto call = QDBusMessage::createMethodCall(Portal::service, Portal::path, remoteDesktop,
                                               QStringLiteral("NotifyKeyboardKeysym"));
    call << QVariant::fromValue(QDBusObjectPath(session)) << QVariantMap() << static_cast<int>(keysym)
         << static_cast<uint>(pressed ? 1 : 0);
    // Never starts a portal: a session lives only in the one that made it.
    call.setAutoStartService(false);
    // Each key waits for the portal's answer: the portal hands the keys on
    // to the compositor over connections of its own, and a modifier sent
    // without waiting could arrive after the key it modifies.
    const auto answer = options_.bus.call(call, QDBus::Block, keyAnswerTimeoutMs);
    return answer.type() == QDBusMessage::ReplyMessage;
}

} // namespace voxlet::app
