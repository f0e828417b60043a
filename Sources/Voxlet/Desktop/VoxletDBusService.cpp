/*
 * Lets one process hold a name on the session bus and take calls there, and lets another find that
 * process, start it and pass a call on to it. Incoming slots funnel through arrive, which runs the
 * matching handler through perform, or queues the call while the service is not ready. setHandlers
 * drains that queue and answers its callers, while close and the destructor refuse whatever still
 * waits. On the sending side, forward reaches a process that already holds the name, and activate
 * asks the bus to start one. These calls and waitForName block their thread.
 */
#include "Voxlet/Desktop/VoxletDBusService.hpp"

#include "VoxletCore/Foundation/TimingMarks.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QStringList>
#include <QFileInfo>

#include <cstdlib>
#include <thread>

namespace voxlet::app {

namespace {

const QString notOfferedError = QStringLiteral("com.voxlet.Voxlet.Error.NotOffered");
const QString endedError = QStringLiteral("com.voxlet.Voxlet.Error.Ended");
const QString endedReason = QStringLiteral("Voxlet quit before it took the call");
// The bus answers a start once the started program holds the name, which it
// claims before anything else of it exists.
constexpr std::chrono::seconds activationBound{60};

// A call's error in words, naming the bound when no answer came within it
// (the bus's own words for that name none). The connection's timer may end
// the wait a little before this clock has the bound passed; a recipient that
// left without answering is told apart by the time it took.
QString errorOf(const QDBusMessage& reply, std::chrono::steady_clock::time_point sent, std::chrono::seconds bound) {
    // Nine tenths of the bound separates a timeout from a recipient that vanished, since both
    // arrive as NoReply. With a bound of 60 seconds, NoReply after 54 seconds or more reads as "no
    // answer within 60 seconds"; after 3 seconds the bus's own message is kept.
    const bool unanswered = reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.NoReply") &&
                            std::chrono::steady_clock::now() - sent >= bound * 9 / 10;
    return unanswered ? QStringLiteral("no answer within %1 seconds").arg(bound.count()) : reply.errorMessage();
}

} // namespace

// With handlers given up front the service is ready at once, so no call is queued.
VoxletDBusService::VoxletDBusService(Handlers handlers, QObject* parent)
    : QObject(parent), handlers_(std::move(handlers)), ready_(true) {}

VoxletDBusService::VoxletDBusService(QObject* parent) : QObject(parent) {}

VoxletDBusService::~VoxletDBusService() {
    refuseWaiting(endedError, endedReason);
    // registered_ is set only once both the object and the name are held, so a process whose claim
    // failed has nothing to give back here.
    if (!registered_) return;
    auto bus = QDBusConnection::sessionBus();
    bus.unregisterObject(QString::fromLatin1(objectPath));
    bus.unregisterService(QString::fromLatin1(serviceName));
}

// Judges from the environment and the file system alone, without opening a connection: either an
// address is set, or the runtime folder holds the bus's usual socket. An empty variable counts as
// unset.
bool VoxletDBusService::sessionBusConfigured() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    return QFileInfo::exists(QString::fromLocal8Bit(runtime) + QStringLiteral("/bus"));
}

VoxletDBusService::Claim VoxletDBusService::claimOnSessionBus() {
    // A repeated claim succeeds without registering the object a second time.
    if (registered_) return Claim::owned;
    if (!sessionBusConfigured()) return Claim::noBus;
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr) return Claim::noBus;
    // The object first, so a call that follows the name's arrival finds it.
    if (!bus.registerObject(QString::fromLatin1(objectPath), this, QDBusConnection::ExportScriptableSlots)) {
        return Claim::heldElsewhere;
    }
    // Without queueing, a name held by another process is refused at once instead of being handed
    // over later, when that process quits. Disallowing replacement keeps a later claimant from
    // taking the name away.
    const auto reply = bus.interface()->registerService(QString::fromLatin1(serviceName),
                                                        QDBusConnectionInterface::DontQueueService,
                                                        QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        bus.unregisterObject(QString::fromLatin1(objectPath));
        // A failed request means no bus if the connection dropped meanwhile; otherwise the name
        // counts as held elsewhere.
        return bus.isConnected() ? Claim::heldElsewhere : Claim::noBus;
    }
    if (reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        bus.unregisterObject(QString::fromLatin1(objectPath));
        return Claim::heldElsewhere;
    }
    registered_ = true;
    return Claim::owned;
}

void VoxletDBusService::setHandlers(Handlers handlers) {
    handlers_ = std::move(handlers);
    ready_ = true;
    // The queue is moved out before the loop, so a handler that leads back into this object cannot
    // change the list being walked. Calls run in the order they arrived, and each caller is
    // answered only after its handler returns.
    auto waiting = std::move(waiting_);
    waiting_.clear();
    auto bus = QDBusConnection::sessionBus();
    for (auto& call : waiting) {
        if (perform(call.entry, call.text)) {
            bus.send(call.message.createReply());
        } else {
            bus.send(call.message.createErrorReply(notOfferedError, QStringLiteral("This entry is not offered")));
        }
    }
}

// Being ready with no handlers makes later bus calls fail at once with the NotOffered error,
// rather than wait for handlers.
void VoxletDBusService::close() {
    refuseWaiting(endedError, endedReason);
    handlers_ = {};
    ready_ = true;
}

