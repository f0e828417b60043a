/*
 * Registers global shortcuts with the desktop portal over D-Bus and passes their presses and
 * releases to the callbacks in the options. bind() starts a chain of requests, CreateSession,
 * BindShortcuts, then ListShortcuts, each sent from the answer to the one before. Signals are
 * followed from before the first request, and count only while the state is bound and they name
 * this session. Failures, a closed session and a lost portal all go through end(), which resets
 * everything so that bind() can be called again. A generation number, raised at each start and
 * end, keeps late answers from touching a newer attempt.
 */
#include "Voxlet/Desktop/Wayland/GlobalShortcutsPortal.hpp"

#include "Voxlet/Desktop/KeyCodeTable.hpp"
#include "Voxlet/Desktop/Wayland/PortalRequest.hpp"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>

#include <X11/Xlib.h>

namespace voxlet::app::portal_shortcuts {

// A shortcut as the portal passes it: its id and its properties
// (description, preferred_trigger, trigger_description).
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

// Both operators stand in the type's own namespace, where qDBusRegisterMetaType finds them by
// argument lookup. They must handle the fields in the same order, which makes the wire form
// (sa{sv}).
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace voxlet::app::portal_shortcuts

// Has to stand at global scope and ahead of the first use of the type in a QVariant.
Q_DECLARE_METATYPE(voxlet::app::portal_shortcuts::PortalShortcut)

namespace voxlet::app {

namespace {

using portal_shortcuts::PortalShortcut;

const QString interfaceName = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

void registerTypes() {
    // The static's initializer runs once per process, however many portals are made. The list is
    // registered besides its element because BindShortcuts sends the list.
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
        return true;
    }();
    (void)registered;
}

// The shortcuts of an answer or a signal (a(sa{sv})), in the portal's order.
std::vector<GlobalShortcutsPortal::Binding> bindingsOf(const QVariant& value) {
    std::vector<GlobalShortcutsPortal::Binding> bound;
    if (!value.canConvert<QDBusArgument>()) return bound;
    const auto argument = value.value<QDBusArgument>();
    // Checked before unpacking, as the demarshalling below expects exactly this shape; anything
    // else counts as no shortcuts.
    if (argument.currentSignature() != QStringLiteral("a(sa{sv})")) return bound;
    QList<PortalShortcut> shortcuts;
    argument >> shortcuts;
    for (const auto& shortcut : shortcuts) {
        // A shortcut without a trigger_description is kept, with an empty trigger text.
        bound.push_back({shortcut.id.toStdString(),
                         shortcut.properties.value(QStringLiteral("trigger_description")).toString().toStdString()});
    }
    return bound;
}

} // namespace

GlobalShortcutsPortal::GlobalShortcutsPortal(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    registerTypes();
    // The portal's sessions go with its process.
    auto* watcher =
        new QDBusServiceWatcher(Portal::service, options_.bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &GlobalShortcutsPortal::onPortalOwnerChanged);
    if (auto* application = QCoreApplication::instance()) {
        // Closing at aboutToQuit lets the session go while the application object still exists,
        // even if this object is destroyed later.
        connect(application, &QCoreApplication::aboutToQuit, this, &GlobalShortcutsPortal::closeAtQuit);
    }
}

GlobalShortcutsPortal::~GlobalShortcutsPortal() {
    if (pending_) pending_->withdraw();
    // Empty after closeAtQuit() or end(), so a session is not closed a second time.
    if (!session_.isEmpty()) Portal::close(options_.bus, session_, Portal::sessionInterface);
}

void GlobalShortcutsPortal::closeAtQuit() {
    // Answers still on their way are ignored from here on. State and callbacks are left alone,
    // unlike in end(): nobody is told of a session that ends with the program.
    ++generation_;
    if (auto request = std::exchange(pending_, nullptr)) request->withdraw();
    if (session_.isEmpty()) return;
    // Needs session_ still set, because the Closed signal is matched by its path; the exchange
    // below empties it only afterwards.
    follow(false);
    Portal::close(options_.bus, std::exchange(session_, QString()), Portal::sessionInterface, Portal::quitCloseWait);
}

void GlobalShortcutsPortal::log(const std::string& line) const {
    if (options_.log) options_.log(line);
}

QString GlobalShortcutsPortal::nextToken() { return Portal::uniqueToken(QStringLiteral("voxlet_shortcuts")); }

// Modifiers come first, in the table's fixed order, then the keysym's name: shift and control with
// the key named space give CTRL+SHIFT+space. None when the key has no keysym or the keysym no
// name.
std::optional<std::string> GlobalShortcutsPortal::preferredTrigger(std::uint64_t modifierFlags,
                                                                   std::uint16_t keyCode) {
    const auto symbol = KeyCodeTable::keysym(keyCode);
    // The returned name belongs to Xlib and must not be freed.
    const char* name = symbol ? XKeysymToString(*symbol) : nullptr;
    if (!name) return std::nullopt;
    std::string trigger;
    const std::pair<std::uint64_t, const char*> modifiers[] = {{KeyCodeTable::controlFlag, "CTRL+"},
                                                               {KeyCodeTable::optionFlag, "ALT+"},
                                                               {KeyCodeTable::shiftFlag, "SHIFT+"},
                                                               {KeyCodeTable::commandFlag, "LOGO+"}};
    for (const auto& [flag, text] : modifiers) {
        if (modifierFlags & flag) trigger += text;
    }
    return trigger + name;
}

void GlobalShortcutsPortal::request(const QString& method, QList<QVariant> arguments, QVariantMap options,
                                    std::function<void(const PortalRequest::Reply& reply)> answered) {
    // Taken by value when the request is sent and compared when the answer comes. A request sent
    // in generation 4 and answered after end() has raised it to 5 is dropped, without clearing a
    // pending_ that may by then belong to a newer request.
    const auto generation = generation_;
    pending_ = PortalRequest::send(
        options_.bus, interfaceName, method, std::move(arguments), std::move(options), nextToken(),
        options_.callBound,
        [this, generation, answered = std::move(answered)](const PortalRequest::Reply& reply) {
            if (generation != generation_) return;
            // Cleared before the handler runs, because the handler may send the next request and
            // store it here; clearing afterwards would lose track of that one.
            pending_ = nullptr;
            answered(reply);
        },
        this);
}

void GlobalShortcutsPortal::bind(std::vector<Shortcut> shortcuts) {
    // A second call while binding or bound changes nothing, and its shortcuts are not added. After
    // any end a call starts afresh.
    if (state_ == State::binding || state_ == State::bound) return;
    if (!options_.bus.isConnected()) {
        end(State::failed, "no session bus");
        return;
    }
    state_ = State::binding;
    emit stateChanged();
    log("GlobalShortcuts: opening a session");
    ++generation_;
    const auto sessionToken = nextToken();
    // Known before the answer: a session whose answer never comes is closed
    // all the same, and one the desktop closes meanwhile is seen.
    session_ = Portal::sessionPath(options_.bus, sessionToken);
    // Followed before CreateSession is sent, so no signal can fall between the answer and the
    // subscription.
    follow(true);
    QVariantMap create;
    create.insert(QStringLiteral("session_handle_token"), sessionToken);
    request(QStringLiteral("CreateSession"), {}, create,
            [this, shortcuts = std::move(shortcuts)](const PortalRequest::Reply& reply) mutable {
                // A D-Bus error is looked at first, since the response code means something only
                // when the portal answered. Response 0 is success; other values mean it was
                // cancelled or ended otherwise.
                if (!reply.error.isEmpty()) {
                    end(State::failed, reply.error.toStdString());
                } else if (reply.response != 0) {
                    end(State::failed, "the desktop refused a session");
                } else {
                    created(Portal::sessionHandle(reply.results), std::move(shortcuts));
                }
            });
}

// Subscribes or unsubscribes with identical arguments, as QtDBus removes only a connection that
// matches. session_ must therefore hold the same path at follow(false) as it did at follow(true).
void GlobalShortcutsPortal::follow(bool on) {
    const auto change = [&](const QString& path, const QString& interface, const char* name, const char* slot) {
        if (on) {
            options_.bus.connect(Portal::service, path, interface, QLatin1String(name), this, slot);
        } else {
            options_.bus.disconnect(Portal::service, path, interface, QLatin1String(name), this, slot);
        }
    };
    // These three are sent from the portal's one object path for whatever session is concerned, so
    // the handlers compare the session themselves. Closed comes from the session's own path.
    change(Portal::path, interfaceName, "Activated", SLOT(onActivated(QDBusMessage)));
    change(Portal::path, interfaceName, "Deactivated", SLOT(onDeactivated(QDBusMessage)));
    change(Portal::path, interfaceName, "ShortcutsChanged", SLOT(onShortcutsChanged(QDBusMessage)));
    change(session_, Portal::sessionInterface, "Closed", SLOT(onSessionClosed(QDBusMessage)));
}

void GlobalShortcutsPortal::created(const QString& session, std::vector<Shortcut> shortcuts) {
    if (!session.isEmpty() && session != session_) {
        // A portal that named the session otherwise: that one is followed.
        follow(false);
        // Changed between the two calls: the first takes down the subscription on the guessed
        // path, the second sets it up on the path the portal gave. An empty handle keeps the
        // guess.
        session_ = session;
        follow(true);
    }
    QList<PortalShortcut> offered;
    for (const auto& shortcut : shortcuts) {
        QVariantMap properties;
        properties.insert(QStringLiteral("description"), QString::fromStdString(shortcut.description));
        // Left out when empty, so the desktop is given no suggestion instead of a blank one.
        if (!shortcut.preferredTrigger.empty()) {
            properties.insert(QStringLiteral("preferred_trigger"), QString::fromStdString(shortcut.preferredTrigger));
        }
        offered.push_back({QString::fromStdString(shortcut.id), properties});
    }
    request(QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(offered), QString()}, {},
            [this](const PortalRequest::Reply& reply) {
                if (!reply.error.isEmpty()) {
                    end(State::failed, reply.error.toStdString());
                } else if (reply.response != 0) {
                    end(State::failed, "the shortcuts were not bound");
                } else {
                    boundAnswer(reply.results);
                }
            });
}

