/*
 * Drives the setup reducer through a TestStore: a test sends an action with the state change it
 * expects, then receives the actions that effects send back. Effects reach the fakes, which share
 * one journal, so the tests can check both which operations ran and in what order. Time moves only
 * when a test advances a TestClock, and queued main-actor work is run with main->runUntilIdle(). A
 * test that sends OnAppear starts stream and polling loops, and sends OnDisappear before finish()
 * to end them.
 */
#include "SetupFakes.hpp"

#include "Voxlet/Logic/Composable/ContinuousClockKey.hpp"
#include "Voxlet/Logic/Composable/TestStore.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"
#include "Voxlet/Logic/Setup/SetupFeature.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Models/ModelError.hpp"

#include "Support/FaultRecorder.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/TestClock.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

using namespace std::chrono_literals;
using Feature = SetupFeature;
using Store = TestStore<Feature::State, Feature::Action>;
using Mic = SetupMicrophonePermission;
using V = Feature::View;
using I = Feature::Internal;

// Builds the action that carries a fresh reading of both permissions; the tests use it both to
// send a reading and to name the one they expect to receive.
Feature::Action refreshed(Mic microphone, bool trusted) {
    return Feature::internal(I::PermissionsRefreshed{microphone, trusted});
}
Feature::Action stateChanged(ModelState state) { return Feature::internal(I::ModelStateChanged{std::move(state)}); }
Feature::Action progress(double fraction, std::string completed, std::string speed = {}) {
    return Feature::internal(I::DownloadProgressUpdated{DownloadProgressUpdate{fraction, std::move(completed), std::move(speed)}});
}

// The fakes, clock and config live in the fixture, not in the store, so several stores made in one
// test share them. Tests that loop over cases clear the journal themselves where they compare it.
class SetupFeatureTest : public ::testing::Test {
protected:
    // Wires a store to the fixture's fakes. With forceSetup false the launch arguments ask for
    // neither setup nor its gate, so appearing prepares no models.
    std::unique_ptr<Store> makeStore(Feature::State initial = {}, bool forceSetup = false) {
        auto store = std::make_unique<Store>(
            std::move(initial), reducer(Feature{}), [this, forceSetup](DependencyValues& values) {
                values.set<PermissionClient>(permissions.client());
                values.set<ModelManagerClient>(models.client());
                values.set<SetupWindowClient>(recordingWindow(journal));
                values.set<AppLifecycleClient>(recordingLifecycle(journal));
                values.set<AppUIClient>(recordingUI(journal));
                values.set<LaunchArgumentsClient>(launchArguments(forceSetup));
                values.set<ContinuousClockKey>(clock);
                values.set<SettingsClient>(SettingsClient::live(config));
            });
        return store;
    }

    // The button follows the permissions here, although the reducer ties it to the models alone.
    // readyState(Mic::authorized, false) therefore gives ready models with a hidden button, the
    // state needed to show that a start is refused.
    Feature::State readyState(Mic microphone, bool trusted) {
        Feature::State state;
        state.modelState = ModelState::ready();
        state.microphonePermission = microphone;
        state.isAccessibilityTrusted = trusted;
        state.showLaunchButton = microphone == Mic::authorized && trusted;
        return state;
    }

    // Members are initialised in declaration order, so the manual executor is installed before the
    // fakes and clock exist. The journal must likewise stay above permissions and models, which
    // copy its pointer when they are built.
    std::shared_ptr<concurrency::ManualExecutor> main = concurrency::MainActor::installManual();
    voxlet::testing::FailOnFaults failOnFaults;
    Journal journal = std::make_shared<std::vector<std::string>>();
    FakePermissions permissions{journal};
    FakeModels models{journal};
    std::shared_ptr<concurrency::TestClock> clock = std::make_shared<concurrency::TestClock>();
    std::shared_ptr<Config> config = SettingsClient::testConfig();
};

// The launch button: shown exactly when the models are ready, whatever the
// permissions read (a machine that cannot grant one can still finish setup).
TEST_F(SetupFeatureTest, TheLaunchButtonNeedsOnlyTheModels) {
    struct Case {
        ModelState model;
        Mic microphone;
        bool trusted;
        bool shown;
    };
    // The ready rows vary the permissions and still show the button; the other rows grant both
    // permissions and still hide it. Together they show that neither permission counts in either
    // direction.
    const std::vector<Case> cases{
        {ModelState::ready(), Mic::authorized, true, true},
        {ModelState::ready(), Mic::denied, true, true},
        {ModelState::ready(), Mic::notDetermined, true, true},
        {ModelState::ready(), Mic::authorized, false, true},
        {ModelState::ready(), Mic::notDetermined, false, true},
        {ModelState::downloading(0.5), Mic::authorized, true, false},
        {ModelState::initializing(), Mic::authorized, true, false},
        {ModelState::missing({"models/parakeet/vocab.txt"}), Mic::authorized, true, false},
        {ModelState::error(ModelError::networkError("cut")), Mic::authorized, true, false},
    };
    for (const auto& c : cases) {
        Feature::State initial;
        initial.microphonePermission = c.microphone;
        initial.isAccessibilityTrusted = c.trusted;
        auto store = makeStore(initial);
        store->send(stateChanged(c.model), [&](auto& s) {
            s.modelState = c.model;
            s.showLaunchButton = c.shown;
        });
        store->finish();
    }
}

