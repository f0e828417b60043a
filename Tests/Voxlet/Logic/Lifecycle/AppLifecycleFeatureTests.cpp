/*
 * Checks how the app's lifecycle reducer turns launch, hot key, service and window events into
 * actions for other features and into calls on the system. A test sets up a LifecycleWorld, builds
 * a TestStore from it and sends an action, with a closure where the state should change. It then
 * receives the follow-up actions in order and finishes the store. Calls on the outside are
 * recorded as strings; world.take() returns those made since the last take, so their order is
 * checked as well.
 */
#include "LifecycleTestSupport.hpp"

#include "Voxlet/Logic/Composable/TestStore.hpp"
#include "Voxlet/Logic/Dependencies/UUIDGeneratorKey.hpp"
#include "Voxlet/Logic/Lifecycle/AppLifecycleFeature.hpp"
#include "Voxlet/Logic/Session/AppSessionFeature.hpp"

#include "VoxletCore/Foundation/Constants.hpp"

#include "Support/FaultRecorder.hpp"

#include "Concurrency/MainActor.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

using Feature = AppLifecycleFeature;
using Store = TestStore<Feature::State, Feature::Action>;
using Session = AppSessionFeature;
using Strings = std::vector<std::string>;
using Windows = std::vector<ActivationPolicyWindowSnapshot>;

// These helpers build the whole nested action, so a receive compares the payload inside the
// forward and not just its kind.
Feature::Action forwardView(Session::ViewAction action) {
    return Feature::forwardToSession(Session::view(std::move(action)));
}
Feature::Action forwardModelManager(ModelManagerFeature::InternalAction action) {
    return Feature::forwardToSession(
        Session::modelManager(ModelManagerFeature::Action(ModelManagerFeature::Internal{std::move(action)})));
}
Feature::Action forwardEngine(AudioEngineFeature::Action action) {
    return Feature::forwardToSession(Session::audioEngine(std::move(action)));
}

// The trace the n-th hot key press of a store starts: the world's new
// identifiers count up from zero.
VTraceContext pressTrace(int n = 0) {
    // A new generator on each call makes the result depend on n alone. For n = 2 the first two
    // identifiers are dropped and the third becomes the trace.
    auto identifiers = UUIDGeneratorKey::incrementing();
    for (int i = 0; i < n; ++i) identifiers();
    return VTraceContext{identifiers().uuidString()};
}

// The window that makes the policy regular in these tests; an empty list or the recording overlay
// leaves it accessory.
ActivationPolicyWindowSnapshot settingsWindow() {
    return {"Settings", "settings_window", "", false, true};
}

class AppLifecycleFeatureTest : public ::testing::Test {
protected:
    // Tests that replace world.listing or switch on world.fedStreams do so before calling this, as
    // prepare() builds the store's dependencies here.
    std::unique_ptr<Store> makeStore(Feature::State initial = {}) {
        return std::make_unique<Store>(initial, reducer(Feature{}), world.prepare());
    }

    // Declared first so that the manual executor is installed before the world is built, and
    // released after it.
    std::shared_ptr<concurrency::ManualExecutor> main = concurrency::MainActor::installManual();
    voxlet::testing::FailOnFaults failOnFaults;
    LifecycleWorld world;
};

