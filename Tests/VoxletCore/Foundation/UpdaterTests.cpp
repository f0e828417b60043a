/*
 * Drives the updater through its three roles: mirroring the update settings into a framework
 * controller, starting that controller when needed, and answering the controller's callbacks. The
 * fixture installs a hand-pumped main actor, so a callback from another thread makes progress only
 * while a test runs that executor. Most outcomes are read from the shared log, which the fixture
 * points at a fresh folder with debug lines enabled. The first tests use a counting fake; a
 * derived fixture uses the platform's own controller against a loopback server and counts the
 * requests that arrive.
 */
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Updater.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "VoxletCore/Platform/LoopbackReleaseFeed.hpp"
#include "Support/TestEnvironment.hpp"
#include "VoxletCore/Foundation/LogFiles.hpp" // the foundation tests' file readers

#include "Concurrency/MainActor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace voxlet {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// The framework's controller as the updater sees it, with its calls counted.
class FakeUpdateFramework : public UpdateFramework {
public:
    explicit FakeUpdateFramework(UpdateFrameworkDelegate& delegate) : delegate(delegate) {}

    UpdateFrameworkDelegate& delegate;
    int starts = 0;
    int checks = 0;
    // While set, startUpdater throws it before counting, so starts holds successful starts alone.
    std::optional<Error> startFailure;
    bool checks_ = false;
    bool downloads_ = false;
    // Counts writes to either switch, whoever makes them.
    int switchWrites = 0;

    std::string name() const override { return "FakeFramework"; }
    void startUpdater() override {
        if (startFailure) throw *startFailure;
        ++starts;
    }
    bool automaticallyChecksForUpdates() const override { return checks_; }
    void setAutomaticallyChecksForUpdates(bool v) override {
        checks_ = v;
        ++switchWrites;
    }
    bool automaticallyDownloadsUpdates() const override { return downloads_; }
    void setAutomaticallyDownloadsUpdates(bool v) override {
        downloads_ = v;
        ++switchWrites;
    }
    // Readiness follows from a successful start, which lets a test see whether the updater started
    // the controller before using it.
    bool canCheckForUpdates() const override { return starts > 0; }
    void checkForUpdates() override { ++checks; }
};

class UpdaterTest : public ::testing::Test {
protected:
    // The order of these members matters, since they are initialised from top to bottom: the store
    // opens a file in the folder and the config is built on the store.
    std::filesystem::path folder = test::freshFolder();
    std::shared_ptr<concurrency::ManualExecutor> main = concurrency::MainActor::installManual();
    std::shared_ptr<SettingsStore> store = SettingsStore::open(folder / "settings.json");
    // Made in mock mode, which makes no folders behind the test's back, then
    // switched out of it: the updater reads the switch when it is built.
    std::shared_ptr<Config> config = Config::make(store, std::nullopt, true, /*isRunningTests=*/true);
    // The updater gets a function that reads this flag when called, so a test can change it after
    // the updater is built.
    std::atomic<bool> audioBusy{false};
    // Borrowed pointer: the factory hands ownership to its caller. It stays null until a
    // controller is made and must not be used after that controller is gone.
    FakeUpdateFramework* fake = nullptr;
    int controllersMade = 0;

    void SetUp() override {
        // The log is a process-wide object, so it is moved to this test's folder before an updater
        // can write. The reader that returns true lets debug and info lines through, which several
        // tests search for.
        VLog::updateDirectory(folder / "logs");
        VLog::shared()->setDefaults([] { return true; });
        config->isMockModeEnabled = false;
        // With setup complete and audio idle, checks are allowed unless a test changes one of the
        // two.
        config->hasCompletedSetup = true;
    }

    std::unique_ptr<Updater> makeUpdater(bool isRunningTests = false) {
        auto factory = [this](UpdateFrameworkDelegate& delegate) -> std::unique_ptr<UpdateFramework> {
            // Counted inside the factory, so a count of zero proves the factory was never called,
            // not merely that its result was dropped.
            ++controllersMade;
            auto made = std::make_unique<FakeUpdateFramework>(delegate);
            fake = made.get();
            return made;
        };
        return std::make_unique<Updater>(config, [this] { return audioBusy.load(); }, factory, isRunningTests);
    }

