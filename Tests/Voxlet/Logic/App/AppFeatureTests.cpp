/*
 * Checks how the root feature ties the lifecycle, session, settings, voices and setup branches
 * together. Some tests call the routing step alone and compare the one action it sends; the others
 * run the whole root body in a store, where a sent action is followed by the forwards and routed
 * actions it causes, received in order. Outside effects land in two recording worlds, one for the
 * session and one for the lifecycle, whose take calls return what was recorded as strings such as
 * "sound:error". The manual executor has to exist before the session world, which is built on it.
 */
#include "AppTestStore.hpp"

#include "../Lifecycle/LifecycleTestSupport.hpp"
#include "../Session/SessionTestSupport.hpp"

#include "Voxlet/Logic/App/AppFeature.hpp"
#include "Voxlet/Logic/Composable/TextDiff.hpp"

#include "Support/FaultRecorder.hpp"

#include "Concurrency/MainActor.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

using Root = AppFeature;
using Lifecycle = AppLifecycleFeature;
using Session = AppSessionFeature;
using Store = AppTestStore;
using Strings = std::vector<std::string>;

// What the routing step sends for `action`: the one action of a send, or
// none when it sends nothing. Any other effect fails the test.
std::optional<Root::Action> routed(const Root::State& state, const Root::Action& action) {
    // Named so that it outlives the pointer taken into its node below; the action is copied out
    // before the effect is destroyed.
    const Effect<Root::Action> effect = Root::route(state, action);
    if (effect.isNone()) return std::nullopt;
    const auto* send = std::get_if<Effect<Root::Action>::SendAction>(&effect.node());
    if (send == nullptr) {
        ADD_FAILURE() << "the routing step did more than send one action for " << describe(action);
        return std::nullopt;
    }
    return send->action;
}

class AppFeatureTest : public ::testing::Test {
protected:
    // The program's start, over a test container's settings.
    static Root::State initialState() {
        DependencyValues values(DependencyContext::test);
        // Must be open while State::initial() runs, so that its lookups resolve in this container.
        // Being declared after the values, it closes before they are destroyed.
        DependencyValues::Scope scope(values);
        return Root::State::initial();
    }

    // The default argument is evaluated at each call, so two stores never share a starting state.
    std::unique_ptr<Store> makeStore(Root::State initial = initialState()) {
        auto sessionPrepare = session.prepare();
        auto lifecyclePrepare = lifecycle.prepare();
        auto store = std::make_unique<Store>(std::move(initial), Root::body(),
                                             [sessionPrepare, lifecyclePrepare](DependencyValues& values) {
                                                 // The session's preparation runs second, so a
                                                 // dependency that both of them write ends up as the
                                                 // session's.
                                                 lifecyclePrepare(values);
                                                 sessionPrepare(values);
                                             });
        return store;
    }

    // The Listen hot key's road: the lifecycle turns the press into a
    // forward, the root routes the forward to the session branch.
    static void pressListenThroughTheLifecycle(Store& store) {
        store.send(Root::lifecycle(Lifecycle::ShortcutEventReceived{AppShortcutEvent::listen}));
        // A fresh incrementing generator gives the first identifier of its sequence. It matches
        // the lifecycle's trace only if the press is the first thing in the store to draw one, so
        // call this on a store that has drawn none.
        const VTraceContext press{UUIDGeneratorKey::incrementing()().uuidString()};
        const auto pressed = Session::view(Session::View::ListenTriggered{press});
        // The same pressed action is expected twice, wrapped in the forward and then on the
        // session branch, so a trace lost or replaced between the two fails here.
        store.receive(Root::lifecycle(Lifecycle::forwardToSession(pressed)));
        store.receive(Root::appSession(pressed));
        store.finish();
    }

    // Has to stay above the session world: members are initialised in the order of their
    // declaration, and that world dereferences this pointer.
    std::shared_ptr<concurrency::ManualExecutor> main = concurrency::MainActor::installManual();
    voxlet::testing::FailOnFaults failOnFaults;
    SessionWorld session{*main};
    LifecycleWorld lifecycle;
};