TEST_F(AppLifecycleFeatureTest, HotKeysAndTheServicesTextAreForwardedToTheSessionUnchanged) {
    struct Row {
        Feature::Action action;
        Feature::Action forwarded;
    };
    // The spaces, asterisks, line break and empty string are there to show that the service's text
    // is neither trimmed nor dropped on its way to the session.
    const std::vector<Row> rows{
        {Feature::ShortcutEventReceived{AppShortcutEvent::listen},
         forwardView(Session::View::ListenTriggered{pressTrace()})},
        {Feature::ShortcutEventReceived{AppShortcutEvent::readSelection},
         forwardView(Session::View::ReadSelectionTriggered{pressTrace()})},
        {Feature::ServicesEventReceived{AppServiceEvent{"  Some *text*\n"}},
         forwardView(Session::View::ReadExplicitTextTriggered{"  Some *text*\n"})},
        {Feature::ServicesEventReceived{AppServiceEvent{""}}, forwardView(Session::View::ReadExplicitTextTriggered{""})},
    };
    for (const auto& row : rows) {
        // A new store for each row starts the identifiers from zero again, which is why both hot
        // key rows can expect pressTrace().
        auto store = makeStore();
        store->send(row.action);
        store->receive(row.forwarded);
        store->finish();
    }
    // A forward itself does nothing here: the root routes it.
    auto store = makeStore();
    store->send(forwardView(Session::View::ListenTriggered{}));
    store->finish();
    // The world is shared by the stores above and was not emptied in between, so this covers the
    // rows as well as the bare forward.
    EXPECT_EQ(world.take(), Strings{});
}

// A hot key's press starts the run's trace; the forward carries it to the
// session, a new one for every press.
TEST_F(AppLifecycleFeatureTest, EveryHotKeyPressForwardsATraceOfItsOwn) {
    // One store takes all three presses, so the count runs on across both kinds of hot key: 0, 1,
    // then 2 for the selection.
    auto store = makeStore();
    store->send(Feature::ShortcutEventReceived{AppShortcutEvent::listen});
    store->receive(forwardView(Session::View::ListenTriggered{pressTrace(0)}));
    store->send(Feature::ShortcutEventReceived{AppShortcutEvent::listen});
    store->receive(forwardView(Session::View::ListenTriggered{pressTrace(1)}));
    store->send(Feature::ShortcutEventReceived{AppShortcutEvent::readSelection});
    store->receive(forwardView(Session::View::ReadSelectionTriggered{pressTrace(2)}));
    store->finish();
    // Guards the checks above, which would prove nothing if the helper gave the same trace for
    // every n.
    EXPECT_NE(pressTrace(0), pressTrace(1));
}

TEST_F(AppLifecycleFeatureTest, OnlyAPolicyThatDiffersIsStoredAndApplied) {
    auto store = makeStore();
    // The state starts as accessory, so this resolution changes nothing: no closure is passed and
    // no call is recorded.
    store->send(Feature::ActivationPolicyResolved{AppActivationPolicy::accessory});
    EXPECT_EQ(world.take(), Strings{});
    store->send(Feature::ActivationPolicyResolved{AppActivationPolicy::regular},
                [](auto& s) { s.activationPolicy = AppActivationPolicy::regular; });
    EXPECT_EQ(world.take(), Strings{"apply:AppActivationPolicy.regular"});
    // Repeats the policy just applied. Since the last take() emptied the list, an empty result
    // means that it was not applied twice.
    store->send(Feature::ActivationPolicyResolved{AppActivationPolicy::regular});
    EXPECT_EQ(world.take(), Strings{});
    store->send(Feature::ActivationPolicyResolved{AppActivationPolicy::accessory},
                [](auto& s) { s.activationPolicy = AppActivationPolicy::accessory; });
    EXPECT_EQ(world.take(), Strings{"apply:AppActivationPolicy.accessory"});
    store->finish();
}

TEST_F(AppLifecycleFeatureTest, AResolutionTurnsTheWindowListIntoAPolicy) {
    struct Row {
        Windows windows;
        AppActivationPolicy expected;
    };
    const std::vector<Row> rows{
        {{}, AppActivationPolicy::accessory},
        {{settingsWindow()}, AppActivationPolicy::regular},
        {{{"", "recording_overlay", "", true, true}}, AppActivationPolicy::accessory},
    };
    for (const auto& row : rows) {
        world.windows = row.windows;
        auto store = makeStore();
        store->send(Feature::ActivationPolicyReevaluateRequested{});
        // Each store starts as accessory, so only a regular result changes the state and needs a
        // closure.
        if (row.expected == AppActivationPolicy::regular) {
            store->receive(Feature::ActivationPolicyResolved{row.expected},
                           [](auto& s) { s.activationPolicy = AppActivationPolicy::regular; });
        } else {
            store->receive(Feature::ActivationPolicyResolved{row.expected});
        }
        store->finish();
    }
}

