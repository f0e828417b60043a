/*
 * Drives MaintenanceFeature through a TestStore: a test sends what the page would send, states the
 * expected change of the state, and receives the actions that effects send back. The clients
 * behind it write their calls into one journal, so the tests can also check which operations ran
 * and in which order. A shared failure and stage decide whether the removal throws. The last tests
 * use the live settings client and a real MaintenanceManager to check the feature against its
 * actual dependencies.
 */
#include "../Lifecycle/ClientTestSupport.hpp"

#include "Voxlet/Logic/Composable/TestStore.hpp"
#include "Voxlet/Logic/Dependencies/AppLifecycleClient.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"
#include "Voxlet/Logic/Dependencies/MaintenanceClient.hpp"
#include "Voxlet/Logic/Maintenance/MaintenanceFeature.hpp"
#include "Voxlet/Logic/Maintenance/MaintenanceManager.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Support/FaultRecorder.hpp"
#include "Support/TestEnvironment.hpp"

#include "Concurrency/ImmediateClock.hpp"
#include "Concurrency/MainActor.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

namespace fs = std::filesystem;
using Feature = MaintenanceFeature;
using Store = TestStore<Feature::State, Feature::Action>;
using VA = Feature::ViewAction;
using Kind = Feature::DataRemovalKind;
using Strings = std::vector<std::string>;

// Holds what the store's clients share with the test: the config, the journal of calls, and the
// failure that the removal is to end with.
class MaintenanceFeatureTest : public ::testing::Test {
protected:
    void SetUp() override {
        config = Config::make(SettingsStore::open(folder / "settings.json"), std::nullopt, /*isMockMode*/ true,
                              /*isRunningTests=*/true);
    }

    // A client that writes each call into the journal; `failure` makes the
    // removal throw it.
    MaintenanceClient recordingClient() {
        // The closures hold the shared pointers and not the test, so a failure set after the
        // client was made still takes effect at the call.
        auto calls = journal;
        auto failing = failure;
        auto stage = failureStage;
        MaintenanceClient client;
        client.resetSettings = [calls] { calls->push_back("resetSettings"); };
        client.fullCleanup = [calls, failing, stage]() -> concurrency::Task<void> {
            // Recorded before the throw, so a removal that fails still shows up in the journal.
            calls->push_back("fullCleanup");
            // The second text is meant for the log and the third for the user. The tests expect
            // the third in the state, so a feature that showed the log's line would fail them.
            if (*failing) throw MaintenanceCleanupError(*stage, "the log's line", **failing);
            co_return;
        };
        client.openLogFolder = [calls] { calls->push_back("openLogFolder"); };
        client.revealApplicationInFinder = [calls] { calls->push_back("revealApplicationInFinder"); };
        client.openSupportPage = [calls] { calls->push_back("openSupportPage"); };
        client.cleanupClipboardSnapshots = [calls]() -> concurrency::Task<void> {
            calls->push_back("cleanupClipboardSnapshots");
            co_return;
        };
        return client;
    }

    // Makes a store whose initial state and maintenance client a test may choose; without a client
    // it gets the recording one.
    std::unique_ptr<Store> makeStore(Feature::State initial = {}, std::optional<MaintenanceClient> client = {}) {
        auto maintenance = client ? *client : recordingClient();
        auto calls = journal;
        return std::make_unique<Store>(initial, reducer(Feature{}), [=, this](DependencyValues& values) {
            values.set<SettingsClient>(SettingsClient::live(config));
            values.set<MaintenanceClient>(maintenance);
            // Starts from the client already there and replaces just terminate, so quitting is
            // written down and does not end the test run.
            AppLifecycleClient lifecycle = values.get<AppLifecycleClient>();
            lifecycle.terminate = [calls] { calls->push_back("terminate"); };
            values.set<AppLifecycleClient>(lifecycle);
        });
    }

    std::shared_ptr<concurrency::ManualExecutor> main = concurrency::MainActor::installManual();
    voxlet::testing::FailOnFaults failOnFaults;
    fs::path folder = voxlet::test::freshFolder();
    std::shared_ptr<Config> config;
    std::shared_ptr<Strings> journal = std::make_shared<Strings>();
    // An empty value lets the removal succeed; a text makes it fail with that text.
    std::shared_ptr<std::optional<std::string>> failure = std::make_shared<std::optional<std::string>>();
    // The default stage is a failure that changed nothing, after which the page can go back to
    // normal.
    std::shared_ptr<MaintenanceCleanupError::Stage> failureStage =
        std::make_shared<MaintenanceCleanupError::Stage>(MaintenanceCleanupError::Stage::nothingChanged);
};

