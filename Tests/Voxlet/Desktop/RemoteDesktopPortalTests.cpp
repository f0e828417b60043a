// The portal's keyboard session against a stand-in portal on a private
// session bus: each answer the desktop can give, in each shape real portals
// give it (before the method's reply, later, never, responses 1 and 2, past
// the bound), a session closed later, a portal that leaves the bus, restore
// tokens where the portal's version has them, and the keys of a paste as key
// symbols in chord order. No attempt leaves a session open or claims keys
// it was not granted.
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
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace voxlet::app::test {

// The portal's RemoteDesktop interface as the desktop serves it: each
// request answers on its Request object in the shape a test chose for its
// method (by default a moment after the reply, granted).
class StandInPortal : public QObject, public StandInAnswers, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.RemoteDesktop")
public:
    explicit StandInPortal(StandInPortalObjects& objects) : StandInAnswers(objects) {}

    // Set by the test while the portal is idle.
    std::optional<QString> startToken;

    QString lastSession() const {
        std::lock_guard lock(mutex_);
        return lastSession_;
    }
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

public slots:
    QDBusObjectPath CreateSession(const QVariantMap& options) {
        const auto session = StandInPortalObjects::sessionPath(message().service(), options);
        {
            std::lock_guard lock(mutex_);
            lastSession_ = session;
        }
        objects_.opened(session);
        QVariantMap results;
        results.insert(QStringLiteral("session_handle"), session);
        return answer(message().service(), "CreateSession", options, results, this);
    }
    QDBusObjectPath SelectDevices(const QDBusObjectPath&, const QVariantMap& options) {
        {
            std::lock_guard lock(mutex_);
            selections_.push_back(options);
        }
        return answer(message().service(), "SelectDevices", options, {}, this);
    }
    QDBusObjectPath Start(const QDBusObjectPath&, const QString&, const QVariantMap& options) {
        QVariantMap results;
        results.insert(QStringLiteral("devices"), QVariant::fromValue<uint>(1));
        if (startToken) results.insert(QStringLiteral("restore_token"), *startToken);
        return answer(message().service(), "Start", options, results, this);
    }
    void NotifyKeyboardKeysym(const QDBusObjectPath& session, const QVariantMap&, int keysym, uint state) {
        // A key for a session the portal does not have is refused, as a
        // portal refuses it.
        if (!objects_.isOpen(session.path())) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("no such session"));
            return;
        }
        std::lock_guard lock(mutex_);
        keys_.emplace_back(keysym, state);
    }

private:
    mutable std::mutex mutex_;
    QString lastSession_;
    std::vector<QVariantMap> selections_;
    std::vector<std::pair<int, uint>> keys_;
};

namespace {

using namespace std::chrono_literals;
using Consent = RemoteDesktopPortal::Consent;

// The bounds a test hands the session.
struct Bounds {
    std::chrono::milliseconds consent = Portal::consentBound;
    std::chrono::milliseconds call = Portal::callBound;
};

class PortalKeyboard : public StandInPortalSuite {
protected:
    static void SetUpTestSuite() { startBus("RemoteDesktopPortalTests", /*activatableServices*/ false); }

    void SetUp() override {
        connectBuses();
        portal = std::make_unique<StandInPortal>(*objects);
        ASSERT_TRUE(servePortal(portal.get()));
    }
    void TearDown() override {
        keyboard.reset();
        stopPortal();
        portal.reset();
        disconnectBuses();
    }