TEST_F(AppLifecycleFeatureTest, ANewerRequestCancelsTheResolutionStillListingWindows) {
    // Each listing waits until the test answers it.
    Fed<Windows> answers;
    auto open = answers.open();
    // Every listing opens a feed of its own, numbered in the order of the requests: 0 is the
    // older, 1 the newer. A feed that ends without an answer counts as no windows.
    world.listing = [open]() -> concurrency::Task<Windows> {
        auto answer = open();
        auto windows = co_await answer.next();
        co_return windows.value_or(Windows{});
    };
    auto store = makeStore();
    store->send(Feature::ActivationPolicyReevaluateRequested{});
    store->send(Feature::ActivationPolicyReevaluateRequested{});
    // Both listings must already be waiting here; otherwise the second request would have had
    // nothing in progress to cancel.
    ASSERT_EQ(answers.feeds->size(), 2u);
    // The older listing ends with a regular window, yet its resolution was
    // cancelled: only the newer one's answer becomes an action.
    answers.yield({settingsWindow()}, 0);
    // Gives the older answer every chance to come through before the newer one is sent. If it did,
    // a regular policy would arrive where the receive below expects accessory.
    main->runUntilIdle();
    answers.yield({}, 1);
    store->receive(Feature::ActivationPolicyResolved{AppActivationPolicy::accessory});
    store->finish();
}

TEST_F(AppLifecycleFeatureTest, AFailedListingIsLoggedAndLeavesThePolicy) {
    // The co_return is never reached, but it makes the lambda a coroutine, so the exception is
    // raised inside the task and not by the call that creates it.
    world.listing = []() -> concurrency::Task<Windows> {
        throw std::runtime_error("no display");
        co_return Windows{};
    };
    auto store = makeStore();
    store->send(Feature::ActivationPolicyReevaluateRequested{});
    // Finishing with no receive before it shows that a failed listing yields no resolved policy;
    // the error's text ends up only in the log.
    store->finish();
    EXPECT_EQ(*world.log.lines, Strings{"ERROR AppLifecycleFeature: Activation policy resolution failed: no display"});
}

// The world has no windows here, which would otherwise mean accessory. The list is still fetched
// before the policy is applied, as the recorded calls show. A given process runs either this test
// or the next and skips the other.
TEST_F(AppLifecycleFeatureTest, UnderUITestsThePolicyIsAlwaysRegular) {
    if (!Constants::App::isUITest()) GTEST_SKIP() << "runs in the -UITest invocation of this program";
    auto store = makeStore();
    store->send(Feature::ActivationPolicyReevaluateRequested{});
    store->receive(Feature::ActivationPolicyResolved{AppActivationPolicy::regular},
                   [](auto& s) { s.activationPolicy = AppActivationPolicy::regular; });
    store->finish();
    EXPECT_EQ(world.take(), (Strings{"visibleWindowSnapshots", "apply:AppActivationPolicy.regular"}));
}

TEST_F(AppLifecycleFeatureTest, OutsideUITestsAnEmptyWindowListStaysAccessory) {
    if (Constants::App::isUITest()) GTEST_SKIP() << "the -UITest invocation resolves everything to regular";
    auto store = makeStore();
    store->send(Feature::ActivationPolicyReevaluateRequested{});
    store->receive(Feature::ActivationPolicyResolved{AppActivationPolicy::accessory});
    store->finish();
}

