#pragma once
// A suite over a stand-in desktop portal on a private session bus: the
// portal answers on a connection and a thread of its own, as the real one
// is a process of its own (a key waits for its answer); the program's side
// calls it over another connection of the same bus. The stand-in answers in
// the shapes real portals have (an answer before the method's reply, one
// later, none at all, responses 1 and 2), keeps its sessions and requests as
// objects a client can close, counts the sessions still open, and can leave
// the bus and come back as a portal that ended and was started again.
#include "Support/BusSuite.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace voxlet::app::test {

// How the stand-in answers one method on its Request object.
struct AnswerShape {
    enum class When { afterReply, beforeReply, never };
    When when = When::afterReply;
    std::chrono::milliseconds delay{10}; // after the method's reply
    unsigned response = 0;
    // Answers even after the client closed the Request (no portal should).
    bool ignoresClose = false;

    static AnswerShape after(std::chrono::milliseconds delay, unsigned response = 0) {
        return {When::afterReply, delay, response, false};
    }
    static AnswerShape beforeReply(unsigned response = 0) { return {When::beforeReply, {}, response, false}; }
    static AnswerShape never() { return {When::never, {}, 0, false}; }
    static AnswerShape answering(unsigned response) {
        return {When::afterReply, std::chrono::milliseconds(10), response, false};
    }
};

// The portal's session and request objects below its own: a client closes
// them (Session.Close, Request.Close); the stand-in counts what is open.
// Served from the portal's connection; its state is read from any thread.
class StandInPortalObjects final : public QDBusVirtualObject {
public:
    explicit StandInPortalObjects(QDBusConnection bus) : bus_(std::move(bus)) {}

    static QString senderPart(const QString& sender) {
        QString name = sender.mid(1);
        name.replace(QLatin1Char('.'), QLatin1Char('_'));
        return name;
    }
    static QString requestPath(const QString& sender, const QVariantMap& options) {
        return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
            .arg(senderPart(sender), options.value(QStringLiteral("handle_token")).toString());
    }
    static QString sessionPath(const QString& sender, const QVariantMap& options) {
        return QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
            .arg(senderPart(sender), options.value(QStringLiteral("session_handle_token")).toString());
    }

    // A session the portal made (at the CreateSession call, as a portal
    // does, whether or not its answer ever comes).
    void opened(const QString& session) {
        std::lock_guard lock(mutex_);
        sessions_.insert(session);
        ++made_;
    }
    bool isOpen(const QString& session) const {
        std::lock_guard lock(mutex_);
        return sessions_.count(session) != 0;
    }
    // The Request's path, answered as `shape` says with `results`. Called in
    // a method of the portal's, on its thread (`context` lives there).
    QDBusObjectPath respond(const QString& path, const AnswerShape& shape, const QVariantMap& results,
                            QObject* context) {
        {
            std::lock_guard lock(mutex_);
            requests_.insert(path);
        }
        const auto send = [this, path, shape, results] {
            {
                std::lock_guard lock(mutex_);
                if (!shape.ignoresClose && !requests_.count(path)) return;
                requests_.erase(path);
                ++responses_;
            }
            auto signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                     QStringLiteral("Response"));
            signal << shape.response << results;
            bus_.send(signal);
        };
        switch (shape.when) {
        case AnswerShape::When::beforeReply:
            send();
            break;
        case AnswerShape::When::afterReply:
            QTimer::singleShot(shape.delay, context, send);
            break;
        case AnswerShape::When::never:
            break;
        }
        return QDBusObjectPath(path);
    }
    // The desktop closes the session (Session.Closed).
    void closeByDesktop(const QString& session) {
        {
            std::lock_guard lock(mutex_);
            if (!sessions_.erase(session)) return;
        }
        auto closed = QDBusMessage::createSignal(session, QStringLiteral("org.freedesktop.portal.Session"),
                                                 QStringLiteral("Closed"));
        closed << QVariantMap();
        bus_.send(closed);
    }
    // The portal's process ended: its sessions and requests went with it.
    void forgetAll() {
        std::lock_guard lock(mutex_);
        sessions_.clear();
        requests_.clear();
    }

    int openSessions() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(sessions_.size());
    }
    int sessionsMade() const {
        std::lock_guard lock(mutex_);
        return made_;
    }
    int responses() const {
        std::lock_guard lock(mutex_);
        return responses_;
    }
    std::vector<QString> closedRequests() const {
        std::lock_guard lock(mutex_);
        return closedRequests_;
    }
    std::vector<QString> closedSessions() const {
        std::lock_guard lock(mutex_);
        return closedSessions_;
    }
    void clearCounts() {
        std::lock_guard lock(mutex_);
        made_ = 0;
        responses_ = 0;
        closedRequests_.clear();
        closedSessions_.clear();
    }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.type() != QDBusMessage::MethodCallMessage || message.member() != QStringLiteral("Close")) {
            return false;
        }
        bool known = false;
        {
            std::lock_guard lock(mutex_);
            if (message.interface() == QStringLiteral("org.freedesktop.portal.Session")) {
                known = sessions_.erase(message.path()) != 0;
                if (known) closedSessions_.push_back(message.path());
            } else if (message.interface() == QStringLiteral("org.freedesktop.portal.Request")) {
                known = requests_.erase(message.path()) != 0;
                if (known) closedRequests_.push_back(message.path());
            }
        }
        connection.send(known ? message.createReply()
                              : message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
                                                         message.path()));
        return true;
    }

