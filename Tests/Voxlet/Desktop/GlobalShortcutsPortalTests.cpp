// The hot keys through the GlobalShortcuts portal, against a stand-in portal
// on a private session bus: bound shortcuts bring the desktop's press and
// release to the hot-key handler and their readings say what the desktop
// bound (read back and followed as it changes); an answer with no shortcut
// leaves the hot keys to the next road; a session the desktop closes ends
// them until they are bound again.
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
// nothing) and reads back what it keeps.
class StandInShortcutsPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
public:
    explicit StandInShortcutsPortal(QDBusConnection bus) : bus_(std::move(bus)) {}

    // Set by the test while the portal is idle.
    std::atomic<bool> bindsNothing = false;
    // What ListShortcuts answers; none: what was bound.
    std::optional<StandInShortcuts> listed;
    std::atomic<int> sessions = 0;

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
    void closeSession() {
        auto closed = QDBusMessage::createSignal(session(), QStringLiteral("org.freedesktop.portal.Session"),
                                                 QStringLiteral("Closed"));
        closed << QVariantMap();
        bus_.send(closed);
    }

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
        ++sessions;
        {
            std::lock_guard lock(mutex_);
            session_ = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                           .arg(sender(), options.value(QStringLiteral("session_handle_token")).toString());
        }
        QVariantMap results;
        results.insert(QStringLiteral("session_handle"), session());
        return answer(options, results);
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
        return answer(options, results);
    }
    QDBusObjectPath ListShortcuts(const QDBusObjectPath&, const QVariantMap& options) {
        QVariantMap results;
        {
            std::lock_guard lock(mutex_);
            results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(listed.value_or(bound_)));
        }
        return answer(options, results);
    }

private:
    QString sender() const {
        QString name = message().service().mid(1);
        name.replace(QLatin1Char('.'), QLatin1Char('_'));
        return name;
    }
    // The Request's path, answered a moment later (the caller subscribed
    // before it called).
    QDBusObjectPath answer(const QVariantMap& options, QVariantMap results) {
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                 .arg(sender(), options.value(QStringLiteral("handle_token")).toString());
        QTimer::singleShot(10, this, [this, path, results] {
            auto signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                     QStringLiteral("Response"));
            signal << 0u << results;
            bus_.send(signal);
        });
        return QDBusObjectPath(path);
    }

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
        portal = std::make_unique<StandInShortcutsPortal>(*portalBus);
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
    EXPECT_EQ(portal->sessions, 2);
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
