// The hot keys through the GlobalShortcuts portal, against a stand-in portal
// on a private session bus: bound shortcuts bring the desktop's press and
// release to the hot-key handler and their readings say what the desktop
// bound (read back and followed as it changes); an answer with no shortcut
// leaves the hot keys to the next road, as a refused or unanswered binding,
// a session the desktop closes and a portal that leaves the bus do (no
// session left open); a session the desktop closes ends them until they are
// bound again.
#include "Voxlet/Desktop/HotKeyReadings.hpp"
#include "Voxlet/Desktop/KeyCodeTable.hpp"
#include "Voxlet/Desktop/Routes/PortalHotKeys.hpp"
#include "Voxlet/Desktop/Routes/SessionRoutesState.hpp"
#include "Voxlet/Desktop/X11/HotKeyRegistrar.hpp"

#include "VoxletCore/Platform/SettingsStore.hpp"

#include "StandInPortalSuite.hpp"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace voxlet::app::test {

// A shortcut as the portal passes it (a(sa{sv})).
struct StandInShortcut {
    QString id;
    QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& argument, const StandInShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StandInShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace voxlet::app::test

Q_DECLARE_METATYPE(voxlet::app::test::StandInShortcut)

namespace voxlet::app::test {

using StandInShortcuts = QList<StandInShortcut>;

// The portal's GlobalShortcuts interface as a desktop serves it: it binds
// what a test chose (all that was offered, under its own names, or
// nothing) and reads back what it keeps, each answer in the shape a test
// chose for its method.
class StandInShortcutsPortal : public QObject, public StandInAnswers, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
public:
    StandInShortcutsPortal(QDBusConnection bus, StandInPortalObjects& objects)
        : StandInAnswers(objects), bus_(std::move(bus)) {}

    // Set by the test while the portal is idle.
    std::atomic<bool> bindsNothing = false;
    // What ListShortcuts answers; none: what was bound.
    std::optional<StandInShortcuts> listed;


    QString session() const {
        std::lock_guard lock(mutex_);
        return session_;
    }
    StandInShortcuts offered() const {
        std::lock_guard lock(mutex_);
        return offered_;
    }

    void activate(const QString& id, bool pressed, std::optional<QString> session = std::nullopt) {
        auto signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                 QStringLiteral("org.freedesktop.portal.GlobalShortcuts"),
                                                 pressed ? QStringLiteral("Activated") : QStringLiteral("Deactivated"));
        signal << QVariant::fromValue(QDBusObjectPath(session.value_or(this->session()))) << id
               << QVariant::fromValue<qulonglong>(1000) << QVariantMap();
        bus_.send(signal);
    }
    void change(const StandInShortcuts& shortcuts) {
        auto signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                 QStringLiteral("org.freedesktop.portal.GlobalShortcuts"),
                                                 QStringLiteral("ShortcutsChanged"));
        signal << QVariant::fromValue(QDBusObjectPath(session())) << QVariant::fromValue(shortcuts);
        bus_.send(signal);
    }
    void closeSession() { objects_.closeByDesktop(session()); }

    // The desktop's own name for a bound trigger.
    static QString named(const QVariantMap& properties) {
        return QStringLiteral("desktop: ") + properties.value(QStringLiteral("preferred_trigger")).toString();
    }
    static StandInShortcut shortcut(const QString& id, const QString& description) {
        QVariantMap properties;
        properties.insert(QStringLiteral("description"), id);
        properties.insert(QStringLiteral("trigger_description"), description);
        return {id, properties};
    }