TEST_F(AppFeatureTest, TheInitialStateIsAccessoryWithEveryBranchAtItsStart) {
    const auto state = initialState();
    EXPECT_EQ(state.lifecycle.activationPolicy, AppActivationPolicy::accessory);
    EXPECT_EQ(state.appSession, Session::State{});
    // The General tab is also the page the settings open on, so a changed default shows up here.
    EXPECT_EQ(state.settings.activeTab, SettingsTab::general);
}

TEST_F(AppFeatureTest, AForwardedListenReachesTheSessionExactlyOnce) {
    auto store = makeStore();
    // One error sound and one notice prove a single run; a press delivered twice would record the
    // pair twice.
    pressListenThroughTheLifecycle(*store);
    // The session ran once: models are not ready at start, so one refusal.
    EXPECT_EQ(session.take(), (Strings{"sound:error", "hud:modelsMissing"}));
}

// The trace the Read hot key's press starts rides in the forward to the
// session, whose capture of the selection runs in it.
TEST_F(AppFeatureTest, TheReadHotKeysTraceReachesTheSelectionsCapture) {
    // The models are set ready so that the read gets past the check that refuses it with
    // "hud:modelsMissing" and goes on to the capture.
    auto initial = initialState();
    initial.appSession.modelManager.status = ModelState::ready();
    *session.now = at(5);
    // An empty selection makes the capture fail, which ends the test at a notice without any
    // speech being started.
    session.selection = "";
    auto store = makeStore(std::move(initial));
    store->send(Root::lifecycle(Lifecycle::ShortcutEventReceived{AppShortcutEvent::readSelection}));
    const VTraceContext press{UUIDGeneratorKey::incrementing()().uuidString()};
    const auto read = Session::view(Session::View::ReadSelectionTriggered{press});
    store->receive(Root::lifecycle(Lifecycle::forwardToSession(read)));
    // The session notes the time of the command from the test's clock, set to 5 above.
    store->receive(Root::appSession(read), [](auto& s) { s.appSession.lastReadCommandTime = at(5); });
    store->receive(Root::appSession(Session::internal(Session::Internal::CaptureSelection{press})));
    store->finish();
    // The recorded extraction carries the trace identifier, which shows that the capture ran under
    // the press's own trace and not under a new one.
    EXPECT_EQ(session.take(), (Strings{"extract:" + press.traceID, "sound:error", "hud:extractionFailed"}));
}

// A removal that stopped the program's work waits on its "Restart needed"
// sheet: every request that would record, transcribe or read is refused
// with the notice to quit first, and none of them reaches the engine.
TEST_F(AppFeatureTest, WhileARestartIsNeededEveryRequestIsRefusedWithTheNoticeToQuitFirst) {
    const auto recompute = RetranscriptionSource::retained("a.wav");
    // One error sound and one notice are the whole record. Any recording, extraction or playback
    // entry beside them would break the comparison.
    const Strings refused{"sound:error", "hud:error:Restart needed: quit Voxlet first, then open it again"};
    // Ready models rule out the other refusal: without them a request could be turned away for
    // missing models and the restart check would go untested.
    const auto waitingForRestart = [] {
        auto initial = initialState();
        initial.appSession.modelManager.status = ModelState::ready();
        initial.settings.maintenance.isRestartNeeded = true;
        return initial;
    };
    // One row for each way into the session. Five enter as view actions; the voice preview enters
    // as an internal action, so a check placed on view actions alone would miss it.
    const std::vector<std::pair<const char*, Session::Action>> requests{
        {"the Listen hot key or command", Session::view(Session::View::ListenTriggered{})},
        {"the Read hot key or command", Session::view(Session::View::ReadSelectionTriggered{})},
        {"a text to read (the intent, the services entry)", Session::view(Session::View::ReadExplicitTextTriggered{"Hello"})},
        {"the menu's transcribe again", Session::view(Session::View::RecomputeLastTranscriptionTriggered{})},
        {"a history row transcribed again",
         Session::view(Session::View::RecomputeHistoryRecordTriggered{recompute, UUID::random()})},
        {"a voice preview", Session::internal(Session::Internal::PreviewSpeakRequested{"Hello", "F1"})},
    };
    for (const auto& [name, request] : requests) {
        SCOPED_TRACE(name);
        *session.now = at(5);
        // There is text to read, so a refused Read cannot be mistaken for a capture that found
        // nothing.
        session.selection = "words";
        // A new store for each request keeps state left by one row, such as the time of the last
        // command, out of the next.
        auto store = makeStore(waitingForRestart());
        // No state change is given and no receive follows: the refusal happens within this one
        // action.
        store->send(Root::appSession(request));
        store->finish();
        // Taking the record also empties it, so the next row starts from nothing.
        EXPECT_EQ(session.take(), refused);
    }
    // The hot key's own road, through the lifecycle.
    auto store = makeStore(waitingForRestart());
    // Both hops of the forward still take place; it is the session, at the end of the road, that
    // refuses.
    pressListenThroughTheLifecycle(*store);
    EXPECT_EQ(session.take(), refused);
}

