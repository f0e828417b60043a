// The portal's keyboard session against a stand-in portal on a private
// session bus: each answer the desktop can give (granted, declined, ended
// otherwise, a session closed later), restore tokens where the portal's
// version has them, and the keys of a paste as key symbols in chord order.
#include "Voxlet/Desktop/KeyCodeTable.hpp"
#include "Voxlet/Desktop/Wayland/PortalEventPoster.hpp"
#include "Voxlet/Desktop/Wayland/RemoteDesktopPortal.hpp"

#include "StandInPortalSuite.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/TaskHandle.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QThread>
#include <QTimer>

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace voxlet::app::test {

// The portal's RemoteDesktop interface as the desktop serves it: each
// request answers on its Request object with the response a test chose.
class StandInPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.RemoteDesktop")
public:
    explicit StandInPortal(QDBusConnection bus) : bus_(std::move(bus)) {}

    // Set by the test while the portal is idle.
    std::atomic<uint> startResponse = 0;
    std::optional<QString> startToken;
    std::atomic<int> sessions = 0;
    QString lastSession;

    std::vector<QVariantMap> selections() const {
        std::lock_guard lock(mutex_);
        return selections_;
    }
    void clearSelections() {
        std::lock_guard lock(mutex_);
        selections_.clear();
    }
    std::vector<std::pair<int, uint>> keys() const {
        std::lock_guard lock(mutex_);
        return keys_;
    }

    void closeSession() {
        auto closed = QDBusMessage::createSignal(lastSession, QStringLiteral("org.freedesktop.portal.Session"),
                                                 QStringLiteral("Closed"));
        closed << QVariantMap();
        bus_.send(closed);
    }

public slots:
    QDBusObjectPath CreateSession(const QVariantMap& options) {
        ++sessions;
        lastSession = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                          .arg(sender(), options.value(QStringLiteral("session_handle_token")).toString());
        QVariantMap results;
        results.insert(QStringLiteral("session_handle"), lastSession);
        return answer(options, 0, results);
    }
    QDBusObjectPath SelectDevices(const QDBusObjectPath&, const QVariantMap& options) {
        {
            std::lock_guard lock(mutex_);
            selections_.push_back(options);
        }
        return answer(options, 0, {});
    }
    QDBusObjectPath Start(const QDBusObjectPath&, const QString&, const QVariantMap& options) {
        QVariantMap results;
        results.insert(QStringLiteral("devices"), QVariant::fromValue<uint>(1));
        if (startToken) results.insert(QStringLiteral("restore_token"), *startToken);
        return answer(options, startResponse, results);
    }
    void NotifyKeyboardKeysym(const QDBusObjectPath&, const QVariantMap&, int keysym, uint state) {
        std::lock_guard lock(mutex_);
        keys_.emplace_back(keysym, state);
    }

private:
    QString sender() const {
        QString name = message().service().mid(1);
        name.replace(QLatin1Char('.'), QLatin1Char('_'));
        return name;
    }
    // The Request's path, answered a moment later (the caller subscribed
    // before it called).
    QDBusObjectPath answer(const QVariantMap& options, uint response, QVariantMap results) {
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                 .arg(sender(), options.value(QStringLiteral("handle_token")).toString());
        QTimer::singleShot(10, this, [this, path, response, results] {
            auto signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                     QStringLiteral("Response"));
            signal << response << results;
            bus_.send(signal);
        });
        return QDBusObjectPath(path);
    }

    QDBusConnection bus_;
    mutable std::mutex mutex_;
    std::vector<QVariantMap> selections_;
    std::vector<std::pair<int, uint>> keys_;
};

namespace {

using namespace std::chrono_literals;
using Consent = RemoteDesktopPortal::Consent;

class PortalKeyboard : public StandInPortalSuite {
protected:
    static void SetUpTestSuite() { startBus("RemoteDesktopPortalTests", /*activatableServices*/ false); }

    void SetUp() override {
        connectBuses();
        portal = std::make_unique<StandInPortal>(*portalBus);
        ASSERT_TRUE(servePortal(portal.get()));
    }
    void TearDown() override {
        keyboard.reset();
        stopPortal();
        portal.reset();
        disconnectBuses();
    }

    RemoteDesktopPortal& make(std::uint32_t version = 1) {
        RemoteDesktopPortal::Options options;
        options.bus = *clientBus;
        options.portalVersion = version;
        options.loadToken = [this]() { return storedToken; };
        options.saveToken = [this](const std::string& token) { storedToken = token; };
        keyboard = std::make_unique<RemoteDesktopPortal>(std::move(options));
        return *keyboard;
    }
    // Turns the event loop a while, for what should not happen.
    void settle() { pump([] { return false; }, 200ms); }
    // Posts a chord's two halves on a main actor of the test's own, the
    // event loop turning meanwhile; whether the route took both.
    static bool posted(EventPosting& poster, KeyEvent down, KeyEvent up) {
        auto main = concurrency::MainActor::installManual();
        auto both = [&poster, down, up]() -> concurrency::Task<bool> {
            const bool pressed = co_await poster.post(down);
            const bool released = co_await poster.post(up);
            co_return pressed && released;
        };
        auto handle = concurrency::spawn(concurrency::MainActor::executor(), both);
        EXPECT_TRUE(pump([&] {
            main->runUntilIdle();
            return handle.isDone();
        }));
        return handle.isDone() && handle.get();
    }

