#include "ClientTestSupport.hpp"
#include "FakeApplicationWindows.hpp"

#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Dependencies/AppLifecycleClient.hpp"
#include "Voxlet/Logic/Dependencies/MaintenanceClient.hpp"
#include "Voxlet/Logic/Dependencies/SetupWindowClient.hpp"
#include "Voxlet/Logic/Dependencies/UpdatesClient.hpp"
#include "Voxlet/Logic/Lifecycle/ActivationPolicyResolver.hpp"
#include "Voxlet/Logic/Lifecycle/AppLifecycleManager.hpp"

#include "Support/FaultRecorder.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/TestClock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

using namespace std::chrono_literals;
using concurrency::AsyncStream;
using concurrency::MainActor;
using Event = ActivationPolicyReevaluateEvent;
using Strings = std::vector<std::string>;
using Windows = std::vector<ActivationPolicyWindowSnapshot>;

// Whether a stream has already ended (it answers nothing at once).
bool endsAtOnce(concurrency::ManualExecutor& main, AsyncStream<Event> stream) {
    auto next = [&stream]() -> concurrency::Task<std::optional<Event>> { co_return co_await stream.next(); };
    return !run(main, next()).has_value();
}

class AppLifecycleManagerTest : public ::testing::Test {
protected:
    std::shared_ptr<AppLifecycleManager> makeManager(bool isRunningTests = true, bool isUITest = false) {
        return std::make_shared<AppLifecycleManager>(
            log.client(), windows,
            AppLifecycleManager::RunDetection{[isRunningTests] { return isRunningTests; },
                                              [isUITest] { return isUITest; }});
    }

    // Counts elements of `stream` by a reader that stays, so yields after it
    // started are seen.
    struct Reader {
        std::shared_ptr<int> elements = std::make_shared<int>(0);
        std::shared_ptr<bool> ended = std::make_shared<bool>(false);
        concurrency::TaskHandle<void> handle;
    };
    Reader read(AsyncStream<Event> stream) {
        Reader reader;
        auto elements = reader.elements;
        auto ended = reader.ended;
        auto body = [stream = std::move(stream), elements, ended]() mutable -> concurrency::Task<void> {
            while (auto element = co_await stream.next()) ++*elements;
            *ended = true;
        };
        reader.handle = concurrency::spawn(MainActor::executor(), std::move(body));
        main->runUntilIdle();
        return reader;
    }

    void TearDown() override {
        for (auto& reader : readers) reader.handle.cancel();
        main->runUntilIdle();
    }

    std::shared_ptr<concurrency::ManualExecutor> main = MainActor::installManual();
    voxlet::testing::FailOnFaults failOnFaults;
    std::shared_ptr<FakeApplicationWindows> windows = std::make_shared<FakeApplicationWindows>();
    RecordedLog log;
    std::vector<Reader> readers;
};

TEST_F(AppLifecycleManagerTest, ARequestBeforeTheStreamHasRegisteredIsDropped) {
    auto manager = makeManager();
    auto stream = manager->activationPolicyReevaluateEvents();
    // Registration is a main-actor job of its own: not done yet.
    manager->updateActivationPolicy();
    EXPECT_FALSE(manager->hasReevaluateSubscription());
    readers.push_back(read(std::move(stream)));
    EXPECT_TRUE(manager->hasReevaluateSubscription());
    EXPECT_EQ(*readers[0].elements, 0);
    manager->updateActivationPolicy();
    main->runUntilIdle();
    EXPECT_EQ(*readers[0].elements, 1);
}

TEST_F(AppLifecycleManagerTest, ASecondSubscriptionFinishesTheFirstAndTheFirstsLateEndLeavesTheSecond) {
    auto manager = makeManager();
    readers.push_back(read(manager->activationPolicyReevaluateEvents()));
    readers.push_back(read(manager->activationPolicyReevaluateEvents()));
    EXPECT_TRUE(*readers[0].ended);
    EXPECT_FALSE(*readers[1].ended);
    // The first stream's termination handler ran after the second
    // registered: the second stays registered and receives.
    EXPECT_TRUE(manager->hasReevaluateSubscription());
    manager->updateActivationPolicy();
    main->runUntilIdle();
    EXPECT_EQ(*readers[0].elements, 0);
    EXPECT_EQ(*readers[1].elements, 1);

    // The current stream's own end clears the registration.
    readers[1].handle.cancel();
    main->runUntilIdle();
    EXPECT_FALSE(manager->hasReevaluateSubscription());
    manager->updateActivationPolicy();
    main->runUntilIdle();
}

TEST_F(AppLifecycleManagerTest, EachWindowChangeYieldsOneElementOneHopLater) {
    auto manager = makeManager();
    readers.push_back(read(manager->activationPolicyReevaluateEvents()));
    manager->startObservingWindows();
    ASSERT_EQ(windows->observers.size(), 1u);
    windows->fire();
    EXPECT_EQ(*readers[0].elements, 0);
    main->runUntilIdle();
    EXPECT_EQ(*readers[0].elements, 1);
    windows->fire();
    windows->fire();
    main->runUntilIdle();
    EXPECT_EQ(*readers[0].elements, 3);
    // A change after the manager is gone is dropped.
    manager.reset();
    windows->fire();
    main->runUntilIdle();
    EXPECT_EQ(*readers[0].elements, 3);
}