TEST_F(SetupFeatureTest, AWithdrawnPermissionKeepsTheLaunchButtonAndBringsNothingToFront) {
    auto store = makeStore(readyState(Mic::authorized, true));
    // The expected change leaves showLaunchButton out on purpose: it starts true and has to stay
    // true although both permissions are gone.
    store->send(refreshed(Mic::denied, false), [](auto& s) {
        s.microphonePermission = Mic::denied;
        s.isAccessibilityTrusted = false;
    });
    store->finish();
    EXPECT_TRUE(journal->empty());
}

// Progress promotes initializing to downloading only once something flows.
TEST_F(SetupFeatureTest, ProgressPromotesTheStateOnlyOnceBytesAreCounted) {
    struct Case {
        ModelState before;
        double fraction;
        std::string completed;
        ModelState after;
    };
    // Either a fraction above zero or a non-empty completed text counts as flow: 0.0 with "1 MB"
    // gives downloading(0.0), and 0.25 with no text gives downloading(0.25). With neither, the
    // state stays initializing. Error, missing and ready hold even at 0.5 with "1 MB", so a late
    // progress update cannot hide them.
    const std::vector<Case> cases{
        {ModelState::initializing(), 0.0, "", ModelState::initializing()},
        {ModelState::initializing(), 0.0, "1 MB", ModelState::downloading(0.0)},
        {ModelState::initializing(), 0.25, "", ModelState::downloading(0.25)},
        {ModelState::downloading(0.2), 0.5, "", ModelState::downloading(0.5)},
        {ModelState::error(ModelError::networkError("cut")), 0.5, "1 MB", ModelState::error(ModelError::networkError("cut"))},
        {ModelState::missing({"a"}), 0.5, "1 MB", ModelState::missing({"a"})},
        {ModelState::ready(), 0.5, "1 MB", ModelState::ready()},
    };
    for (const auto& c : cases) {
        Feature::State initial;
        initial.modelState = c.before;
        auto store = makeStore(initial);
        store->send(progress(c.fraction, c.completed), [&](auto& s) {
            // The progress itself is stored in every case, also where the model state does not
            // move.
            s.downloadProgress = DownloadProgressUpdate{c.fraction, c.completed, ""};
            s.modelState = c.after;
        });
        store->finish();
    }
}

TEST_F(SetupFeatureTest, StartIsRefusedWhileTheButtonIsHiddenAndAfterSetupCompleted) {
    // Two separate guards are tried: first a hidden button with setup not yet completed, then a
    // visible button with setup already completed. Neither tap may change state, write the setting
    // or call a client that journals.
    auto hidden = makeStore(readyState(Mic::authorized, false));
    hidden->send(Feature::view(V::StartTapped{}));
    hidden->finish();

    auto done = readyState(Mic::authorized, true);
    done.didCompleteSetup = true;
    auto completed = makeStore(done);
    completed->send(Feature::view(V::StartTapped{}));
    completed->finish();
    EXPECT_FALSE(config->hasCompletedSetup.get());
    EXPECT_TRUE(journal->empty());
}

// The setting is written before the root hears of the start, so a quit in
// between keeps setup done.
TEST_F(SetupFeatureTest, StartWritesTheSettingBeforeTellingTheRootOnce) {
    std::vector<bool> settingWhenTold;
    auto feature = reducer(Feature{});
    // Wraps the real reducer and samples the setting when a delegate action arrives, before
    // passing the action on. Checking the setting only at the end would not show whether it was
    // written before or after the delegate was sent.
    Reducer<Feature::State, Feature::Action> watching = [&, feature](Feature::State& state,
                                                                     const Feature::Action& action) {
        if (std::holds_alternative<Feature::Delegate>(action)) settingWhenTold.push_back(config->hasCompletedSetup.get());
        return feature(state, action);
    };
    // Built by hand because makeStore always uses the plain reducer.
    Store store(readyState(Mic::authorized, true), watching, [this](DependencyValues& values) {
        values.set<SettingsClient>(SettingsClient::live(config));
        values.set<ModelManagerClient>(models.client());
        values.set<PermissionClient>(permissions.client());
        values.set<ContinuousClockKey>(clock);
    });
    store.send(Feature::view(V::StartTapped{}), [](auto& s) { s.didCompleteSetup = true; });
    store.receive(Feature::delegate(Feature::Delegate::SetupCompleted{}));
    // The second tap meets didCompleteSetup already true and sends no delegate, which is why
    // settingWhenTold must hold exactly one entry.
    store.send(Feature::view(V::StartTapped{}));
    store.finish();
    EXPECT_EQ(settingWhenTold, std::vector<bool>{true});
    EXPECT_TRUE(config->hasCompletedSetup.get());
}