void GlobalShortcutsPortal::boundAnswer(const QVariantMap& results) {
    auto bound = bindingsOf(results.value(QStringLiteral("shortcuts")));
    // A successful answer may still hold no shortcuts. The session would then serve nothing, so it
    // is closed and reported as nothingBound, apart from failed.
    if (bound.empty()) {
        end(State::nothingBound, "the desktop bound no shortcut");
        return;
    }
    // Set before setBound(), so a boundChanged callback that looks at the state finds it bound.
    state_ = State::bound;
    log("GlobalShortcuts: " + std::to_string(bound.size()) + " shortcut(s) bound");
    setBound(std::move(bound));
    emit stateChanged();
    // What the desktop keeps, as it reads it back.
    listShortcuts();
}

void GlobalShortcutsPortal::listShortcuts() {
    // Unanswered or refused, the binding's own answer stands.
    request(QStringLiteral("ListShortcuts"), {QVariant::fromValue(QDBusObjectPath(session_))}, {},
            [this](const PortalRequest::Reply& reply) {
                // Only a good answer replaces the list; otherwise the one from BindShortcuts is
                // kept.
                if (state_ != State::bound || reply.response != 0 || !reply.error.isEmpty()) return;
                setBound(bindingsOf(reply.results.value(QStringLiteral("shortcuts"))));
            });
}