// Starts with both confirmations open, which shows that confirming closes them together before the
// sheet appears.
TEST_F(MaintenanceFeatureTest, AFactoryResetShowsTheSheetInProgressThenCompletesWithoutRevealing) {
    Feature::State start;
    start.isResetConfirmationPresented = true;
    start.isUninstallConfirmationPresented = true;
    auto store = makeStore(start);
    // The closure describes the state right after the action, while the removal is still to
    // report; completion arrives as an action of its own.
    store->send(Feature::view(VA::factoryResetConfirmed), [](auto& s) {
        s.isResetConfirmationPresented = false;
        s.isUninstallConfirmationPresented = false;
        s.completionKind = Kind::factoryReset;
        s.isCompletionPresented = true;
        s.isCleanupInProgress = true;
    });
    store->receive(Feature::cleanupFinished(), [](auto& s) {
        s.isCleanupInProgress = false;
        s.isCleanupComplete = true;
    });
    store->finish();
    // An uninstall would add a reveal here; a factory reset keeps the program, so the removal is
    // the sole call.
    EXPECT_EQ(*journal, Strings{"fullCleanup"});
}

// The program cannot remove itself, so an uninstall ends by showing where it lies.
TEST_F(MaintenanceFeatureTest, AnUninstallRevealsTheProgramOnceBeforeItFinishes) {
    auto store = makeStore();
    store->send(Feature::view(VA::uninstallConfirmed), [](auto& s) {
        s.completionKind = Kind::uninstall;
        s.isCompletionPresented = true;
        s.isCleanupInProgress = true;
    });
    store->receive(Feature::cleanupFinished(), [this](auto& s) {
        // Checked while the finished action is handled: the reveal has to be on the journal
        // already, not follow once the sheet says it is done.
        EXPECT_EQ(*journal, (Strings{"fullCleanup", "revealApplicationInFinder"}));
        s.isCleanupInProgress = false;
        s.isCleanupComplete = true;
    });
    store->finish();
    // Looked at again after the effects ended, so a second reveal started by the finished action
    // would show.
    EXPECT_EQ(*journal, (Strings{"fullCleanup", "revealApplicationInFinder"}));
}

TEST_F(MaintenanceFeatureTest, AFailedRemovalShowsItsDescriptionRevealsNothingAndClosingResetsThePage) {
    for (const Kind kind : {Kind::factoryReset, Kind::uninstall}) {
        SCOPED_TRACE(describeValue(kind));
        // Both passes share the fixture's journal; without this the second pass would also see the
        // first one's fullCleanup.
        journal->clear();
        *failure = "Cleanup aborted: appSupportDir path looks suspicious: /home/u";
        Feature::State start;
        // A flag that has nothing to do with the sheet is set, so the comparison with start below
        // also shows that dismissing keeps the rest of the page.
        start.isDebugLoggingEnabled = true;
        auto store = makeStore(start);
        store->send(Feature::view(kind == Kind::uninstall ? VA::uninstallConfirmed : VA::factoryResetConfirmed),
                    [kind](auto& s) {
                        s.completionKind = kind;
                        s.isCompletionPresented = true;
                        s.isCleanupInProgress = true;
                    });
        // Sent without the restart flag, because the default stage is nothingChanged.
        store->receive(Feature::cleanupFailed(**failure), [this](auto& s) {
            s.isCleanupInProgress = false;
            s.cleanupFailureMessage = **failure;
        });
        // Closing the failed sheet through its binding does not quit.
        store->send(Feature::bindCompletionPresented(false), [](auto& s) { s.isCompletionPresented = false; });
        // Message and kind are cleared by this second action and not by the closing, so the sheet
        // keeps its text while it goes away.
        store->send(Feature::view(VA::cleanupFailureDismissed), [](auto& s) {
            s.cleanupFailureMessage.reset();
            s.completionKind.reset();
        });
        store->finish();
        EXPECT_EQ(store->state(), start);
        // Neither a reveal nor a terminate follows a failed removal, whichever kind was asked for.
        EXPECT_EQ(*journal, Strings{"fullCleanup"});
    }
}

