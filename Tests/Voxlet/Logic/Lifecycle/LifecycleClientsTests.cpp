#include "ClientTestSupport.hpp"

#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"
#include "Voxlet/Logic/Dependencies/LaunchArgumentsClient.hpp"
#include "Voxlet/Logic/Lifecycle/AppShortcutClient.hpp"
#include "Voxlet/Logic/Lifecycle/LaunchAtLoginClient.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Platform/ProcessInfo.hpp"

#include "Support/FaultRecorder.hpp"

#include "Concurrency/MainActor.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

using concurrency::MainActor;

template <class Event>
bool endsAtOnce(concurrency::ManualExecutor& main, concurrency::AsyncStream<Event> stream) {
    auto next = [&stream]() -> concurrency::Task<std::optional<Event>> { co_return co_await stream.next(); };
    return !run(main, next()).has_value();
}

TEST(LaunchArguments, MatchesTheSetupFlagsHoweverTheyAreSpelled) {
    struct Case {
        std::vector<std::string> arguments;
        bool tests;
        LaunchArguments expected;
    };
    const Case cases[] = {
        {{"voxlet", "--Skip_Setup"}, false, {true, false, true}},
        {{"voxlet", "skip"}, false, {true, false, false}},
        {{"voxlet", "-ForceSetup"}, true, {true, true, false}},
        {{"voxlet", "force_setup", "--skip-setup"}, false, {true, true, true}},
        {{"voxlet"}, true, {false, false, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(LaunchArguments::parse(c.arguments, c.tests), c.expected);
    EXPECT_EQ(testValue<LaunchArgumentsClient>().current(), LaunchArguments{});
}

TEST(SessionClients, TheLiveShortcutClientInstallsOnTheMainActorAndReturnsAtOnce) {
    auto main = MainActor::installManual();
    std::vector<AppShortcutEvent> published;
    int installs = 0;
    auto client = AppShortcutClient::makeLive(
        [] { return testValue<AppShortcutClient>().events(); },
        [&](AppShortcutEvent event) { published.push_back(event); },
        [&](std::function<void(AppShortcutEvent)> publish) {
            ++installs;
            publish(AppShortcutEvent::listen);
        });
    client.registerShortcuts();
    EXPECT_EQ(installs, 0);
    main->runUntilIdle();
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(published, std::vector<AppShortcutEvent>{AppShortcutEvent::listen});
}

TEST(LifecycleClients, AnUnsetOperationReportsItsNameAndAnswersTheFallback) {
    auto main = MainActor::installManual();
    voxlet::testing::FaultRecorder faults;
    // What the program's container hands out before the shell binds the live values.
    DependencyValues live(DependencyContext::live);
    expectEachReportsItself(faults, {
        {"Unimplemented: 'AppDelegateEventsClient.events'",
         [&] { EXPECT_TRUE(endsAtOnce(*main, live.get<AppDelegateEventsClient>().events())); }},
        {"Unimplemented: 'AppShortcutClient.events'",
         [&] { EXPECT_TRUE(endsAtOnce(*main, live.get<AppShortcutClient>().events())); }},
        {"Unimplemented: 'AppShortcutClient.registerShortcuts'",
         [&] { live.get<AppShortcutClient>().registerShortcuts(); }},
        {"Unimplemented: 'AppServicesClient.events'",
         [&] { EXPECT_TRUE(endsAtOnce(*main, live.get<AppServicesClient>().events())); }},
        {"Unimplemented: 'LaunchAtLoginClient.setEnabled'",
         [&] { run(*main, live.get<LaunchAtLoginClient>().setEnabled(true)); }},
    });

    // The launch arguments' live value, as the composition root binds it with
    // the process entry's answer; under tests every client answers its test
    // value without a report.
    EXPECT_EQ(LaunchArgumentsClient::live(Constants::App::isRunningTests()).current(),
              LaunchArguments::parse(ProcessInfo::arguments(), Constants::App::isRunningTests()));
    DependencyValues tests(DependencyContext::test);
    EXPECT_TRUE(endsAtOnce(*main, tests.get<AppDelegateEventsClient>().events()));
    EXPECT_TRUE(endsAtOnce(*main, tests.get<AppShortcutClient>().events()));
    tests.get<AppShortcutClient>().registerShortcuts();
    EXPECT_TRUE(endsAtOnce(*main, tests.get<AppServicesClient>().events()));
    run(*main, tests.get<LaunchAtLoginClient>().setEnabled(true));
    tests.get<VLogClient>().info("dropped");
    EXPECT_EQ(tests.get<LaunchArgumentsClient>().current(), LaunchArguments{});
    EXPECT_EQ(faults.take(), std::vector<std::string>{});
}

TEST(SettingsClient, EachTestContainerHasItsOwnMockModeSettingsOnAPrivateSuite) {
    auto main = MainActor::installManual();
    const auto a = SettingsClient::testConfig();
    const auto b = SettingsClient::testConfig();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_TRUE(a->isMockModeEnabled.get());
    ASSERT_TRUE(a->suiteName().has_value());
    EXPECT_EQ(a->suiteName()->rfind("voxlet.tests.config.", 0), 0u) << *a->suiteName();
    EXPECT_EQ(a->suiteName()->size(), std::string("voxlet.tests.config.").size() + 36);
    EXPECT_NE(a->suiteName(), b->suiteName());

    // Each container's client is its own: a write through one is not seen
    // by another, and the same container keeps its client.
    DependencyValues first(DependencyContext::test);
    DependencyValues second(DependencyContext::test);
    first.get<SettingsClient>().write(SettingsChange::of(&SettingsSnapshot::playSpeed, 1.7));
    EXPECT_EQ(first.get<SettingsClient>().snapshot().playSpeed, 1.7);
    EXPECT_NE(second.get<SettingsClient>().snapshot().playSpeed, 1.7);
}

} // namespace
} // namespace voxlet::app::test