void GlobalShortcutsPortal::setBound(std::vector<Binding> bound) {
    // Keeps boundChanged to real changes: when ListShortcuts repeats what BindShortcuts answered,
    // the callback is not called twice. The comparison includes order, so a reordered list is a
    // change.
    if (bound == bound_) return;
    bound_ = std::move(bound);
    if (options_.boundChanged) options_.boundChanged(bound_);
}

// The single way back to an unbound state, also used when nothing was opened yet. `sessionLives`
// is false when the session is already gone and needs no Close; `portalRuns` is false when there
// is no portal left to send anything to, and is passed on to the pending request's withdrawal too.
void GlobalShortcutsPortal::end(State state, const std::string& why, bool sessionLives, bool portalRuns) {
    ++generation_;
    if (auto request = std::exchange(pending_, nullptr)) request->withdraw(portalRuns);
    if (!session_.isEmpty()) {
        // Comes before session_ is cleared, since follow() takes the path from it.
        follow(false);
        if (sessionLives && portalRuns) Portal::close(options_.bus, session_, Portal::sessionInterface);
        session_.clear();
    }
    // State and session are reset before any callback runs, so a callback sees the finished
    // result.
    state_ = state;
    // Tells boundChanged of an empty list only if something had been bound; an attempt that failed
    // earlier stays silent here.
    setBound({});
    log("GlobalShortcuts: " + why);
    emit stateChanged();
    // Last, when nothing of the old attempt remains, so the callback may call bind() again.
    if (options_.ended) options_.ended(state);
}