TEST_F(SetupFeatureTest, QuitCancelsTheDownloadsBeforeClosingAndTerminating) {
    auto store = makeStore();
    store->send(Feature::view(V::QuitTapped{}));
    store->finish();
    // Comparing the whole journal fixes the order as well as the calls: downloads are cancelled
    // while the app is still running, and terminate comes last.
    EXPECT_EQ(*journal, (std::vector<std::string>{"cancelDownloads", "close", "terminate"}));
}

TEST_F(SetupFeatureTest, OnlyANewlyGrantedPermissionBringsTheWindowToFront) {
    auto store = makeStore();
    // Each step compares the new readings with those in the state. The first grants the microphone
    // (one entry), the repeat adds none, accessibility turning true adds the second, and
    // withdrawing both leaves the count at two.
    store->send(refreshed(Mic::authorized, false), [](auto& s) { s.microphonePermission = Mic::authorized; });
    EXPECT_EQ(*journal, std::vector<std::string>{"bringSetupToFront"});
    store->send(refreshed(Mic::authorized, false));
    EXPECT_EQ(journal->size(), 1u) << "the same readings again bring nothing to front";
    store->send(refreshed(Mic::authorized, true), [](auto& s) { s.isAccessibilityTrusted = true; });
    EXPECT_EQ(journal->size(), 2u);
    store->send(refreshed(Mic::denied, false), [](auto& s) {
        s.microphonePermission = Mic::denied;
        s.isAccessibilityTrusted = false;
    });
    EXPECT_EQ(journal->size(), 2u) << "a withdrawn permission brings nothing to front";
    store->finish();
}

// In a test run models are prepared only under the force-setup argument; a
// ready store reports ready either way; every appearance ends with one
// refresh of both permissions.
TEST_F(SetupFeatureTest, TheTestRunGateDecidesWhetherAppearingSynchronises) {
    for (const bool force : {false, true}) {
        for (const bool ready : {false, true}) {
            journal->clear();
            // The fake outlives each store, so its readiness and synchronisation count are set
            // anew for every combination. Of the four, only force true with ready false leads to a
            // synchronisation.
            models.streams->ready = ready;
            models.streams->synchronisations = 0;
            auto store = makeStore({}, force);
            store->send(Feature::view(V::OnAppear{}));
            // A ready store reports its state before the permission refresh arrives. The launch
            // button then shows although both permissions still read as not granted.
            if (ready) {
                store->receive(stateChanged(ModelState::ready()), [](auto& s) {
                    s.modelState = ModelState::ready();
                    s.showLaunchButton = true;
                });
            }
            store->receive(refreshed(Mic::notDetermined, false));
            EXPECT_EQ(models.streams->synchronisations, (!ready && force) ? 1 : 0) << "force " << force << " ready " << ready;
            store->send(Feature::view(V::OnDisappear{}));
            store->finish();
        }
    }
}

TEST_F(SetupFeatureTest, RetryAndEveryAppearanceStartASynchronisation) {
    auto store = makeStore({}, /*forceSetup*/ true);
    store->send(Feature::view(V::OnAppear{}));
    store->receive(refreshed(Mic::notDetermined, false));
    store->send(Feature::view(V::OnAppear{}));
    store->receive(refreshed(Mic::notDetermined, false));
    store->send(Feature::view(V::RetryTapped{}));
    // Two appearances and one retry make three. The retry is followed by no refresh, since it
    // concerns the models and not the permissions.
    EXPECT_EQ(models.streams->synchronisations, 3);
    store->send(Feature::view(V::OnDisappear{}));
    store->finish();
}

