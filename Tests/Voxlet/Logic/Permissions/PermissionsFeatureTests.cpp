/*
 * Drives the permissions page through a test store with fake permissions and a test clock. Opening
 * the page reads both permissions at once and then every two seconds until it is left, while the
 * buttons start operations that outlive the page. The tests alternate between advancing the clock,
 * running the manual main executor and receiving the refreshed action that should result.
 */
#include "../Setup/SetupFakes.hpp"

#include "Voxlet/Logic/Composable/ContinuousClockKey.hpp"
#include "Voxlet/Logic/Composable/TestStore.hpp"
#include "Voxlet/Logic/Permissions/PermissionsFeature.hpp"

#include "Support/FaultRecorder.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/TestClock.hpp"

#include <gtest/gtest.h>

namespace voxlet::app::test {
namespace {

using namespace std::chrono_literals;
using Feature = PermissionsFeature;
using Store = TestStore<Feature::State, Feature::Action>;
using Mic = SetupMicrophonePermission;
using V = Feature::View;

// Member order matters: the manual main executor is installed first, and the journal must exist
// before the fake permissions that are built with it.
class PermissionsFeatureTest : public ::testing::Test {
protected:
    // Stores made in one test share the same fakes and clock, so what one of them leaves there is
    // visible to the next.
    std::unique_ptr<Store> makeStore() {
        return std::make_unique<Store>(Feature::State{}, reducer(Feature{}), [this](DependencyValues& values) {
            values.set<PermissionClient>(permissions.client());
            values.set<ContinuousClockKey>(clock);
        });
    }

    std::shared_ptr<concurrency::ManualExecutor> main = concurrency::MainActor::installManual();
    voxlet::testing::FailOnFaults failOnFaults;
    Journal journal = std::make_shared<std::vector<std::string>>();
    FakePermissions permissions{journal};
    std::shared_ptr<concurrency::TestClock> clock = std::make_shared<concurrency::TestClock>();
};

TEST_F(PermissionsFeatureTest, OpeningFillsThePageAtOnceThenEveryTwoSecondsUntilLeft) {
    permissions.values->microphone = Mic::denied;
    auto store = makeStore();
    store->send(Feature::view(V::OnAppear{}));
    // Arrives before any clock advance: the first reading does not wait for the two-second period.
    store->receive(Feature::refreshed(Mic::denied, false), [](auto& s) { s.microphonePermission = Mic::denied; });

    permissions.values->trusted = true;
    clock->advance(2s);
    // Advancing the clock makes the sleeper due; the loop's work on the main actor then still
    // needs the manual executor to run.
    main->runUntilIdle();
    store->receive(Feature::refreshed(Mic::denied, true), [](auto& s) { s.isAccessibilityTrusted = true; });
    clock->advance(2s);
    main->runUntilIdle();
    // Nothing changed since the last reading, yet the refresh is still sent, with no state change
    // expected.
    store->receive(Feature::refreshed(Mic::denied, true));

    store->send(Feature::view(V::OnDisappear{}));
    clock->advance(10s);
    main->runUntilIdle();
    // Five periods have passed since the page was left; no sleeper means the loop ended rather
    // than waiting on.
    EXPECT_EQ(clock->sleeperCount(), 0u);
    store->finish();
}

TEST_F(PermissionsFeatureTest, OpeningTwiceRunsOneLoop) {
    auto store = makeStore();
    store->send(Feature::view(V::OnAppear{}));
    store->receive(Feature::refreshed(Mic::notDetermined, false));
    store->send(Feature::view(V::OnDisappear{}));
    store->send(Feature::view(V::OnAppear{}));
    store->receive(Feature::refreshed(Mic::notDetermined, false));
    // Opened again without leaving in between. It reads at once, but must replace the running loop
    // instead of adding a second one.
    store->send(Feature::view(V::OnAppear{}));
    store->receive(Feature::refreshed(Mic::notDetermined, false));
    EXPECT_EQ(clock->sleeperCount(), 1u);
    const int before = permissions.values->readings;
    clock->advance(2s);
    main->runUntilIdle();
    store->receive(Feature::refreshed(Mic::notDetermined, false));
    // Exactly one more reading for one period; two loops would have read twice.
    EXPECT_EQ(permissions.values->readings, before + 1);
    store->send(Feature::view(V::OnDisappear{}));
    store->finish();
}

// The buttons call their operation and refresh at once, even after the page
// was left; the page itself never prompts.
TEST_F(PermissionsFeatureTest, AButtonsRefreshArrivesEvenAfterThePageIsLeft) {
    // The second value is the name the fake writes to the journal for that operation.
    const std::vector<std::pair<Feature::Action, std::string>> cases{
        {Feature::view(V::GrantMicrophoneTapped{}), "requestMicrophone"},
        {Feature::view(V::OpenMicrophoneSettingsTapped{}), "openMicrophoneSettings"},
        {Feature::view(V::OpenAccessibilitySettingsTapped{}), "openAccessibilitySettings"},
    };
    for (const auto& [action, operation] : cases) {
        journal->clear();
        permissions.values->microphone = Mic::notDetermined;
        // A clock of its own for the fake's delay, so the operation is still under way when the
        // page is left.
        auto slow = std::make_shared<concurrency::TestClock>();
        permissions.values->delay = slow;
        auto store = makeStore();
        store->send(action);
        store->send(Feature::view(V::OnDisappear{}));
        slow->advance(1s);
        main->runUntilIdle();
        // Only the microphone request changes the permission, from notDetermined to authorized;
        // opening a settings page leaves it as it was.
        const Mic expected = operation == "requestMicrophone" ? Mic::authorized : Mic::notDetermined;
        store->receive(Feature::refreshed(expected, false), [&](auto& s) { s.microphonePermission = expected; });
        store->finish();
        // An exact comparison, so an extra prompt would fail here.
        EXPECT_EQ(*journal, std::vector<std::string>{operation});
        permissions.values->delay = nullptr;
    }
}

} // namespace
} // namespace voxlet::app::test