    std::string appLog() {
        // Log lines are written in the background; without the flush a search could miss a line,
        // or pass wrongly when it expects none.
        VLog::shared()->flush();
        return test::readText(folder / "logs" / "app.log");
    }

    // Asks the updater from a thread of the framework's own, as the framework
    // does, while the main actor runs.
    std::pair<bool, std::optional<Error>> askFromAnotherThread(Updater& updater) {
        std::optional<Error> error;
        std::atomic<bool> done{false};
        bool allowed = false;
        std::thread framework([&] {
            allowed = updater.mayPerformUpdateCheck(*fake, UpdateCheckKind::scheduled, &error);
            done = true;
        });
        // The asking thread blocks until the main actor answers, so the executor must be pumped
        // before the join; joining first would deadlock. The plain variables are read after the
        // join, when the other thread can no longer write them.
        EXPECT_TRUE(main->runUntil([&] { return done.load(); }));
        framework.join();
        return {allowed, error};
    }
};

TEST_F(UpdaterTest, ATestRunOrMockModeHasNoController) {
    for (bool mock : {false, true}) {
        config->isMockModeEnabled = mock;
        // Each round sets just one of the two reasons: first a test run without mock mode, then
        // mock mode outside a test run. Either one alone must prevent a controller.
        auto updater = makeUpdater(/*isRunningTests=*/!mock);
        EXPECT_EQ(updater->controller(), nullptr);
        updater->startIfNeeded();
        updater->checkForUpdates();
        EXPECT_FALSE(updater->canCheckForUpdates());
    }
    EXPECT_EQ(controllersMade, 0);
    EXPECT_THAT(appLog(), Not(HasSubstr("Updater:")));
}

TEST_F(UpdaterTest, TheSwitchesFollowTheSettingsOneWay) {
    // Set before the updater exists, to values opposite to the fake's download default, so the
    // next checks show that construction copies the settings. The later assignments show that
    // changes are passed on as they happen.
    config->automaticallyChecksForUpdates = false;
    config->automaticallyDownloadsUpdates = true;
    auto updater = makeUpdater();
    ASSERT_NE(fake, nullptr);
    EXPECT_FALSE(fake->automaticallyChecksForUpdates());
    EXPECT_TRUE(fake->automaticallyDownloadsUpdates());
    config->automaticallyChecksForUpdates = true;
    EXPECT_TRUE(fake->automaticallyChecksForUpdates());
    config->automaticallyDownloadsUpdates = false;
    EXPECT_FALSE(fake->automaticallyDownloadsUpdates());
    // The framework's own change is not copied back.
    fake->setAutomaticallyChecksForUpdates(false);
    EXPECT_TRUE(config->automaticallyChecksForUpdates.get());
}

TEST_F(UpdaterTest, StartsOnceAndRetriesAfterAFailure) {
    auto updater = makeUpdater();
    // A failed start is caught and logged, and must not be remembered as done; otherwise the later
    // call would not try again.
    fake->startFailure = Error("FakeFramework", 4, "no network for the appcast");
    updater->startIfNeeded();
    EXPECT_EQ(fake->starts, 0);
    EXPECT_THAT(appLog(), HasSubstr("[ERROR] Updater: startUpdater failed: no network for the appcast"));
    fake->startFailure.reset();
    updater->startIfNeeded();
    // The second call after success must do nothing: starts stays at 1 and the started line
    // appears once.
    updater->startIfNeeded();
    EXPECT_EQ(fake->starts, 1);
    std::string log = appLog();
    auto first = log.find("Updater: FakeFramework started");
    ASSERT_NE(first, std::string::npos);
    // Searching from one past the first hit finds a second occurrence if there is one.
    EXPECT_EQ(log.find("Updater: FakeFramework started", first + 1), std::string::npos);
}

TEST_F(UpdaterTest, ACheckStartsTheUpdaterFirst) {
    auto updater = makeUpdater();
    EXPECT_FALSE(updater->canCheckForUpdates());
    updater->checkForUpdates();
    // The fake reports readiness only after a start, so this order of events is what makes the
    // check possible.
    EXPECT_EQ(fake->starts, 1);
    EXPECT_EQ(fake->checks, 1);
    EXPECT_TRUE(updater->canCheckForUpdates());
}