TEST_F(AppLifecycleFeatureTest, DidInitStartsEveryLoopAndTellsTheChildrenToStart) {
    // Keeps the event streams under the test's control, so that elements can be fed one at a time
    // further down.
    world.fedStreams = true;
    auto store = makeStore();
    store->send(Feature::DidInit{});
    // From here to the resolved policy the order is part of the check: the window request, then
    // the engine, the models, the voices and the audio page.
    store->receive(Feature::ActivationPolicyReevaluateRequested{});
    store->receive(forwardEngine(AudioEngineFeature::internal(AudioEngineFeature::Internal::Task{})));
    store->receive(forwardModelManager(ModelManagerFeature::StartObservationStreams{}));
    store->receive(Feature::Forward{
        AppLifecycleForwardedAction::voices(VoicesFeature::view(VoicesFeature::View::MenuSubscribeToVoiceCatalog{}))});
    store->receive(
        Feature::Forward{AppLifecycleForwardedAction::audio(AudioFeature::view(AudioFeature::View::OnAppear{}))});
    store->receive(Feature::ActivationPolicyResolved{AppActivationPolicy::accessory});
    // No apply call appears, because the policy resolved to the accessory value already held.
    EXPECT_EQ(world.take(), (Strings{"setupRemoteCommands", "visibleWindowSnapshots"}));

    // One action per element of each stream.
    world.shortcuts.yield(AppShortcutEvent::listen);
    // The loop takes the element from its stream only when the executor runs, so each yield needs
    // this before its receive.
    main->runUntilIdle();
    store->receive(Feature::ShortcutEventReceived{AppShortcutEvent::listen});
    store->receive(forwardView(Session::View::ListenTriggered{pressTrace()}));
    world.services.yield(AppServiceEvent{"read this"});
    main->runUntilIdle();
    store->receive(Feature::ServicesEventReceived{AppServiceEvent{"read this"}});
    store->receive(forwardView(Session::View::ReadExplicitTextTriggered{"read this"}));
    // Unlike hot keys and service text, a media pause has no received action of its own; it
    // becomes the forward to the engine directly.
    world.mediaPauses.yield(MediaPauseEvent{});
    main->runUntilIdle();
    store->receive(forwardEngine(AudioEngineFeature::view(AudioEngineFeature::View::TogglePauseTriggered{})));
    // The window list is read anew for each resolution, so changing it now makes the next one give
    // regular.
    world.windows = {settingsWindow()};
    world.reevaluations.yield(ActivationPolicyReevaluateEvent{});
    main->runUntilIdle();
    store->receive(Feature::ActivationPolicyReevaluateRequested{});
    store->receive(Feature::ActivationPolicyResolved{AppActivationPolicy::regular},
                   [](auto& s) { s.activationPolicy = AppActivationPolicy::regular; });
    EXPECT_EQ(world.take(), (Strings{"visibleWindowSnapshots", "apply:AppActivationPolicy.regular"}));

    // The delegate's launch event starts the launch.
    world.config->hasCompletedSetup = true;
    world.delegateEvents.yield(AppDelegateEvent::didFinishLaunching);
    main->runUntilIdle();
    store->receive(Feature::DelegateEventReceived{AppDelegateEvent::didFinishLaunching});
    store->receive(Feature::DidFinishLaunching{});
    // Only the last call is compared here; the test of the delegate's launch event checks the full
    // list.
    EXPECT_EQ(world.take().back(), "startIfNeeded");

    // A second didInit replaces the re-evaluation loop: the first stream's
    // elements are no longer turned into requests.
    ASSERT_EQ(world.reevaluations.feeds->size(), 1u);
    store->send(Feature::DidInit{});
    store->receive(Feature::ActivationPolicyReevaluateRequested{});
    store->receive(forwardEngine(AudioEngineFeature::internal(AudioEngineFeature::Internal::Task{})));
    store->receive(forwardModelManager(ModelManagerFeature::StartObservationStreams{}));
    store->receive(Feature::Forward{
        AppLifecycleForwardedAction::voices(VoicesFeature::view(VoicesFeature::View::MenuSubscribeToVoiceCatalog{}))});
    store->receive(
        Feature::Forward{AppLifecycleForwardedAction::audio(AudioFeature::view(AudioFeature::View::OnAppear{}))});
    // The settings window is still listed and the policy is already regular, so this time nothing
    // changes.
    store->receive(Feature::ActivationPolicyResolved{AppActivationPolicy::regular});
    ASSERT_EQ(world.reevaluations.feeds->size(), 2u);
    // Feed 0 belongs to the first loop and feed 1 to its replacement. The refused element shows
    // that the old stream has been given up.
    EXPECT_FALSE(world.reevaluations.feeds->at(0).yield(ActivationPolicyReevaluateEvent{}));

    // The loops end when their streams finish.
    world.shortcuts.finishAll();
    world.reevaluations.finishAll();
    world.delegateEvents.finishAll();
    world.services.finishAll();
    world.mediaPauses.finishAll();
    main->runUntilIdle();
    store->finish();
}