TEST_F(AppLifecycleManagerTest, ApplyingAPolicyLogsSwitchesAndActivatesByTheTestRunKind) {
    struct Row {
        const char* name;
        int current;
        AppActivationPolicy desired;
        bool isRunningTests;
        bool isUITest;
        Strings lines;
        int policyAfter;
        int activations;
    };
    const std::vector<Row> rows{
        {"already in force", 1, AppActivationPolicy::accessory, false, false,
         {"DEBUG AppLifecycleManager: applyActivationPolicy. Current: 1, Desired: 1"}, 1, 0},
        {"regular outside tests", 1, AppActivationPolicy::regular, false, false,
         {"DEBUG AppLifecycleManager: applyActivationPolicy. Current: 1, Desired: 0",
          "DEBUG AppLifecycleManager: Switching activation policy to .regular",
          "DEBUG AppLifecycleManager: Activating app..."},
         0, 1},
        {"regular under unit tests", 1, AppActivationPolicy::regular, true, false,
         {"DEBUG AppLifecycleManager: applyActivationPolicy. Current: 1, Desired: 0",
          "DEBUG AppLifecycleManager: Switching activation policy to .regular"},
         0, 0},
        {"regular under UI tests", 1, AppActivationPolicy::regular, true, true,
         {"DEBUG AppLifecycleManager: applyActivationPolicy. Current: 1, Desired: 0",
          "DEBUG AppLifecycleManager: Switching activation policy to .regular",
          "DEBUG AppLifecycleManager: Activating app..."},
         0, 1},
        {"accessory", 0, AppActivationPolicy::accessory, false, false,
         {"DEBUG AppLifecycleManager: applyActivationPolicy. Current: 0, Desired: 1",
          "DEBUG AppLifecycleManager: Switching activation policy to .accessory"},
         1, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        windows = std::make_shared<FakeApplicationWindows>();
        windows->policy = row.current;
        log.lines->clear();
        auto manager = makeManager(row.isRunningTests, row.isUITest);
        manager->applyActivationPolicy(row.desired);
        EXPECT_EQ(*log.lines, row.lines);
        EXPECT_EQ(windows->policy, row.policyAfter);
        EXPECT_EQ(windows->activations, row.activations);
    }
}

TEST_F(AppLifecycleManagerTest, WithoutAnApplicationTheListIsEmptyAndNothingIsApplied) {
    auto manager = std::make_shared<AppLifecycleManager>(
        log.client(), nullptr, AppLifecycleManager::RunDetection::live(/*isRunningTests=*/true));
    EXPECT_EQ(manager->visibleWindowSnapshots(), Windows{});
    manager->applyActivationPolicy(AppActivationPolicy::regular);
    manager->startObservingWindows();
    manager->requestTermination();
    EXPECT_EQ(*log.lines, Strings{});
}

TEST_F(AppLifecycleManagerTest, TheLiveClientMovesEveryCallOntoTheMainActor) {
    windows->windows = {{"Settings", "settings_window", "", false, true}};
    auto manager = makeManager(false, false);
    auto client = AppLifecycleClient::live(manager);
    readers.push_back(read(client.activationPolicyReevaluateEvents()));

    client.updateActivationPolicy();
    client.startObservingWindows();
    EXPECT_EQ(*readers[0].elements, 0);
    EXPECT_TRUE(windows->observers.empty());
    main->runUntilIdle();
    EXPECT_EQ(*readers[0].elements, 1);
    EXPECT_EQ(windows->observers.size(), 1u);

    EXPECT_EQ(run(*main, client.visibleWindowSnapshots()), windows->windows);
    run(*main, client.applyActivationPolicy(AppActivationPolicy::regular));
    EXPECT_EQ(windows->policy, 0);
    EXPECT_EQ(windows->activations, 1);
}

TEST_F(AppLifecycleManagerTest, TerminateAsksForNormalTerminationThenExitsWithZeroAfterFourTenthsOfASecond) {
    auto clock = std::make_shared<concurrency::TestClock>();
    std::vector<int> exits;
    auto client = AppLifecycleClient::live(makeManager(), clock, [&](int status) { exits.push_back(status); });
    client.terminate();
    EXPECT_EQ(windows->terminations, 0);
    main->runUntilIdle();
    EXPECT_EQ(windows->terminations, 1);
    clock->advance(399ms);
    EXPECT_EQ(exits, std::vector<int>{});
    clock->advance(1ms);
    EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(AppLifecycleManagerTest, TheTestValueDoesNothingAndTheUnsetValueReportsEachOperation) {
    DependencyValues tests(DependencyContext::test);
    auto quiet = tests.get<AppLifecycleClient>();
    quiet.terminate();
    quiet.updateActivationPolicy();
    quiet.startObservingWindows();
    EXPECT_EQ(run(*main, quiet.visibleWindowSnapshots()), Windows{});
    run(*main, quiet.applyActivationPolicy(AppActivationPolicy::regular));
    EXPECT_TRUE(endsAtOnce(*main, quiet.activationPolicyReevaluateEvents()));
    run(*main, tests.get<MaintenanceClient>().cleanupClipboardSnapshots());
    tests.get<UpdatesClient>().startIfNeeded();
    tests.get<UpdatesClient>().checkForUpdates();
}

TEST(NeighbouringClients, AnUnsetOperationReportsItsName) {
    auto main = MainActor::installManual();
    voxlet::testing::FaultRecorder faults;
    DependencyValues live(DependencyContext::live);
    auto lifecycle = live.get<AppLifecycleClient>();
    DependencyValues tests(DependencyContext::test);
    expectEachReportsItself(faults, {
        {"Unimplemented: 'AppLifecycleClient.terminate'", [&] { lifecycle.terminate(); }},
        {"Unimplemented: 'AppLifecycleClient.updateActivationPolicy'", [&] { lifecycle.updateActivationPolicy(); }},
        {"Unimplemented: 'AppLifecycleClient.startObservingWindows'", [&] { lifecycle.startObservingWindows(); }},
        {"Unimplemented: 'AppLifecycleClient.visibleWindowSnapshots'",
         [&] { EXPECT_EQ(run(*main, lifecycle.visibleWindowSnapshots()), Windows{}); }},
        {"Unimplemented: 'AppLifecycleClient.applyActivationPolicy'",
         [&] { run(*main, lifecycle.applyActivationPolicy(AppActivationPolicy::regular)); }},
        {"Unimplemented: 'AppLifecycleClient.activationPolicyReevaluateEvents'",
         [&] { EXPECT_TRUE(endsAtOnce(*main, lifecycle.activationPolicyReevaluateEvents())); }},
        {"Unimplemented: 'MaintenanceClient.cleanupClipboardSnapshots'",
         [&] { run(*main, live.get<MaintenanceClient>().cleanupClipboardSnapshots()); }},
        {"Unimplemented: 'UpdatesClient.startIfNeeded'", [&] { live.get<UpdatesClient>().startIfNeeded(); }},
        {"Unimplemented: 'UpdatesClient.checkForUpdates'", [&] { live.get<UpdatesClient>().checkForUpdates(); }},
        // The setup window's client has no quiet test value: a test that
        // opens or closes the window sets its own.
        {"Unimplemented: 'SetupWindowClient.show'", [&] { tests.get<SetupWindowClient>().show(); }},
        {"Unimplemented: 'SetupWindowClient.close'", [&] { live.get<SetupWindowClient>().close(); }},
        {"Unimplemented: 'SetupWindowClient.fitToContent'", [&] { live.get<SetupWindowClient>().fitToContent(); }},
    });
}

TEST(ActivationPolicyResolver, OnlyAVisibleNonPanelWindowOfTheProgramsOwnCounts) {
    struct Row {
        ActivationPolicyWindowSnapshot window;
        bool regular;
    };
    const std::vector<Row> rows{
        {{"Settings", "settings_window", "", false, true}, true},
        {{"Settings", "settings_window", "", false, false}, false}, // hidden
        {{"Settings", "settings_window", "", true, true}, false},   // a panel
        {{"", "recording_overlay", "hud_view", true, true}, false}, // the HUD
        {{"General", "", "", false, true}, true},                   // a settings tab's title
        {{"general", "", "", false, true}, false},                  // titles compare as written
        {{"About", "", "", false, true}, false},
        {{"About the weather", "", "", false, true}, false},
        {{"About Voxlet", "", "", false, true}, true},
        {{"About", "about_window", "", false, true}, true},
        {{"About", "", "ABOUT_Window", false, true}, true},
        {{"", "setup_window", "", false, true}, true},
        {{"Welcome to Voxlet", "", "setup_window", false, true}, true},
        {{"Voxlet Setup", "", "", false, true}, true},
        {{"my settings", "", "", false, true}, false}, // "Settings" as written only
        {{"Editor", "MySettingsPane", "", false, true}, true},
        {{"Editor", "editor", "", false, true}, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ActivationPolicyResolver::hasRegularWindow({row.window}), row.regular)
            << describe(row.window);
    }
    EXPECT_FALSE(ActivationPolicyResolver::hasRegularWindow({}));
    // The first qualifying window decides, wherever it is in the list.
    EXPECT_TRUE(ActivationPolicyResolver::hasRegularWindow(
        {{"Settings", "settings_window", "", true, true}, {"Editor", "", "", false, true}, {"Help", "", "", false, true}}));
    // Other tab titles replace the defaults.
    EXPECT_TRUE(ActivationPolicyResolver::hasRegularWindow({{"Extras", "", "", false, true}}, {"Extras"}));
    EXPECT_FALSE(ActivationPolicyResolver::hasRegularWindow({{"General", "", "", false, true}}, {"Extras"}));
    EXPECT_EQ(ActivationPolicyResolver::defaultSettingsTabTitles(),
              (Strings{"General", "Permissions", "Audio", "Models", "Voices", "History", "Updates", "Maintenance",
                       "Help"}));
}

} // namespace
} // namespace voxlet::app::test