TEST_F(UpdaterTest, ChecksWaitForSetupAndForIdleAudio) {
    auto updater = makeUpdater();
    struct Case {
        bool setupDone;
        bool busy;
        bool allowed;
        const char* line;
    };
    // Setup is tested before audio: with setup open and audio busy, the line names the setup. A
    // refusal carries the same domain, code and description in these cases, so the log line is
    // what tells the reasons apart.
    const Case cases[] = {
        {false, false, false, "[DEBUG] Updater: Check deferred - first-run setup is not complete."},
        {false, true, false, "[DEBUG] Updater: Check deferred - first-run setup is not complete."},
        {true, true, false, "[DEBUG] Updater: Check deferred - AudioEngine is active."},
        {true, false, true, nullptr},
    };
    for (const auto& c : cases) {
        config->hasCompletedSetup = c.setupDone;
        audioBusy = c.busy;
        // A folder per case, numbered by the position in the table, keeps an earlier case's
        // "deferred" line out of the last case, which expects none. Moving the log replaces the
        // shared logger, so the debug reader is set again.
        VLog::updateDirectory(folder / ("logs-" + std::to_string(&c - cases)));
        VLog::shared()->setDefaults([] { return true; });
        auto [allowed, error] = askFromAnotherThread(*updater);
        EXPECT_EQ(allowed, c.allowed);
        VLog::shared()->flush();
        std::string log = test::readText(folder / ("logs-" + std::to_string(&c - cases)) / "app.log");
        if (c.allowed) {
            EXPECT_FALSE(error);
            EXPECT_THAT(log, Not(HasSubstr("deferred")));
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain(), "com.voxlet.updater");
            EXPECT_EQ(error->code(), 1);
            EXPECT_EQ(error->description(), "AudioEngine is active");
            EXPECT_THAT(log, HasSubstr(c.line));
        }
    }
}

TEST_F(UpdaterTest, TheRelaunchNoticeIsLoggedOnTheMainActor) {
    auto updater = makeUpdater();
    std::atomic<bool> done{false};
    std::thread framework([&] {
        updater->willRelaunchApplication(*fake);
        done = true;
    });
    // Nothing happens until the main actor runs the hop.
    std::this_thread::sleep_for(50ms);
    // After the pause the callback must still be waiting, which shows that it neither logs on its
    // own thread nor returns before the main actor has run its work.
    EXPECT_FALSE(done.load());
    EXPECT_THAT(appLog(), Not(HasSubstr("will relaunch")));
    EXPECT_TRUE(main->runUntil([&] { return done.load(); }));
    framework.join();
    EXPECT_THAT(appLog(), HasSubstr("[INFO] Updater: Application will relaunch for update."));
}

TEST_F(UpdaterTest, AWaitingCallbackGivesUpWhenTheUpdaterGoes) {
    auto updater = makeUpdater();
    // Emptying the queue first means that a ready count above zero can only come from the callback
    // posted below.
    main->runUntilIdle(); // nothing else waits on the main actor
    std::atomic<bool> done{false};
    // Starts as true, so the false at the end must have come from the callback.
    bool allowed = true;
    std::thread framework([&] {
        allowed = updater->mayPerformUpdateCheck(*fake, UpdateCheckKind::scheduled, nullptr);
        done = true;
    });
    while (main->readyCount() == 0) std::this_thread::yield(); // the hop is posted
    // The main actor is not pumped between here and the join, so the updater's destruction itself
    // must release the waiting thread with a refusal; otherwise the join would hang.
    updater.reset(); // on the main actor, which the callback is waiting for
    framework.join();
    EXPECT_TRUE(done);
    EXPECT_FALSE(allowed);
    main->runUntilIdle(); // the late hop finds the updater gone and does nothing
}

TEST_F(UpdaterTest, PerformOnMainActorRunsInPlaceOnTheMainActor) {
    // Nothing pumps the executor here, so a version that posted the work and waited would never
    // return.
    EXPECT_EQ(Updater::performOnMainActor([] { return 7; }), 7);
    // Zero means no answer yet; 1 means the work ran on the main actor and 2 that it ran
    // elsewhere.
    std::atomic<int> fromThread{0};
    std::thread other([&] { fromThread = Updater::performOnMainActor([] {
        return concurrency::MainActor::isIsolated() ? 1 : 2;
    }); });
    EXPECT_TRUE(main->runUntil([&] { return fromThread != 0; }));
    other.join();
    EXPECT_EQ(fromThread, 1);
}