TEST_F(AppFeatureTest, AForwardedEngineActionChangesTheSessionBranch) {
    // Unlike the routing table below, this runs the reducers too, so the action must both arrive
    // and change the engine's speed.
    auto store = makeStore();
    store->send(Root::lifecycle(Lifecycle::forwardToSession(
        Session::audioEngine(AudioEngineFeature::view(AudioEngineFeature::View::PlaySpeedChanged{1.5})))));
    store->receive(Root::appSession(
                       Session::audioEngine(AudioEngineFeature::view(AudioEngineFeature::View::PlaySpeedChanged{1.5}))),
                   [](auto& s) { s.appSession.audioEngine.currentPlaySpeed = 1.5; });
    store->finish();
    // Takes what the speed change recorded without checking it; the state is what matters here.
    session.take();
}

// The routing step alone over the initial state (no preview playing): what
// each incoming action sends on, exactly once, or nothing.
TEST_F(AppFeatureTest, TheRoutingTable) {
    using Settings = SettingsFeature;
    // Made once and used on both sides of a row. A second random identifier in the expected action
    // would never equal the first.
    const UUID record = UUID::random();
    const auto recompute = RetranscriptionSource::retained("a.wav");
    const auto speed = AudioEngineFeature::view(AudioEngineFeature::View::PlaySpeedChanged{1.5});
    const auto devicesTab = AudioFeature::bindSelectedTab(1);
    // An empty routed field means that the step must send nothing for the incoming action.
    struct Row {
        const char* name;
        Root::Action incoming;
        std::optional<Root::Action> routed;
    };
    // The rows that send nothing matter as much as the others: they guard against a branch's own
    // action being sent on a second time or echoed back. One result depends on the state: a report
    // of no voice and not playing sends nothing because the initial page shows just that, whereas
    // a report of "F1" playing differs from it and is passed on.
    const std::vector<Row> rows = {
        {"a forwarded session action", Root::lifecycle(Lifecycle::forwardToSession(Session::view(Session::View::ListenTriggered{}))),
         Root::appSession(Session::view(Session::View::ListenTriggered{}))},
        {"a forwarded voices action",
         Root::lifecycle(Lifecycle::Forward{
             AppLifecycleForwardedAction::voices(VoicesFeature::view(VoicesFeature::View::OnAppear{}))}),
         Root::settings(Settings::voices(VoicesFeature::view(VoicesFeature::View::OnAppear{})))},
        {"a forwarded audio action", Root::lifecycle(Lifecycle::Forward{AppLifecycleForwardedAction::audio(devicesTab)}),
         Root::settings(Settings::audio(devicesTab))},
        {"a preview start", Root::voices(VoicesFeature::delegate(VoicesFeature::Delegate::PreviewSpeakRequested{"Hello", "F1"})),
         Root::appSession(Session::internal(Session::Internal::PreviewSpeakRequested{"Hello", "F1"}))},
        {"a preview stop", Root::voices(VoicesFeature::delegate(VoicesFeature::Delegate::PreviewStopRequested{})),
         Root::appSession(Session::internal(Session::Internal::PreviewStopRequested{}))},
        {"a preview that began", Root::appSession(Session::delegate(Session::Delegate::PreviewPlaybackStateChanged{"F1", true})),
         Root::voices(VoicesFeature::internal(VoicesFeature::Internal::SessionPreviewStateChanged{"F1", true}))},
        {"a preview report the page already shows",
         Root::appSession(Session::delegate(Session::Delegate::PreviewPlaybackStateChanged{std::nullopt, false})),
         std::nullopt},
        {"a history row transcribed again",
         Root::settings(Settings::history(HistoryFeature::delegate(HistoryFeature::Delegate::RecomputeRequested{recompute, record}))),
         Root::appSession(Session::view(Session::View::RecomputeHistoryRecordTriggered{recompute, record}))},
        {"the reading speed chosen on the General page",
         Root::settings(Settings::general(GeneralFeature::delegate(GeneralFeature::PlaySpeedChanged{1.5}))),
         Root::appSession(Session::audioEngine(speed))},
        {"the launch", Root::lifecycle(Lifecycle::DidFinishLaunching{}), std::nullopt},
        {"a hot key before the lifecycle forwards it", Root::lifecycle(Lifecycle::ShortcutEventReceived{AppShortcutEvent::listen}),
         std::nullopt},
        {"a policy", Root::lifecycle(Lifecycle::ActivationPolicyResolved{AppActivationPolicy::regular}), std::nullopt},
        {"quit", Root::lifecycle(Lifecycle::QuitRequested{}), std::nullopt},
        {"the session's own view action", Root::appSession(Session::view(Session::View::ListenTriggered{})), std::nullopt},
        {"the voices page's own action", Root::voices(VoicesFeature::view(VoicesFeature::View::OnAppear{})), std::nullopt},
        {"the voices page's preview state",
         Root::voices(VoicesFeature::internal(VoicesFeature::Internal::SessionPreviewStateChanged{"F1", true})),
         std::nullopt},
        {"a tab switch", Root::settings(Settings::selectTab(SettingsTab::history)), std::nullopt},
        {"the audio page's own action", Root::settings(Settings::audio(devicesTab)), std::nullopt},
        {"a setup action", Root::setup(SetupFeature::view(SetupFeature::View::RetryTapped{})), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The state is built anew for each row, so the order of the rows has no influence.
        const auto sent = routed(initialState(), row.incoming);
        // Guards the dereference of row.routed below. As an ASSERT it leaves the test at the first
        // row where one side sends and the other does not, so later rows are then not tried.
        ASSERT_EQ(sent.has_value(), row.routed.has_value());
        if (sent) {
            // The values may differ and the loop still goes on; the diff takes the expected action
            // first and the sent one second.
            EXPECT_TRUE(*sent == *row.routed) << textDiff(describe(*row.routed), describe(*sent));
        }
    }
}

TEST_F(AppFeatureTest, AForwardedAudioActionChangesTheSettingsAudioBranch) {
    auto store = makeStore();
    // The value is the index of the audio page's tab, and it must come through the forward
    // unchanged into the settings branch.
    store->send(Root::lifecycle(Lifecycle::Forward{AppLifecycleForwardedAction::audio(AudioFeature::bindSelectedTab(1))}));
    store->receive(Root::settings(SettingsFeature::audio(AudioFeature::bindSelectedTab(1))),
                   [](auto& s) { s.settings.audio.selectedTab = 1; });
    store->finish();
}

TEST_F(AppFeatureTest, ASpeedChosenOnTheGeneralPageReachesTheAudioEngineWithTheSameValue) {
    auto store = makeStore();
    // 1.75 differs from the 1.5 used elsewhere, so a fixed speed in the routing would be noticed.
    const auto speed = AudioEngineFeature::view(AudioEngineFeature::View::PlaySpeedChanged{1.75});
    store->send(Root::settings(SettingsFeature::general(GeneralFeature::delegate(GeneralFeature::PlaySpeedChanged{1.75}))));
    store->receive(Root::appSession(Session::audioEngine(speed)),
                   [](auto& s) { s.appSession.audioEngine.currentPlaySpeed = 1.75; });
    store->finish();
    session.take();
}

// Three reports give two receives. "F1" playing differs from the empty page and is passed on; the
// same report again matches the page and sends nothing; no voice and not playing differs once
// more. Without the comparison the second report would cause a needless update of the page.
TEST_F(AppFeatureTest, TheSessionsPreviewStateReachesTheVoicesPageOnlyWhenItDiffers) {
    auto store = makeStore();
    store->send(Root::appSession(Session::delegate(Session::Delegate::PreviewPlaybackStateChanged{"F1", true})));
    store->receive(
        Root::voices(VoicesFeature::internal(VoicesFeature::Internal::SessionPreviewStateChanged{"F1", true})),
        [](auto& s) {
            s.settings.voices.previewVoiceID = "F1";
            s.settings.voices.isPreviewPlaying = true;
        });
    // The same report again: the page shows it already.
    store->send(Root::appSession(Session::delegate(Session::Delegate::PreviewPlaybackStateChanged{"F1", true})));
    // Goes out right after the repeated report with no receive between them, so the next action
    // received must belong to this one.
    store->send(Root::appSession(Session::delegate(Session::Delegate::PreviewPlaybackStateChanged{std::nullopt, false})));
    store->receive(
        Root::voices(VoicesFeature::internal(VoicesFeature::Internal::SessionPreviewStateChanged{std::nullopt, false})),
        [](auto& s) {
            s.settings.voices.previewVoiceID = std::nullopt;
            s.settings.voices.isPreviewPlaying = false;
        });
    store->finish();
}

TEST_F(AppFeatureTest, AVoicesPreviewRequestBecomesTheSessionsOwnAction) {
    auto store = makeStore();
    store->send(Root::voices(VoicesFeature::delegate(VoicesFeature::Delegate::PreviewStopRequested{})));
    // No preview is playing, so the stop is delivered but no state change is expected from it.
    store->receive(Root::appSession(Session::internal(Session::Internal::PreviewStopRequested{})));
    store->finish();
    session.take();
}

TEST_F(AppFeatureTest, TheSetupsCompletionClosesItsWindowAndStartsTheUpdaterEachTime) {
    auto store = makeStore();
    store->send(Root::setup(SetupFeature::delegate(SetupFeature::Delegate::SetupCompleted{})));
    store->finish();
    // The order is part of the check: the window closes first, then the updater is asked to start.
    EXPECT_EQ(lifecycle.take(), (Strings{"setup.close", "startIfNeeded"}));
    // The root keeps no memory of an earlier completion. A second one asks for both steps again,
    // and whether a start is still needed is left to the updater's call.
    store->send(Root::setup(SetupFeature::delegate(SetupFeature::Delegate::SetupCompleted{})));
    store->finish();
    EXPECT_EQ(lifecycle.take(), (Strings{"setup.close", "startIfNeeded"}));
    // Any other setup action is the setup's own.
    EXPECT_TRUE(Root::route(initialState(), Root::setup(SetupFeature::view(SetupFeature::View::RetryTapped{})))
                    .isNone());
}

TEST_F(AppFeatureTest, TheLifecycleBranchKeepsItsPolicyInTheRootState) {
    auto store = makeStore();
    // The routing step sends nothing for a policy, so the lifecycle branch alone must store it.
    // Regular is chosen because the initial state is accessory, which makes the change visible.
    store->send(Root::lifecycle(Lifecycle::ActivationPolicyResolved{AppActivationPolicy::regular}),
                [](auto& s) { s.lifecycle.activationPolicy = AppActivationPolicy::regular; });
    store->finish();
    // Storing the policy is half of the work; the lifecycle must also apply it to the desktop,
    // here to the recording world, and exactly once.
    EXPECT_EQ(lifecycle.take(), Strings{"apply:AppActivationPolicy.regular"});
}

} // namespace
} // namespace voxlet::app::test