TEST_F(SetupFeatureTest, DisappearingThenAppearingLeavesOneLoopOfEach) {
    auto store = makeStore();
    store->send(Feature::view(V::OnAppear{}));
    store->receive(refreshed(Mic::notDetermined, false));
    store->send(Feature::view(V::OnDisappear{}));
    // Lets the cancelled loops unwind, so that the termination callbacks lower the live counts and
    // the poll gives up its sleep on the clock.
    main->runUntilIdle();
    EXPECT_EQ(models.streams->liveStatus, 0);
    EXPECT_EQ(models.streams->liveProgress, 0);
    EXPECT_EQ(clock->sleeperCount(), 0u);

    store->send(Feature::view(V::OnAppear{}));
    store->receive(refreshed(Mic::notDetermined, false));
    // Appears again without disappearing first. If the earlier loops were not replaced, the live
    // counts and the sleepers below would be 2 instead of 1.
    store->send(Feature::view(V::OnAppear{}));
    store->receive(refreshed(Mic::notDetermined, false));
    main->runUntilIdle();
    EXPECT_EQ(models.streams->liveStatus, 1);
    EXPECT_EQ(models.streams->liveProgress, 1);
    EXPECT_EQ(clock->sleeperCount(), 1u);

    // Appearing also takes a reading, so the count is noted here and only the increase over one
    // interval is compared.
    const int before = permissions.values->readings;
    clock->advance(2s);
    main->runUntilIdle();
    store->receive(refreshed(Mic::notDetermined, false));
    EXPECT_EQ(permissions.values->readings, before + 1) << "one polling loop reads once per interval";

    // The vector still holds the continuations of the ended streams; back() is the newest, the one
    // the running loop listens to.
    models.streams->status.back().yield(ModelState::downloading(0.1));
    main->runUntilIdle();
    store->receive(stateChanged(ModelState::downloading(0.1)), [](auto& s) { s.modelState = ModelState::downloading(0.1); });
    store->send(Feature::view(V::OnDisappear{}));
    store->finish();
}

// The poll reads every 2 s on the clock; a reading still under way when the
// poll is cancelled is dropped, the refresh of a button press still lands.
TEST_F(SetupFeatureTest, ThePollReadsEveryTwoSecondsAndAReadingAfterCancelIsDropped) {
    auto store = makeStore();
    store->send(Feature::view(V::OnAppear{}));
    store->receive(refreshed(Mic::notDetermined, false));

    // Changed after the first refresh, so only a poll can notice it. The clock then moves 1900 ms
    // and 100 ms, and the reading falls due when the two add up to 2 s.
    permissions.values->trusted = true;
    clock->advance(1900ms);
    main->runUntilIdle();
    clock->advance(100ms);
    main->runUntilIdle();
    store->receive(refreshed(Mic::notDetermined, true), [](auto& s) { s.isAccessibilityTrusted = true; });
    EXPECT_EQ(*journal, std::vector<std::string>{"bringSetupToFront"});

    // A second clock for the readings keeps their duration apart from the poll's interval:
    // advancing it by 1 s finishes readings under way without bringing the next poll nearer.
    auto slow = std::make_shared<concurrency::TestClock>();
    permissions.values->delay = slow;
    clock->advance(2s);
    main->runUntilIdle(); // the poll's reading is under way
    // The press requests the microphone, which the fake grants at once, and its refresh then waits
    // on the slow clock too. Disappearing cancels the poll but not this refresh, so two readings
    // are pending and only one may deliver.
    store->send(Feature::view(V::GrantMicrophoneTapped{}));
    store->send(Feature::view(V::OnDisappear{}));
    slow->advance(1s);
    main->runUntilIdle();
    // Only the press's refresh arrives; the poll's reading was dropped.
    store->receive(refreshed(Mic::authorized, true), [](auto& s) {
        s.microphonePermission = Mic::authorized;
    });
    store->finish();
    // In order: the poll found accessibility granted, the press raised the window, the request
    // ran, and the press's refresh found the microphone newly granted. Had the dropped reading
    // landed as well, the store would have received a second refresh.
    EXPECT_EQ(*journal, (std::vector<std::string>{"bringSetupToFront", "bringSetupToFront", "requestMicrophone",
                                                  "bringSetupToFront"}));
    // The cancelled poll must not go back to sleep once its slow reading ends.
    EXPECT_EQ(clock->sleeperCount(), 0u);
}

TEST_F(SetupFeatureTest, EachPermissionButtonRaisesTheWindowCallsItsOperationAndRefreshes) {
    const std::vector<std::pair<Feature::Action, std::string>> cases{
        {Feature::view(V::OpenMicrophoneSettingsTapped{}), "openMicrophoneSettings"},
        {Feature::view(V::OpenAccessibilitySettingsTapped{}), "openAccessibilitySettings"},
    };
    // The permissions stay as they were, so the refresh changes no state and adds no further
    // raise: the journal holds just the raise and then the operation.
    for (const auto& [action, operation] : cases) {
        journal->clear();
        auto store = makeStore();
        store->send(action);
        store->receive(refreshed(Mic::notDetermined, false));
        store->finish();
        EXPECT_EQ(*journal, (std::vector<std::string>{"bringSetupToFront", operation}));
    }
}

} // namespace
} // namespace voxlet::app::test