// A failure after the program stopped its own work: the sheet cannot be
// closed back to a page that looks normal; only quitting is left.
TEST_F(MaintenanceFeatureTest, AFailurePastThePointOfNoReturnLeavesOnlyQuitting) {
    *failure = "Voxlet needs a restart.";
    *failureStage = MaintenanceCleanupError::Stage::writersStopped;
    // The client made here throws with the stage writersStopped, which the feature turns into the
    // true in the action received below.
    auto store = makeStore();
    store->send(Feature::view(VA::factoryResetConfirmed), [](auto& s) {
        s.completionKind = Kind::factoryReset;
        s.isCompletionPresented = true;
        s.isCleanupInProgress = true;
    });
    store->receive(Feature::cleanupFailed("Voxlet needs a restart.", true), [](auto& s) {
        s.isCleanupInProgress = false;
        s.cleanupFailureMessage = "Voxlet needs a restart.";
        s.isRestartNeeded = true;
    });
    // No closure is given, so no change is expected: with isRestartNeeded set, dismissing keeps
    // the message and the sheet.
    store->send(Feature::view(VA::cleanupFailureDismissed));
    store->send(Feature::view(VA::quitTapped));
    store->finish();
    // The one terminate comes from the quit button; the ignored dismissal added nothing.
    EXPECT_EQ(*journal, (Strings{"fullCleanup", "terminate"}));
}

// One state of the sheet together with the value its binding sends, and whether that has to quit
// the program.
struct CloseCase {
    std::string name;
    std::optional<Kind> kind;
    std::optional<std::string> failureMessage;
    // The value sent through the binding: false closes the sheet, true opens it.
    bool presented;
    bool terminates;
};