namespace {

// The session and shortcut id of an Activated or Deactivated signal.
std::optional<std::pair<QString, QString>> activation(const QDBusMessage& message) {
    const auto arguments = message.arguments();
    // Both signals start with the session and the shortcut id; a shorter message is ignored.
    if (arguments.size() < 2) return std::nullopt;
    return std::pair{arguments[0].value<QDBusObjectPath>().path(), arguments[1].toString()};
}

} // namespace

void GlobalShortcutsPortal::onActivated(const QDBusMessage& message) {
    const auto signal = activation(message);
    // Presses for another session, or before the shortcuts are bound, are dropped.
    if (!signal || state_ != State::bound || signal->first != session_) return;
    if (options_.pressed) options_.pressed(signal->second.toStdString());
}

void GlobalShortcutsPortal::onDeactivated(const QDBusMessage& message) {
    const auto signal = activation(message);
    if (!signal || state_ != State::bound || signal->first != session_) return;
    if (options_.released) options_.released(signal->second.toStdString());
}

void GlobalShortcutsPortal::onShortcutsChanged(const QDBusMessage& message) {
    const auto arguments = message.arguments();
    // Until the state is bound the BindShortcuts answer supplies the list, so changes reported
    // earlier are left out.
    if (arguments.size() < 2 || state_ != State::bound) return;
    if (arguments[0].value<QDBusObjectPath>().path() != session_) return;
    setBound(bindingsOf(arguments[1]));
}

void GlobalShortcutsPortal::onSessionClosed(const QDBusMessage& message) {
    // The session is the object that sent the signal, so the message's path is compared, not an
    // argument. An empty session_ means it was let go already.
    if (session_.isEmpty() || message.path() != session_) return;
    end(State::closed, "the desktop closed the session", /*sessionLives*/ false);
}

void GlobalShortcutsPortal::onPortalOwnerChanged(const QString&, const QString& oldOwner, const QString&) {
    if (oldOwner.isEmpty()) return; // started (or activated): nothing of ours was there
    // In other states there is no session to lose, and calling end() would report an ending twice.
    // A new owner taking the name straight from an old one also ends the session, since only the
    // old owner is asked about above.
    if (state_ != State::binding && state_ != State::bound) return;
    end(State::closed, "the portal left the bus", /*sessionLives*/ false, /*portalRuns*/ false);
}

} // namespace voxlet::app