public slots:
    QDBusObjectPath CreateSession(const QVariantMap& options) {
        {
            std::lock_guard lock(mutex_);
            session_ = StandInPortalObjects::sessionPath(message().service(), options);
        }
        objects_.opened(session());
        QVariantMap results;
        results.insert(QStringLiteral("session_handle"), session());
        return answer(message().service(), "CreateSession", options, results, this);
    }
    QDBusObjectPath BindShortcuts(const QDBusObjectPath&, const StandInShortcuts& shortcuts, const QString&,
                                  const QVariantMap& options) {
        StandInShortcuts bound;
        {
            std::lock_guard lock(mutex_);
            offered_ = shortcuts;
            for (const auto& offered : shortcuts) {
                if (!bindsNothing) bound.push_back(shortcut(offered.id, named(offered.properties)));
            }
            bound_ = bound;
        }
        QVariantMap results;
        results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(bound));
        return answer(message().service(), "BindShortcuts", options, results, this);
    }
    QDBusObjectPath ListShortcuts(const QDBusObjectPath&, const QVariantMap& options) {
        QVariantMap results;
        {
            std::lock_guard lock(mutex_);
            results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(listed.value_or(bound_)));
        }
        return answer(message().service(), "ListShortcuts", options, results, this);
    }

private:
    QDBusConnection bus_;
    mutable std::mutex mutex_;
    QString session_;
    StandInShortcuts offered_;
    StandInShortcuts bound_;
};

namespace {

using namespace std::chrono_literals;
using State = GlobalShortcutsPortal::State;

class PortalShortcuts : public StandInPortalSuite {
protected:
    static void SetUpTestSuite() {
        startBus("GlobalShortcutsPortalTests", /*activatableServices*/ false);
        qDBusRegisterMetaType<StandInShortcut>();
        qDBusRegisterMetaType<StandInShortcuts>();
        // The slots name the list by its alias.
        qRegisterMetaType<StandInShortcuts>("StandInShortcuts");
    }

    void SetUp() override {
        connectBuses();
        portal = std::make_unique<StandInShortcutsPortal>(*portalBus, *objects);
        ASSERT_TRUE(servePortal(portal.get()));

        settings = SettingsStore::open(voxlet::test::freshFolder("portal-shortcuts") / "settings.json");
        // Super+Alt+5 and Super+Alt+6, as stored on GNOME and Plasma.
        const auto superAlt = KeyCodeTable::commandFlag | KeyCodeTable::optionFlag;
        registrar = std::make_unique<HotKeyRegistrar>(std::nullopt, *settings);
        registrar->setShortcut("listen", HotKey{KeyCodeTable::key5, superAlt});
        registrar->setShortcut("readSelection", HotKey{KeyCodeTable::key6, superAlt});
        registrar->onKeyUp("listen", [this] { ++listens; });
        registrar->onKeyUp("readSelection", [this] { ++reads; });
        keys = std::make_unique<PortalHotKeys>(*registrar, *clientBus);
        keys->fellBack = [this] { ++fallbacks; };
    }
    void TearDown() override {
        keys.reset();
        registrar.reset();
        stopPortal();
        portal.reset();
        disconnectBuses();
    }

    bool bindAndWait() {
        keys->bind();
        return pump([&] { return keys->state() != State::binding && keys->state() != State::idle; });
    }
    // Turns the event loop a while, for what should not happen.
    void settle() { pump([] { return false; }, 200ms); }
    std::optional<std::string> described(const char* name) {
        return HotKeyReadings::shared().describedShortcut(*settings, name);
    }