private:
    QDBusConnection bus_;
    mutable std::mutex mutex_;
    std::set<QString> sessions_;
    std::set<QString> requests_;
    int made_ = 0;
    int responses_ = 0;
    std::vector<QString> closedRequests_;
    std::vector<QString> closedSessions_;
};

// The answers of one stand-in interface: each method's shape as a test chose
// it (by default a moment after the reply, granted), and the Request of its
// last call.
class StandInAnswers {
public:
    explicit StandInAnswers(StandInPortalObjects& objects) : objects_(objects) {}

    void shape(const QString& method, AnswerShape shape) {
        std::lock_guard lock(mutex_);
        shapes_[method] = shape;
    }
    void clearShapes() {
        std::lock_guard lock(mutex_);
        shapes_.clear();
    }
    QString requestOf(const QString& method) const {
        std::lock_guard lock(mutex_);
        const auto found = requests_.find(method);
        return found == requests_.end() ? QString() : found->second;
    }

protected:
    // In a method of the portal's, on its thread (`context` lives there):
    // the Request of `method` as `sender` called it, answered in its shape.
    QDBusObjectPath answer(const QString& sender, const char* method, const QVariantMap& options,
                           const QVariantMap& results, QObject* context) {
        AnswerShape shape;
        const auto path = StandInPortalObjects::requestPath(sender, options);
        {
            std::lock_guard lock(mutex_);
            if (const auto found = shapes_.find(QLatin1String(method)); found != shapes_.end()) shape = found->second;
            requests_[QLatin1String(method)] = path;
        }
        return objects_.respond(path, shape, results, context);
    }

    StandInPortalObjects& objects_;

private:
    mutable std::mutex mutex_;
    std::map<QString, AnswerShape> shapes_;
    std::map<QString, QString> requests_;
};

class StandInPortalSuite : public voxlet::test::BusSuite {
protected:
    // Connects both sides and starts the portal's thread.
    void connectBuses() {
        const QString address = QString::fromStdString(bus()->address());
        portalBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("stand-in portal %1").arg(++connections)));
        clientBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("client %1").arg(connections)));
        objects = std::make_unique<StandInPortalObjects>(*portalBus);
        portalThread.start();
    }
    // Serves `portal` (made on this thread) as the desktop portal's object
    // from the portal's thread, with its sessions and requests.
    bool servePortal(QObject* portal) {
        portal->moveToThread(&portalThread);
        // Registered before the move: the bus gives the object a child of
        // its own, which moves with it.
        const bool objectsServed =
            portalBus->registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop/session"), objects.get(),
                                             QDBusConnection::SubPath) &&
            portalBus->registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop/request"), objects.get(),
                                             QDBusConnection::SubPath);
        objects->moveToThread(&portalThread);
        return objectsServed &&
               portalBus->registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), portal,
                                         QDBusConnection::ExportAllSlots) &&
               portalBus->registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }
    // The portal leaves the bus mid-run (its process ended): its name goes,
    // and its sessions and requests with it.
    void leaveBus() {
        objects->forgetAll();
        portalBus->unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }
    // Started again: a portal with no session of before.
    bool returnToBus() { return portalBus->registerService(QStringLiteral("org.freedesktop.portal.Desktop")); }
    // Ends the serving and the portal's thread; the portal may go then.
    void stopPortal() {
        portalBus->unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        portalBus->unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop/session"));
        portalBus->unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop/request"));
        portalBus->unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        portalThread.quit();
        portalThread.wait();
    }
    void disconnectBuses() {
        QDBusConnection::disconnectFromBus(portalBus->name());
        QDBusConnection::disconnectFromBus(clientBus->name());
        objects.reset();
    }

    static inline int connections = 0;
    std::unique_ptr<QDBusConnection> portalBus, clientBus;
    std::unique_ptr<StandInPortalObjects> objects;
    QThread portalThread;
};

} // namespace voxlet::app::test