// Quitting needs three things at once: the binding sends false, a kind is set and the removal is
// complete. The cases that stay open to the user each break one of them.
TEST_F(MaintenanceFeatureTest, ClosingTheSheetQuitsOnlyAfterACompletedRemoval) {
    const std::vector<CloseCase> cases = {
        {"completed factory reset", Kind::factoryReset, std::nullopt, false, true},
        {"completed uninstall", Kind::uninstall, std::nullopt, false, true},
        {"failed", Kind::factoryReset, std::string("stopped"), false, false},
        {"no kind", std::nullopt, std::nullopt, false, false},
        {"opened, not closed", Kind::factoryReset, std::nullopt, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        journal->clear();
        Feature::State start;
        // Starts from the opposite value so that the send is a real change: a closing case starts
        // with true, the opening case with false.
        start.isCompletionPresented = !c.presented;
        start.completionKind = c.kind;
        start.cleanupFailureMessage = c.failureMessage;
        // Derived from the case. A completed uninstall has a kind and no message and gives true;
        // the failed case has a kind but the message "stopped" and gives false; the case without a
        // kind gives false.
        start.isCleanupComplete = c.kind.has_value() && !c.failureMessage;
        auto store = makeStore(start);
        store->send(Feature::bindCompletionPresented(c.presented), [&](auto& s) { s.isCompletionPresented = c.presented; });
        store->finish();
        EXPECT_EQ(*journal, c.terminates ? Strings{"terminate"} : Strings{});
    }
}

// A button, the change it makes to the state and the calls it causes. A button that opens a
// confirmation has a change and no calls; one that acts at once has it the other way round.
struct TapCase {
    VA action;
    // Left empty for a button that must not change the state.
    std::function<void(Feature::State&)> change;
    Strings calls;
};

// The buttons that erase or reset something have an empty call list here, because nothing may run
// before the user confirms.
TEST_F(MaintenanceFeatureTest, EachButtonOpensItsConfirmationOrCallsItsOperationOnce) {
    const std::vector<TapCase> cases = {
        {VA::resetSettingsTapped, [](auto& s) { s.isResetSettingsConfirmationPresented = true; }, {}},
        {VA::factoryResetTapped, [](auto& s) { s.isResetConfirmationPresented = true; }, {}},
        {VA::uninstallTapped, [](auto& s) { s.isUninstallConfirmationPresented = true; }, {}},
        {VA::openLogFolderTapped, {}, {"openLogFolder"}},
        {VA::revealAppInFinderTapped, {}, {"revealApplicationInFinder"}},
        {VA::openSupportPageTapped, {}, {"openSupportPage"}},
        {VA::quitTapped, {}, {"terminate"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describeValue(c.action));
        journal->clear();
        // A new store for each case, so a confirmation opened by one button is not still open for
        // the next.
        auto store = makeStore();
        store->send(Feature::view(c.action), c.change);
        store->finish();
        EXPECT_EQ(*journal, c.calls);
    }
}

// Unlike the two removals, a settings reset has no progress or completion sheet: closing its
// confirmation is the whole change of the state.
TEST_F(MaintenanceFeatureTest, AConfirmedSettingsResetCallsTheResetOnceAndPresentsNothing) {
    Feature::State start;
    start.isResetSettingsConfirmationPresented = true;
    auto store = makeStore(start);
    store->send(Feature::view(VA::resetSettingsConfirmed),
                [](auto& s) { s.isResetSettingsConfirmationPresented = false; });
    store->finish();
    EXPECT_EQ(*journal, Strings{"resetSettings"});
}

// The three flags start set and are cleared one at a time, so a binding that also cleared another
// flag would differ from the state expected at that step.
TEST_F(MaintenanceFeatureTest, CancellingAConfirmationOnlyClearsItsFlag) {
    Feature::State start;
    start.isResetConfirmationPresented = true;
    start.isResetSettingsConfirmationPresented = true;
    start.isUninstallConfirmationPresented = true;
    auto store = makeStore(start);
    store->send(Feature::bindResetConfirmation(false), [](auto& s) { s.isResetConfirmationPresented = false; });
    store->send(Feature::bindResetSettingsConfirmation(false),
                [](auto& s) { s.isResetSettingsConfirmationPresented = false; });
    store->send(Feature::bindUninstallConfirmation(false),
                [](auto& s) { s.isUninstallConfirmationPresented = false; });
    store->finish();
    // Cancelling must not reach a client; an entry here would mean that a refused question was
    // carried out.
    EXPECT_EQ(*journal, Strings{});
}

TEST_F(MaintenanceFeatureTest, TheDebugSwitchWritesTheSettingAndTheInitialStateReadsItBack) {
    {
        // The store lives in its own block, so the checks that follow look at what was left in the
        // config and not at a running feature.
        auto store = makeStore();
        store->send(Feature::bindDebugLogging(true), [](auto& s) { s.isDebugLoggingEnabled = true; });
        store->finish();
    }
    EXPECT_TRUE(config->enableDebugLogging.get());
    // The value has to be in the settings store too, or it would be lost at the next start.
    EXPECT_TRUE(config->defaults().boolean("enableDebugLogging"));

    DependencyValues values(DependencyContext::test);
    values.set<SettingsClient>(SettingsClient::live(config));
    // State::initial() takes no arguments and finds its settings client through the current
    // values, so this scope has to stay open for the calls below.
    DependencyValues::Scope scope(values);
    EXPECT_TRUE(Feature::State::initial().isDebugLoggingEnabled);
    // Removing the stored value first matters: loading the settings again would otherwise bring
    // the true back.
    config->defaults().remove("enableDebugLogging");
    config->resetToDefaults(); // the settings as a start loads them from the store
    EXPECT_FALSE(Feature::State::initial().isDebugLoggingEnabled);
}

// The live client over a real manager whose support folder is the home
// folder: the sheet gets the refusal, never a completion.
TEST_F(MaintenanceFeatureTest, TheLiveRemovalOfARefusedFolderEndsInTheFailurePhase) {
    // The variable has to be set, since an empty support folder would test something other than
    // the refusal of the home folder.
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    config->setAppSupportDir(home);
    config->setTemporaryDirectory(folder / "tmp");
    MaintenanceManager::Hooks hooks;
    // Waits in the manager end at once, so the test takes no real time for them.
    hooks.clock = std::make_shared<concurrency::ImmediateClock>();
    // Reaching the shutdown would mean that the clean-up went past its check of the folder.
    hooks.shutdownLogger = [] { ADD_FAILURE() << "the logger was shut down for a refused folder"; };
    RecordedLog log;
    auto manager = std::make_shared<MaintenanceManager>(config, log.client(), nullptr, hooks);
    // Passes the live client in place of the recording one, so the error the feature handles is
    // the one the manager really throws.
    auto store = makeStore({}, MaintenanceClient::live(manager));
    // The settings file is written on the I/O executor before the verdict.
    store->receiveTimeout = std::chrono::seconds(10);
    store->send(Feature::view(VA::factoryResetConfirmed), [](auto& s) {
        s.completionKind = Kind::factoryReset;
        s.isCompletionPresented = true;
        s.isCleanupInProgress = true;
    });
    // The sheet has the user's sentence; the log has the path.
    const std::string expected = "Nothing was erased or reset: this folder does not look like Voxlet\u2019s own data "
                                 "folder.";
    store->receive(Feature::cleanupFailed(expected), [&](auto& s) {
        s.isCleanupInProgress = false;
        s.cleanupFailureMessage = expected;
    });
    store->finish();
    // The folder named as support folder is this run's home, which has to survive the refused
    // reset.
    EXPECT_TRUE(fs::exists(home));
    EXPECT_TRUE(log.contains(std::string("ERROR Maintenance: Cleanup aborted: appSupportDir path looks suspicious: ") +
                             home));
}

} // namespace
} // namespace voxlet::app::test