    std::unique_ptr<StandInShortcutsPortal> portal;
    std::shared_ptr<SettingsStore> settings;
    std::unique_ptr<HotKeyRegistrar> registrar;
    std::unique_ptr<PortalHotKeys> keys;
    int listens = 0, reads = 0, fallbacks = 0;
};

TEST_F(PortalShortcuts, BoundShortcutsBringTheDesktopsReleaseToTheHotKeyHandler) {
    ASSERT_TRUE(bindAndWait());
    ASSERT_EQ(keys->state(), State::bound);
    // Both names offered with their titles and stored combinations.
    const auto offered = portal->offered();
    ASSERT_EQ(offered.size(), 2);
    EXPECT_EQ(offered[0].id, QStringLiteral("listen"));
    EXPECT_EQ(offered[0].properties.value(QStringLiteral("description")).toString(), QStringLiteral("Listen"));
    EXPECT_EQ(offered[0].properties.value(QStringLiteral("preferred_trigger")).toString(), QStringLiteral("ALT+LOGO+5"));
    EXPECT_EQ(offered[1].id, QStringLiteral("readSelection"));
    EXPECT_EQ(offered[1].properties.value(QStringLiteral("description")).toString(), QStringLiteral("Read Selection"));
    EXPECT_EQ(offered[1].properties.value(QStringLiteral("preferred_trigger")).toString(), QStringLiteral("ALT+LOGO+6"));
    // Each reading says what the desktop bound, under its name.
    EXPECT_EQ(HotKeyReadings::shared().of("listen"), HotKeyReading::boundByDesktop);
    EXPECT_EQ(HotKeyReadings::shared().of("readSelection"), HotKeyReading::boundByDesktop);
    EXPECT_EQ(described("listen"), "desktop: ALT+LOGO+5");

    // The press publishes nothing; its release runs the handler once.
    portal->activate(QStringLiteral("listen"), true);
    settle();
    EXPECT_EQ(listens, 0);
    portal->activate(QStringLiteral("listen"), false);
    ASSERT_TRUE(pump([&] { return listens == 1; }));
    portal->activate(QStringLiteral("readSelection"), true);
    portal->activate(QStringLiteral("readSelection"), false);
    ASSERT_TRUE(pump([&] { return reads == 1; }));
    // A release with no press before it, and another session's keys, do
    // nothing.
    portal->activate(QStringLiteral("listen"), false);
    portal->activate(QStringLiteral("listen"), true, QStringLiteral("/org/freedesktop/portal/desktop/session/x/y"));
    portal->activate(QStringLiteral("listen"), false, QStringLiteral("/org/freedesktop/portal/desktop/session/x/y"));
    settle();
    EXPECT_EQ(listens, 1);
    EXPECT_EQ(fallbacks, 0);
}

TEST_F(PortalShortcuts, WhatTheDesktopKeepsIsReadBackAndFollowedAsItChanges) {
    // The desktop keeps Read Selection on a combination the user chose in
    // its dialog.
    portal->listed = StandInShortcuts{StandInShortcutsPortal::shortcut(QStringLiteral("listen"), QStringLiteral("Super+Alt+5")),
                                      StandInShortcutsPortal::shortcut(QStringLiteral("readSelection"), QStringLiteral("Ctrl+F6"))};
    ASSERT_TRUE(bindAndWait());
    ASSERT_TRUE(pump([&] { return described("readSelection") == "Ctrl+F6"; })) << described("readSelection").value_or("none");
    EXPECT_EQ(described("listen"), "Super+Alt+5");
    // The desktop drops Read Selection: it is no longer bound.
    portal->change({StandInShortcutsPortal::shortcut(QStringLiteral("listen"), QStringLiteral("Super+L"))});
    ASSERT_TRUE(pump([&] { return described("listen") == "Super+L"; }));
    EXPECT_EQ(HotKeyReadings::shared().of("readSelection"), std::nullopt);
    EXPECT_EQ(HotKeyReadings::shared().of("listen"), HotKeyReading::boundByDesktop);
}

TEST_F(PortalShortcuts, AnAnswerWithNoShortcutLeavesTheHotKeysToTheNextRoad) {
    portal->bindsNothing = true;
    ASSERT_TRUE(bindAndWait());
    EXPECT_EQ(keys->state(), State::nothingBound);
    EXPECT_EQ(fallbacks, 1);
    EXPECT_EQ(HotKeyReadings::shared().of("listen"), std::nullopt);
    EXPECT_EQ(HotKeyReadings::shared().of("readSelection"), std::nullopt);
    portal->activate(QStringLiteral("listen"), true);
    portal->activate(QStringLiteral("listen"), false);
    settle();
    EXPECT_EQ(listens, 0);
}

TEST_F(PortalShortcuts, ASessionTheDesktopClosesEndsTheHotKeysUntilTheyAreBoundAgain) {
    ASSERT_TRUE(bindAndWait());
    portal->closeSession();
    ASSERT_TRUE(pump([&] { return keys->state() == State::closed; }));
    EXPECT_EQ(fallbacks, 1);
    EXPECT_EQ(HotKeyReadings::shared().of("listen"), std::nullopt);
    portal->activate(QStringLiteral("listen"), true);
    portal->activate(QStringLiteral("listen"), false);
    settle();
    EXPECT_EQ(listens, 0);
    ASSERT_TRUE(bindAndWait());
    EXPECT_EQ(keys->state(), State::bound);
    EXPECT_EQ(objects->sessionsMade(), 2);
    EXPECT_EQ(objects->openSessions(), 1);
    portal->activate(QStringLiteral("listen"), true);
    portal->activate(QStringLiteral("listen"), false);
    ASSERT_TRUE(pump([&] { return listens == 1; }));
}

// An unanswered binding, with the program's own bound, hands the hot keys
// to the next road as a binding that answers no shortcut does.
TEST_F(PortalShortcuts, ABindingNeverAnsweredLeavesTheHotKeysToTheNextRoadAfterItsBound) {
    portal->shape(QStringLiteral("BindShortcuts"), AnswerShape::never());
    keys->bind();
    ASSERT_TRUE(pump([&] { return fallbacks == 1; }, Portal::callBound * 3));
    EXPECT_EQ(keys->state(), State::failed);
    ASSERT_TRUE(pump([&] { return objects->openSessions() == 0; }));
    EXPECT_EQ(objects->closedRequests(), std::vector<QString>{portal->requestOf(QStringLiteral("BindShortcuts"))});
    EXPECT_EQ(HotKeyReadings::shared().of("listen"), std::nullopt);
    portal->activate(QStringLiteral("listen"), true);
    portal->activate(QStringLiteral("listen"), false);
    settle();
    EXPECT_EQ(listens, 0);
}

// Each shape a portal's answers come in, with short bounds: what the
// session ends in, whether the hot keys went to the next road, which
// Request was closed, and that no session is left open.
TEST_F(PortalShortcuts, EachShapeOfTheAnswersEndsTheBindingWithNoSessionLeftOpen) {
    keys.reset();
    // Where silence is the shape, the bound is short; elsewhere it is the
    // program's own.
    const auto shortBound = 300ms;
    struct Case {
        const char* what;
        std::map<QString, AnswerShape> shapes;
        bool bindsNothing;
        State state;
        std::string logged;
        std::optional<QString> closedRequestOf; // the method whose Request the bound closed
    };
    for (const auto& c : std::vector<Case>{
             {"bound, each answer before its method's reply",
              {{QStringLiteral("CreateSession"), AnswerShape::beforeReply()},
               {QStringLiteral("BindShortcuts"), AnswerShape::beforeReply()}},
              false,
              State::bound,
              "GlobalShortcuts: 2 shortcut(s) bound",
              std::nullopt},
             {"bound a while later, within the bound",
              {{QStringLiteral("BindShortcuts"), AnswerShape::after(100ms)}},
              false,
              State::bound,
              "GlobalShortcuts: 2 shortcut(s) bound",
              std::nullopt},
             {"bound, its reading back never answered",
              {{QStringLiteral("ListShortcuts"), AnswerShape::never()}},
              false,
              State::bound,
              "GlobalShortcuts: 2 shortcut(s) bound",
              QStringLiteral("ListShortcuts")},
             {"no shortcut bound", {}, true, State::nothingBound, "GlobalShortcuts: the desktop bound no shortcut",
              std::nullopt},
             {"the binding never answered",
              {{QStringLiteral("BindShortcuts"), AnswerShape::never()}},
              false,
              State::failed,
              "GlobalShortcuts: BindShortcuts timed out after 0.3 s",
              QStringLiteral("BindShortcuts")},
             {"the binding answered after its bound",
              {{QStringLiteral("BindShortcuts"), AnswerShape::after(900ms)}},
              false,
              State::failed,
              "GlobalShortcuts: BindShortcuts timed out after 0.3 s",
              QStringLiteral("BindShortcuts")},
             {"the binding cancelled",
              {{QStringLiteral("BindShortcuts"), AnswerShape::answering(1)}},
              false,
              State::failed,
              "GlobalShortcuts: the shortcuts were not bound",
              std::nullopt},
             {"the binding ended otherwise, before the reply",
              {{QStringLiteral("BindShortcuts"), AnswerShape::beforeReply(2)}},
              false,
              State::failed,
              "GlobalShortcuts: the shortcuts were not bound",
              std::nullopt},
             {"the session never answered (made all the same)",
              {{QStringLiteral("CreateSession"), AnswerShape::never()}},
              false,
              State::failed,
              "GlobalShortcuts: CreateSession timed out after 0.3 s",
              QStringLiteral("CreateSession")},
             {"the session refused",
              {{QStringLiteral("CreateSession"), AnswerShape::answering(2)}},
              false,
              State::failed,
              "GlobalShortcuts: the desktop refused a session",
              std::nullopt},
         }) {
        SCOPED_TRACE(c.what);
        for (const auto& method : {"CreateSession", "BindShortcuts", "ListShortcuts"}) {
            const auto found = c.shapes.find(QLatin1String(method));
            portal->shape(QLatin1String(method), found == c.shapes.end() ? AnswerShape{} : found->second);
        }
        portal->bindsNothing = c.bindsNothing;
        objects->clearCounts();
        std::vector<std::string> logged;
        std::vector<State> ended;
        GlobalShortcutsPortal::Options options;
        options.bus = *clientBus;
        options.callBound = c.closedRequestOf ? shortBound : Portal::callBound;
        options.log = [&](const std::string& line) { logged.push_back(line); };
        options.ended = [&](State state) { ended.push_back(state); };
        auto shortcuts = std::make_unique<GlobalShortcutsPortal>(std::move(options));
        const auto began = std::chrono::steady_clock::now();
        shortcuts->bind({{"listen", "Listen", "ALT+LOGO+5"}, {"readSelection", "Read Selection", "ALT+LOGO+6"}});
        ASSERT_TRUE(pump([&] { return shortcuts->state() != State::binding; }));
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_EQ(shortcuts->state(), c.state);
        ASSERT_FALSE(logged.empty());
        EXPECT_EQ(logged.back(), c.logged);
        if (!c.closedRequestOf) EXPECT_LT(took, Portal::callBound / 2) << "an answer that came ends the wait at once";
        // The hot keys go to the next road exactly when nothing is bound.
        EXPECT_EQ(ended, c.state == State::bound ? std::vector<State>{} : std::vector<State>{c.state});
        if (c.closedRequestOf) {
            ASSERT_TRUE(pump([&] { return !objects->closedRequests().empty(); }));
            EXPECT_EQ(objects->closedRequests(), std::vector<QString>{portal->requestOf(*c.closedRequestOf)});
        }
        settle();
        EXPECT_EQ(shortcuts->state(), c.state) << "an answer after the bound is not heeded";
        EXPECT_EQ(objects->openSessions(), c.state == State::bound ? 1 : 0);
        EXPECT_EQ(shortcuts->bound().size(), c.state == State::bound ? 2u : 0u);
        shortcuts.reset();
        ASSERT_TRUE(pump([&] { return objects->openSessions() == 0; }));
    }
}

TEST_F(PortalShortcuts, APortalThatLeavesTheBusEndsTheHotKeysUntilTheyAreBoundAgain) {
    ASSERT_TRUE(bindAndWait());
    ASSERT_EQ(keys->state(), State::bound);
    leaveBus();
    ASSERT_TRUE(pump([&] { return keys->state() == State::closed; }));
    EXPECT_EQ(fallbacks, 1);
    EXPECT_EQ(HotKeyReadings::shared().of("listen"), std::nullopt);
    ASSERT_TRUE(returnToBus());
    ASSERT_TRUE(bindAndWait());
    EXPECT_EQ(keys->state(), State::bound);
    EXPECT_EQ(objects->sessionsMade(), 2);
    EXPECT_EQ(objects->openSessions(), 1);
    portal->activate(QStringLiteral("listen"), true);
    portal->activate(QStringLiteral("listen"), false);
    ASSERT_TRUE(pump([&] { return listens == 1; }));
}

TEST(PortalShortcutTriggers, AStoredShortcutBecomesTheSpecificationsTrigger) {
    struct Case {
        std::uint64_t flags;
        std::uint16_t keyCode;
        std::optional<std::string> trigger;
    };
    for (const auto& c : std::vector<Case>{
             {KeyCodeTable::commandFlag, KeyCodeTable::key5, "LOGO+5"},
             {KeyCodeTable::commandFlag | KeyCodeTable::optionFlag, KeyCodeTable::key6, "ALT+LOGO+6"},
             {KeyCodeTable::controlFlag | KeyCodeTable::shiftFlag, KeyCodeTable::keyV, "CTRL+SHIFT+v"},
             // Caps Lock is no part of a trigger.
             {KeyCodeTable::capsLockFlag | KeyCodeTable::controlFlag, KeyCodeTable::keyC, "CTRL+c"},
             {KeyCodeTable::commandFlag, 0xFFFF, std::nullopt},
         }) {
        EXPECT_EQ(GlobalShortcutsPortal::preferredTrigger(c.flags, c.keyCode), c.trigger) << c.flags << " " << c.keyCode;
    }
}

TEST(PortalShortcutRoads, WhereThePortalBindsNothingTheNextRoadApplies) {
    struct Case {
        std::string desktop;
        bool kglobalaccel;
        SessionRoutes::HotKeys after;
    };
    for (const auto& c : std::vector<Case>{
             {"KDE", false, SessionRoutes::HotKeys::systemSettings},
             // Plasma's own service, where KWin hosts it.
             {"KDE", true, SessionRoutes::HotKeys::kglobalaccel},
             // Hyprland binds keys in its configuration: its lines.
             {"Hyprland", false, SessionRoutes::HotKeys::compositorBindings},
             {"", false, SessionRoutes::HotKeys::none},
         }) {
        SessionProbe probe;
        probe.wayland = true;
        probe.desktop = c.desktop;
        probe.kglobalaccel = c.kglobalaccel;
        probe.portal.globalShortcutsVersion = 1;
        const auto state = SessionRoutesState::make(probe);
        ASSERT_EQ(state->current()->hotKeys, SessionRoutes::HotKeys::globalShortcutsPortal) << c.desktop;
        std::vector<SessionRoutes::HotKeys> heard;
        state->subscribe([&heard](const SessionRoutes& routes) { heard.push_back(routes.hotKeys); });
        // The portal bound nothing: the one value moves on, and every reading
        // of it with it.
        state->learn([](SessionFacts& facts) { facts.globalShortcutsBoundNothing = true; });
        EXPECT_EQ(state->current()->hotKeys, c.after) << c.desktop;
        EXPECT_EQ(heard, std::vector<SessionRoutes::HotKeys>{c.after}) << c.desktop;
        EXPECT_EQ(state->current()->routeLines()[1], describe(c.after)) << c.desktop;
    }
}

} // namespace
} // namespace voxlet::app::test

#include "GlobalShortcutsPortalTests.moc"