// The launch after the delegate's event: clean-ups, then the updater or
// the setup window, by the launch arguments and the completed-setup flag.
TEST_F(AppLifecycleFeatureTest, TheLaunchDecisionTable) {
    // Each row gives the launch arguments and the completed-setup flag, then the exact calls in
    // order, whether the setup window is requested, and the flag's value at the end.
    struct Row {
        const char* name;
        LaunchArguments arguments;
        bool completedBefore;
        bool completedDuringWait;
        Strings calls;
        bool setupRequested;
        bool completedAfter;
    };
    // These three calls open every launch, whatever the arguments; with() appends the part that
    // differs between rows.
    const Strings head{"registerShortcuts", "startObservingWindows", "cleanupClipboardSnapshots"};
    auto with = [&](Strings tail) {
        Strings all = head;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    // The rows' names give the arguments as gate, force and skip. Launch at login is switched on
    // only where the flag began as false. Only the gate waits for initialization. Force clears the
    // flag, so {true, true, false} with a completed setup still shows the window, while skip goes
    // to startIfNeeded instead.
    const std::vector<Row> rows{
        {"tests detected, first run", {false, false, false}, false, false,
         with({"launchAtLogin:on", "cleanupOldArtifacts", "startIfNeeded"}), false, false},
        {"tests detected, later run", {false, false, false}, true, false, with({"cleanupOldArtifacts", "startIfNeeded"}),
         false, true},
        {"gate, skip", {true, false, true}, false, false,
         with({"launchAtLogin:on", "cleanupOldArtifacts", "awaitInitialization", "startIfNeeded"}), false, false},
        {"gate, setup completed", {true, false, false}, true, false,
         with({"cleanupOldArtifacts", "awaitInitialization", "startIfNeeded"}), false, true},
        {"gate, first run", {true, false, false}, false, false,
         with({"launchAtLogin:on", "cleanupOldArtifacts", "awaitInitialization", "setup.show"}), true, false},
        {"gate, completed while waiting", {true, false, false}, false, true,
         with({"launchAtLogin:on", "cleanupOldArtifacts", "awaitInitialization", "startIfNeeded"}), false, true},
        {"force and skip", {true, true, true}, true, false,
         with({"cleanupOldArtifacts", "awaitInitialization", "startIfNeeded"}), false, false},
        {"force", {true, true, false}, true, false,
         with({"cleanupOldArtifacts", "awaitInitialization", "setup.show"}), true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A world for each row keeps its calls, log and flag apart from the others, so both lists
        // can be compared whole.
        LifecycleWorld rowWorld;
        rowWorld.arguments = row.arguments;
        rowWorld.config->hasCompletedSetup = row.completedBefore;
        auto config = rowWorld.config;
        // Sets the flag in the middle of the wait, through the config the world shares. That row
        // starts as a first run, so launch at login is switched on, yet it ends in startIfNeeded:
        // the choice of window must read the flag after the wait.
        if (row.completedDuringWait) rowWorld.duringModelWait = [config] { config->hasCompletedSetup = true; };
        Store store(Feature::State{}, reducer(Feature{}), rowWorld.prepare());
        store.send(Feature::DidFinishLaunching{});
        if (row.setupRequested) store.receive(Feature::SetupWindowRequested{});
        store.finish();
        // Compared after finish(), since setup.show comes from the follow-up request and not from
        // the launch action itself.
        EXPECT_EQ(*rowWorld.calls, row.calls);
        EXPECT_EQ(rowWorld.config->hasCompletedSetup.get(), row.completedAfter);
        EXPECT_EQ(*rowWorld.log.lines, Strings{"INFO AppLifecycleFeature: Application did finish launching"});
    }
}

// Setup is completed, so the calls match the table's "tests detected, later run" row, with neither
// launch at login nor a wait.
TEST_F(AppLifecycleFeatureTest, TheDelegatesLaunchEventBecomesDidFinishLaunching) {
    world.config->hasCompletedSetup = true;
    auto store = makeStore();
    store->send(Feature::DelegateEventReceived{AppDelegateEvent::didFinishLaunching});
    store->receive(Feature::DidFinishLaunching{});
    store->finish();
    EXPECT_EQ(world.take(), (Strings{"registerShortcuts", "startObservingWindows", "cleanupClipboardSnapshots",
                                     "cleanupOldArtifacts", "startIfNeeded"}));
}

// A recording an earlier run left is said once, in a notice at this start.
TEST_F(AppLifecycleFeatureTest, ARecordingKeptFromTheLastRunIsAnnouncedOnceAtStart) {
    world.config->hasCompletedSetup = true;
    // The whole path has to appear in the notice, so that the user can find the recording.
    world.keptRecording = "/home/u/.local/share/Voxlet/logs/recording_debug_2026-12-17_09-30-00.wav";
    auto store = makeStore();
    store->send(Feature::DidFinishLaunching{});
    store->finish();
    // The exact list shows a single notice, placed after the old artifacts are cleaned up and
    // before startIfNeeded.
    EXPECT_EQ(world.take(),
              (Strings{"registerShortcuts", "startObservingWindows", "cleanupClipboardSnapshots", "cleanupOldArtifacts",
                       "hud:error:A recording from the last run was kept: "
                       "/home/u/.local/share/Voxlet/logs/recording_debug_2026-12-17_09-30-00.wav",
                       "startIfNeeded"}));
}

// The second half of a first launch by itself: the request needs no launch before it and leads to
// no further action.
TEST_F(AppLifecycleFeatureTest, ASetupRequestShowsTheSetupWindow) {
    auto store = makeStore();
    store->send(Feature::SetupWindowRequested{});
    store->finish();
    EXPECT_EQ(world.take(), Strings{"setup.show"});
}

TEST_F(AppLifecycleFeatureTest, QuitStopsTheModelObservationClosesTheSetupWindowAndOnlyThenTerminates) {
    auto store = makeStore();
    store->send(Feature::QuitRequested{});
    // The observation is cancelled through a forward, since the streams belong to the model
    // manager and not to this feature.
    store->receive(forwardModelManager(ModelManagerFeature::CancelObservationStreams{}));
    store->finish();
    // The order matters: terminate ends the program, so closing the setup window could not be
    // relied on after it.
    EXPECT_EQ(world.take(), (Strings{"setup.close", "terminate"}));
}

// Uses no fixture, because describe() needs neither a store nor an executor.
TEST(AppLifecycleFeatureDescriptions, ActionsAndStatePrintTheirCases) {
    // Pins the full text, including the line breaks and the two-space indent, and with it the
    // default policy that the tests above start from.
    EXPECT_EQ(describe(Feature::State{}),
              "AppLifecycleFeature::State(\n  activationPolicy: AppActivationPolicy.accessory\n)");
    // Looks only for the quoted text, so the rest of the action's description may change without
    // failing this test.
    EXPECT_NE(describe(Feature::Action(Feature::ServicesEventReceived{AppServiceEvent{"abc"}})).find("\"abc\""),
              std::string::npos);
}

} // namespace
} // namespace voxlet::app::test