void VoxletDBusService::refuseWaiting(const QString& errorName, const QString& reason) {
    auto waiting = std::move(waiting_);
    waiting_.clear();
    auto bus = QDBusConnection::sessionBus();
    for (auto& call : waiting) {
        // A call made inside the process was queued with an empty message, so it has no caller to
        // answer.
        if (call.message.type() == QDBusMessage::MethodCallMessage) bus.send(call.message.createErrorReply(errorName, reason));
    }
}

// False means that the entry has no handler; it says nothing about how a handler fared.
bool VoxletDBusService::perform(Entry entry, const QString& text) {
    switch (entry) {
    case Entry::readSelectionFromService:
        if (!handlers_.readSelectionFromService) return false;
        handlers_.readSelectionFromService(text.toStdString());
        return true;
    case Entry::processText:
        if (!handlers_.processText) return false;
        // Empty text becomes no text here, whereas readSelectionFromService passes an empty string
        // on as it is.
        handlers_.processText(text.isEmpty() ? std::nullopt : std::optional<std::string>(text.toStdString()));
        return true;
    case Entry::openSettings:
        if (!handlers_.openSettings) return false;
        handlers_.openSettings();
        return true;
    case Entry::toggleListen:
        if (!handlers_.toggleListen) return false;
        handlers_.toggleListen();
        return true;
    case Entry::readSelection:
        if (!handlers_.readSelection) return false;
        handlers_.readSelection();
        return true;
    }
    return false;
}

void VoxletDBusService::arrive(Entry entry, const QString& text) {
    const bool fromBus = calledFromDBus();
    if (!ready_) {
        if (fromBus) {
            // Stops Qt from replying by itself when the slot returns. The message is kept because
            // the reply is built from it later, in setHandlers or refuseWaiting; until then the
            // caller stays waiting.
            setDelayedReply(true);
            waiting_.push_back(Waiting{entry, text, message()});
        } else {
            waiting_.push_back(Waiting{entry, text, QDBusMessage()});
        }
        return;
    }
    // The handler runs for local calls too; only the error reply needs a bus caller. On success Qt
    // sends the empty reply when the slot returns.
    if (!perform(entry, text) && fromBus) {
        sendErrorReply(notOfferedError, QStringLiteral("This entry is not offered"));
    }
}

void VoxletDBusService::ReadSelectionFromService(const QString& text) {
    TimingMarks::mark("dbus.readSelectionFromService");
    arrive(Entry::readSelectionFromService, text);
}

void VoxletDBusService::ProcessText(const QString& text) { arrive(Entry::processText, text); }

void VoxletDBusService::OpenSettings() { arrive(Entry::openSettings, QString()); }

void VoxletDBusService::ToggleListen() {
    TimingMarks::mark("dbus.toggleListen");
    arrive(Entry::toggleListen, QString());
}

void VoxletDBusService::ReadSelection() {
    TimingMarks::mark("dbus.readSelection");
    arrive(Entry::readSelection, QString());
}

// Looks before it checks the deadline, so a zero timeout still looks once. A timeout of 120 ms
// looks at about 0, 50, 100 and 150 ms, and so may overrun by one sleep.
bool VoxletDBusService::waitForName(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!isNameTaken()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool VoxletDBusService::isNameTaken() {
    if (!sessionBusConfigured()) return false;
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    // A failed query yields the default value, false, so it reads like a free name.
    return bus.interface()->isServiceRegistered(QString::fromLatin1(serviceName)).value();
}

// True when the bus knows how to start the name, whether or not it is running now.
bool VoxletDBusService::isActivatable() {
    if (!sessionBusConfigured()) return false;
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    const QDBusReply<QStringList> names = bus.interface()->activatableServiceNames();
    return names.isValid() && names.value().contains(QString::fromLatin1(serviceName));
}

bool VoxletDBusService::activate(QString* error) {
    auto bus = QDBusConnection::sessionBus();
    auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                               QStringLiteral("org.freedesktop.DBus"), QStringLiteral("StartServiceByName"));
    // The 0u is the flags argument that StartServiceByName requires; it must be unsigned to match
    // the method's signature.
    call << QString::fromLatin1(serviceName) << 0u;
    const auto sent = std::chrono::steady_clock::now();
    const auto reply = bus.call(call, QDBus::Block, static_cast<int>(std::chrono::milliseconds(activationBound).count()));
    // A name that was already running also gets a normal reply, so it counts as success.
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
    if (error) *error = errorOf(reply, sent, activationBound);
    return false;
}

// noInstance means nothing was sent, so the caller may start an instance and try again. After
// failed the call may still have been carried out, for instance when only the answer came too
// late.
VoxletDBusService::Forwarding VoxletDBusService::forward(const QString& method, const QString& argument,
                                                        QString* error, bool withArgument) {
    if (!sessionBusConfigured()) return Forwarding::noInstance;
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (error) *error = bus.lastError().message();
        return Forwarding::noInstance;
    }
    // Checked first because a method call to an activatable name would itself make the bus start
    // the program. `error` stays untouched on this path.
    if (!isNameTaken()) return Forwarding::noInstance;
    auto call = QDBusMessage::createMethodCall(QString::fromLatin1(serviceName), QString::fromLatin1(objectPath),
                                               QString::fromLatin1(interfaceName), method);
    // An empty argument is still sent when the method takes one, since the slot is matched by its
    // parameters.
    if (withArgument) call << argument;
    const auto sent = std::chrono::steady_clock::now();
    const auto reply = bus.call(call, QDBus::Block, static_cast<int>(std::chrono::milliseconds(answerBound).count()));
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (error) *error = errorOf(reply, sent, answerBound);
        return Forwarding::failed;
    }
    return Forwarding::delivered;
}

} // namespace voxlet::app