    std::unique_ptr<StandInPortal> portal;
    std::unique_ptr<RemoteDesktopPortal> keyboard;
    std::optional<std::string> storedToken;
};

TEST_F(PortalKeyboard, EachAnswerOfTheDesktopSetsTheConsentAndADeclineIsNotAskedAgain) {
    struct Case {
        uint response;
        Consent consent;
        int sessionsAfterSecondOpen;
    };
    for (const auto& c : std::vector<Case>{
             {RemoteDesktopPortal::success, Consent::granted, 1},
             // The user declined: not asked again in the run.
             {RemoteDesktopPortal::cancelled, Consent::refused, 1},
             // Ended otherwise: the next hot key asks again.
             {RemoteDesktopPortal::other, Consent::closed, 2},
         }) {
        portal->sessions = 0;
        portal->startResponse = c.response;
        auto& session = make();
        EXPECT_EQ(session.consent(), Consent::notAsked);
        session.open();
        EXPECT_EQ(session.consent(), Consent::asking);
        ASSERT_TRUE(pump([&] { return session.consent() != Consent::asking; })) << c.response;
        EXPECT_EQ(session.consent(), c.consent) << c.response;
        session.open();
        settle();
        if (session.consent() == Consent::asking) pump([&] { return session.consent() != Consent::asking; });
        EXPECT_EQ(portal->sessions, c.sessionsAfterSecondOpen) << c.response;
        EXPECT_EQ(session.pressKeysym(XK_v, true), c.consent == Consent::granted) << c.response;
    }
}

TEST_F(PortalKeyboard, ASessionTheDesktopClosesStopsTheKeysAndMayBeOpenedAgain) {
    auto& session = make();
    session.open();
    ASSERT_TRUE(pump([&] { return session.consent() == Consent::granted; }));
    portal->closeSession();
    ASSERT_TRUE(pump([&] { return session.consent() == Consent::closed; }));
    EXPECT_FALSE(session.pressKeysym(XK_v, true));
    session.open();
    ASSERT_TRUE(pump([&] { return session.consent() == Consent::granted; }));
    EXPECT_EQ(portal->sessions, 2);
}

TEST_F(PortalKeyboard, ARestoreTokenIsKeptAndHandedBackOnlyWhereThePortalHasThem) {
    struct Case {
        std::uint32_t version;
        std::optional<QString> answered;
        std::optional<std::string> stored;
        bool persists;
    };
    for (const auto& c : std::vector<Case>{
             {1, std::nullopt, std::nullopt, false},
             {2, std::nullopt, std::nullopt, true},
             {2, QStringLiteral("token-1"), "token-1", true},
         }) {
        storedToken.reset();
        portal->clearSelections();
        portal->startToken = c.answered;
        for (int start = 0; start < 2; ++start) {
            auto& session = make(c.version);
            session.open();
            ASSERT_TRUE(pump([&] { return session.consent() == Consent::granted; }));
        }
        EXPECT_EQ(storedToken, c.stored) << c.version;
        const auto selections = portal->selections();
        ASSERT_EQ(selections.size(), 2u);
        for (const auto& selection : selections) {
            EXPECT_EQ(selection.value(QStringLiteral("types")).toUInt(), 1u) << "the keyboard only";
            EXPECT_EQ(selection.contains(QStringLiteral("persist_mode")), c.persists) << c.version;
        }
        EXPECT_FALSE(selections[0].contains(QStringLiteral("restore_token")));
        // The second start hands back what the first was given.
        EXPECT_EQ(selections[1].value(QStringLiteral("restore_token")).toString().toStdString(),
                  c.stored.value_or(""))
            << c.version;
    }
}

TEST_F(PortalKeyboard, APasteIsCtrlVAsKeySymbolsInChordOrderAndNothingWithoutConsent) {
    auto& session = make();
    PortalEventPoster poster(session);
    EXPECT_FALSE(poster.makeKeyEvent(KeyCodeTable::keyV, true)) << "no event before the consent";
    session.open();
    ASSERT_TRUE(pump([&] { return session.consent() == Consent::granted; }));
    auto down = poster.makeKeyEvent(KeyCodeTable::keyV, true);
    auto up = poster.makeKeyEvent(KeyCodeTable::keyV, false);
    ASSERT_TRUE(down && up);
    EXPECT_TRUE(poster.heldModifierKeys().empty()) << "a virtual keyboard sees none of the user's keys";
    down->flags = up->flags = KeyCodeTable::controlFlag | KeyCodeTable::shiftFlag;
    EXPECT_TRUE(posted(poster, *down, *up)) << "each key symbol's method reply came";
    EXPECT_EQ(portal->keys(), (std::vector<std::pair<int, uint>>{
                                {XK_Control_L, 1}, {XK_Shift_L, 1}, {XK_v, 1}, {XK_v, 0}, {XK_Shift_L, 0}, {XK_Control_L, 0}}));
}

// A session the desktop closed, or a portal that left the bus, takes no key:
// the paste hears so and never says it inserted.
TEST_F(PortalKeyboard, KeysAfterTheSessionClosedOrThePortalLeftAreNotTaken) {
    auto& session = make();
    PortalEventPoster poster(session);
    session.open();
    ASSERT_TRUE(pump([&] { return session.consent() == Consent::granted; }));
    auto down = poster.makeKeyEvent(KeyCodeTable::keyV, true);
    auto up = poster.makeKeyEvent(KeyCodeTable::keyV, false);
    ASSERT_TRUE(down && up);
    down->flags = up->flags = KeyCodeTable::controlFlag;
    portal->closeSession();
    ASSERT_TRUE(pump([&] { return session.consent() == Consent::closed; }));
    EXPECT_FALSE(posted(poster, *down, *up)) << "a closed session";
    session.open();
    ASSERT_TRUE(pump([&] { return session.consent() == Consent::granted; }));
    stopPortal();
    EXPECT_FALSE(posted(poster, *down, *up)) << "the portal left the bus";
    EXPECT_TRUE(portal->keys().empty());
}

} // namespace
} // namespace voxlet::app::test

#include "RemoteDesktopPortalTests.moc"