    RemoteDesktopPortal& make(std::uint32_t version = 1, Bounds bounds = {}) {
        RemoteDesktopPortal::Options options;
        options.bus = *clientBus;
        options.portalVersion = version;
        options.loadToken = [this]() { return storedToken; };
        options.saveToken = [this](const std::string& token) { storedToken = token; };
        options.log = [this](const std::string& line) { logged.push_back(line); };
        options.consentBound = bounds.consent;
        options.callBound = bounds.call;
        keyboard = std::make_unique<RemoteDesktopPortal>(std::move(options));
        return *keyboard;
    }
    // Opens the session and waits for the attempt's end; how long it took.
    std::chrono::milliseconds openAndWait(RemoteDesktopPortal& session) {
        const auto began = std::chrono::steady_clock::now();
        const auto ended = session.attemptsEnded();
        session.open();
        EXPECT_TRUE(pump([&] { return session.attemptsEnded() > ended; }));
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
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
    std::vector<std::string> logged;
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
        objects->clearCounts();
        portal->shape(QStringLiteral("Start"), AnswerShape::answering(c.response));
        auto& session = make();
        EXPECT_EQ(session.consent(), Consent::notAsked);
        session.open();
        EXPECT_EQ(session.consent(), Consent::asking);
        ASSERT_TRUE(pump([&] { return session.consent() != Consent::asking; })) << c.response;
        EXPECT_EQ(session.consent(), c.consent) << c.response;
        session.open();
        settle();
        if (session.consent() == Consent::asking) pump([&] { return session.consent() != Consent::asking; });
        EXPECT_EQ(objects->sessionsMade(), c.sessionsAfterSecondOpen) << c.response;
        EXPECT_EQ(session.pressKeysym(XK_v, true), c.consent == Consent::granted) << c.response;
        keyboard.reset();
        ASSERT_TRUE(pump([&] { return objects->openSessions() == 0; })) << c.response;
    }
}

// Each shape a portal's answers come in, over the three requests of an
// attempt: what the consent reads, why, which Request was closed, and that
// no session is left open.
TEST_F(PortalKeyboard, EachShapeOfTheAnswersEndsTheAttemptWithNoSessionLeftOpen) {
    const Bounds shortBounds{400ms, 200ms};
    struct Case {
        const char* what;
        std::map<QString, AnswerShape> shapes;
        Bounds bounds;
        Consent consent;
        std::string reason;
        std::optional<QString> closedRequestOf; // the method whose Request the bound closed
        int responses = 0;                      // the portal's answers to wait for, late ones too
    };
    auto lateAndHeedless = AnswerShape::after(900ms);
    lateAndHeedless.ignoresClose = true;
    const std::vector<Case> cases{
        {"each answer before its method's reply",
         {{QStringLiteral("CreateSession"), AnswerShape::beforeReply()},
          {QStringLiteral("SelectDevices"), AnswerShape::beforeReply()},
          {QStringLiteral("Start"), AnswerShape::beforeReply()}},
         {},
         Consent::granted,
         "granted",
         std::nullopt},
        {"the dialog answered a while later, within its bound",
         {{QStringLiteral("Start"), AnswerShape::after(400ms)}},
         {},
         Consent::granted,
         "granted",
         std::nullopt},
        {"the dialog never answered",
         {{QStringLiteral("Start"), AnswerShape::never()}},
         shortBounds,
         Consent::closed,
         "Start timed out after 0.4 s",
         QStringLiteral("Start")},
        {"the dialog answered after its bound, its Request closed meanwhile",
         {{QStringLiteral("Start"), AnswerShape::after(900ms)}},
         shortBounds,
         Consent::closed,
         "Start timed out after 0.4 s",
         QStringLiteral("Start")},
        {"a grant after the bound from a portal that answers a closed Request",
         {{QStringLiteral("Start"), lateAndHeedless}},
         shortBounds,
         Consent::closed,
         "Start timed out after 0.4 s",
         QStringLiteral("Start"),
         3},
        {"the session never answered (made all the same)",
         {{QStringLiteral("CreateSession"), AnswerShape::never()}},
         shortBounds,
         Consent::closed,
         "CreateSession timed out after 0.2 s",
         QStringLiteral("CreateSession")},
        {"the devices never answered",
         {{QStringLiteral("SelectDevices"), AnswerShape::never()}},
         shortBounds,
         Consent::closed,
         "SelectDevices timed out after 0.2 s",
         QStringLiteral("SelectDevices")},
        {"the user cancelled the dialog",
         {{QStringLiteral("Start"), AnswerShape::answering(RemoteDesktopPortal::cancelled)}},
         {},
         Consent::refused,
         "the user declined",
         std::nullopt},
        {"the dialog ended otherwise",
         {{QStringLiteral("Start"), AnswerShape::answering(RemoteDesktopPortal::other)}},
         {},
         Consent::closed,
         "the desktop ended the request",
         std::nullopt},
        {"the devices ended otherwise, before the reply",
         {{QStringLiteral("SelectDevices"), AnswerShape::beforeReply(RemoteDesktopPortal::other)}},
         {},
         Consent::closed,
         "the desktop ended the request",
         std::nullopt},
        {"the session ended otherwise",
         {{QStringLiteral("CreateSession"), AnswerShape::answering(RemoteDesktopPortal::other)}},
         {},
         Consent::closed,
         "the desktop ended the request",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        portal->clearShapes();
        for (const auto& [method, shape] : c.shapes) portal->shape(method, shape);
        objects->clearCounts();
        auto& session = make(1, c.bounds);
        const auto took = openAndWait(session);
        EXPECT_EQ(session.consent(), c.consent);
        EXPECT_EQ(session.reason(), c.reason);
        EXPECT_EQ(logged.back(), "RemoteDesktop: " + c.reason);
        // An answer that came ends the wait at once (well before even the
        // shortest bound); only silence waits for the bound.
        if (!c.closedRequestOf) EXPECT_LT(took, Portal::callBound / 2);
        // The Close goes out without a wait: the portal sees it a moment later.
        if (c.closedRequestOf) pump([&] { return !objects->closedRequests().empty(); });
        const auto closed = objects->closedRequests();
        if (c.closedRequestOf) {
            ASSERT_EQ(closed.size(), 1u);
            EXPECT_EQ(closed.front(), portal->requestOf(*c.closedRequestOf));
        } else {
            EXPECT_TRUE(closed.empty());
        }
        // Granted, the session is the one the keys go to; else none is open
        // and no key is taken.
        pump([&] { return objects->responses() >= c.responses; });
        settle();
        EXPECT_EQ(objects->openSessions(), c.consent == Consent::granted ? 1 : 0);
        EXPECT_EQ(session.pressKeysym(XK_v, true), c.consent == Consent::granted);
        EXPECT_EQ(session.consent(), c.consent) << "an answer after the bound is not heeded";
        keyboard.reset();
        ASSERT_TRUE(pump([&] { return objects->openSessions() == 0; }));
        logged.clear();
    }
}

TEST_F(PortalKeyboard, ASessionTheDesktopClosesStopsTheKeysAndMayBeOpenedAgain) {
    auto& session = make();
    session.open();
    ASSERT_TRUE(pump([&] { return session.consent() == Consent::granted; }));
    objects->closeByDesktop(portal->lastSession());
    ASSERT_TRUE(pump([&] { return session.consent() == Consent::closed; }));
    EXPECT_EQ(session.reason(), "the desktop closed the session");
    EXPECT_FALSE(session.pressKeysym(XK_v, true));
    session.open();
    ASSERT_TRUE(pump([&] { return session.consent() == Consent::granted; }));
    EXPECT_EQ(objects->sessionsMade(), 2);
    EXPECT_EQ(objects->openSessions(), 1);
}

TEST_F(PortalKeyboard, ASessionClosedWhileTheDialogIsOpenEndsTheWaitAndClosesTheRequest) {
    portal->shape(QStringLiteral("Start"), AnswerShape::never());
    auto& session = make();
    const auto ended = session.attemptsEnded();
    session.open();
    ASSERT_TRUE(pump([&] { return portal->selections().size() == 1; }));
    settle(); // Start is out
    objects->closeByDesktop(portal->lastSession());
    ASSERT_TRUE(pump([&] { return session.attemptsEnded() > ended; }, Portal::consentBound / 10));
    EXPECT_EQ(session.consent(), Consent::closed);
    EXPECT_EQ(session.reason(), "the desktop closed the session");
    ASSERT_TRUE(pump([&] { return objects->closedRequests().size() == 1; }));
    EXPECT_EQ(objects->openSessions(), 0);
    EXPECT_FALSE(session.pressKeysym(XK_v, true));
}

TEST_F(PortalKeyboard, APortalThatLeavesTheBusEndsItsSessionAndANewOneIsOpenedAfterItComesBack) {
    struct Case {
        const char* what;
        bool dialogOpen; // left while Start was unanswered, else after the grant
    };
    for (const auto& c : std::vector<Case>{{"after the grant", false}, {"while the dialog was open", true}}) {
        SCOPED_TRACE(c.what);
        portal->clearShapes();
        if (c.dialogOpen) portal->shape(QStringLiteral("Start"), AnswerShape::never());
        objects->clearCounts();
        auto& session = make();
        const auto ended = session.attemptsEnded();
        session.open();
        if (c.dialogOpen) {
            ASSERT_TRUE(pump([&] { return portal->selections().size() >= 1; }));
            settle();
        } else {
            ASSERT_TRUE(pump([&] { return session.consent() == Consent::granted; }));
        }
        portal->clearSelections();
        leaveBus();
        ASSERT_TRUE(pump([&] { return session.consent() == Consent::closed; }, Portal::callBound));
        EXPECT_GT(session.attemptsEnded(), ended);
        EXPECT_EQ(session.reason(), "the portal left the bus");
        EXPECT_FALSE(session.pressKeysym(XK_v, true));
        // The portal is started again; the next hot key opens a new session.
        portal->clearShapes();
        ASSERT_TRUE(returnToBus());
        session.open();
        ASSERT_TRUE(pump([&] { return session.consent() == Consent::granted; }));
        EXPECT_EQ(objects->sessionsMade(), 2);
        EXPECT_EQ(objects->openSessions(), 1);
        EXPECT_TRUE(session.pressKeysym(XK_v, true));
        keyboard.reset();
        ASSERT_TRUE(pump([&] { return objects->openSessions() == 0; }));
    }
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

// A restore token is single use: the one handed to the portal is replaced by
// what that start returned, and dropped where nothing came back.
TEST_F(PortalKeyboard, AHandedTokenIsReplacedByWhatItsStartReturnedOrDropped) {
    struct Case {
        const char* what;
        std::map<QString, AnswerShape> shapes;
        std::optional<QString> returned;
        std::string kept;
    };
    for (const auto& c : std::vector<Case>{
             {"granted with a new token", {}, QStringLiteral("token-2"), "token-2"},
             {"granted with none", {}, std::nullopt, ""},
             {"the token refused with the devices",
              {{QStringLiteral("SelectDevices"), AnswerShape::answering(RemoteDesktopPortal::other)}},
              std::nullopt,
              ""},
             {"the dialog cancelled", {{QStringLiteral("Start"), AnswerShape::answering(RemoteDesktopPortal::cancelled)}},
              std::nullopt,
              ""},
         }) {
        SCOPED_TRACE(c.what);
        portal->clearShapes();
        for (const auto& [method, shape] : c.shapes) portal->shape(method, shape);
        portal->clearSelections();
        portal->startToken = c.returned;
        storedToken = "token-1";
        auto& session = make(2);
        openAndWait(session);
        ASSERT_EQ(portal->selections().size(), 1u);
        EXPECT_EQ(portal->selections()[0].value(QStringLiteral("restore_token")).toString(), QStringLiteral("token-1"));
        EXPECT_EQ(storedToken, c.kept);
        keyboard.reset();
    }
    // A token not handed out (no session was made) is still kept.
    portal->clearShapes();
    portal->shape(QStringLiteral("CreateSession"), AnswerShape::answering(RemoteDesktopPortal::other));
    storedToken = "token-1";
    auto& session = make(2);
    openAndWait(session);
    EXPECT_EQ(storedToken, "token-1");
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
    objects->closeByDesktop(portal->lastSession());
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