// The updater with this platform's framework against a loopback feed.
class UpdaterReleaseFeedTest : public UpdaterTest {
protected:
    std::unique_ptr<Updater> makeRealUpdater() {
        return std::make_unique<Updater>(config, [this] { return audioBusy.load(); },
                                         Updater::defaultControllerFactory(config), false);
    }
};

TEST_F(UpdaterReleaseFeedTest, ReportsANewerVersionFromTheConfiguredFeed) {
    // The logged version comes from the version element, 99.0.0, and not from the title, which
    // says 99.0.
    test::LoopbackReleaseFeed server(R"(<rss version="2.0"><channel>
      <item><title>Voxlet 99.0</title><link>https://example.invalid/99</link><version>99.0.0</version></item>
    </channel></rss>)");
    store->set(Updater::feedURLKey, server.url());
    // With automatic checks off, the one request counted at the end must be the one asked for
    // here.
    config->automaticallyChecksForUpdates = false; // only the user's check
    auto updater = makeRealUpdater();
    updater->checkForUpdates();
    EXPECT_THAT(appLog(), HasSubstr("Updater: ReleaseFeed started"));
    // The answer arrives over a socket in its own time, so the log is polled while the main actor
    // runs, for up to 20 seconds.
    EXPECT_TRUE(main->runUntil([&] { return appLog().find("is available") != std::string::npos; }, 20s));
    EXPECT_THAT(appLog(), HasSubstr("[INFO] Updater: Version 99.0.0 is available: https://example.invalid/99"));
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(UpdaterReleaseFeedTest, ADeferredCheckContactsNothing) {
    test::LoopbackReleaseFeed server("<rss><channel/></rss>");
    store->set(Updater::feedURLKey, server.url());
    config->automaticallyChecksForUpdates = false;
    // The check is still passed to the controller; the refusal comes when the controller asks the
    // updater for permission, before any request is sent.
    audioBusy = true;
    auto updater = makeRealUpdater();
    updater->checkForUpdates();
    EXPECT_TRUE(main->runUntil(
        [&] { return appLog().find("Check deferred - AudioEngine is active.") != std::string::npos; }, 20s));
    // The worker is done with the refused check once it can check again.
    EXPECT_TRUE(main->runUntil([&] { return updater->canCheckForUpdates(); }, 20s));
    // Looked at last on purpose: an empty list right after the call might only mean that the
    // worker had not got that far.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdaterTest, AFeedAddressIsReadWithoutSurroundingWhiteSpaceAndABlankOneIsNone) {
    EXPECT_EQ(Updater::feedURL(*store), std::nullopt);
    // A test run has no controller, yet the feed question is still answered. The same updater
    // gives a new answer after each change to the store, so the address is not fixed at
    // construction.
    const auto updater = makeUpdater(/*isRunningTests=*/true);
    EXPECT_FALSE(updater->hasReleaseFeed());
    store->set(Updater::feedURLKey, std::string(" \t\n"));
    EXPECT_EQ(Updater::feedURL(*store), std::nullopt);
    EXPECT_FALSE(updater->hasReleaseFeed());
    store->set(Updater::feedURLKey, std::string("  https://example.invalid/feed.xml\n"));
    EXPECT_EQ(Updater::feedURL(*store), "https://example.invalid/feed.xml");
    EXPECT_TRUE(updater->hasReleaseFeed());
}

TEST_F(UpdaterReleaseFeedTest, WithoutAFeedAddressNothingIsContacted) {
    auto updater = makeRealUpdater();
    updater->checkForUpdates();
    // The fresh store holds no address, so asking for a check does not make the updater ready,
    // unlike the test above, where a feed is set and readiness returns after the refusal.
    EXPECT_FALSE(updater->canCheckForUpdates());
    main->runUntilIdle();
    EXPECT_THAT(appLog(), Not(HasSubstr("deferred")));
}

} // namespace
} // namespace voxlet
