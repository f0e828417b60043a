#include "../Lifecycle/LifecycleTestSupport.hpp"
#include "../Session/SessionTestSupport.hpp"

#include "Voxlet/Logic/App/AppFeature.hpp"
#include "Voxlet/Logic/Composable/TestStore.hpp"

#include "Support/FaultRecorder.hpp"

#include "Concurrency/MainActor.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

using Root = AppFeature;
using Lifecycle = AppLifecycleFeature;
using Session = AppSessionFeature;
using Store = TestStore<Root::State, Root::Action>;
using Strings = std::vector<std::string>;

class AppFeatureTest : public ::testing::Test {
protected:
    std::unique_ptr<Store> makeStore() {
        auto sessionPrepare = session.prepare();
        auto lifecyclePrepare = lifecycle.prepare();
        auto store = std::make_unique<Store>(Root::State::initial(), Root::body(),
                                             [sessionPrepare, lifecyclePrepare](DependencyValues& values) {
                                                 lifecyclePrepare(values);
                                                 sessionPrepare(values);
                                             });
        return store;
    }

    std::shared_ptr<concurrency::ManualExecutor> main = concurrency::MainActor::installManual();
    voxlet::testing::FailOnFaults failOnFaults;
    SessionWorld session{*main};
    LifecycleWorld lifecycle;
};

TEST_F(AppFeatureTest, TheInitialStateIsAccessoryWithEveryBranchAtItsStart) {
    const auto state = Root::State::initial();
    EXPECT_EQ(state.lifecycle.activationPolicy, AppActivationPolicy::accessory);
    EXPECT_EQ(state.appSession, Session::State{});
}

TEST_F(AppFeatureTest, AForwardedListenReachesTheSessionExactlyOnce) {
    auto store = makeStore();
    // The hot key's path: the lifecycle turns it into a forward, the root
    // routes the forward to the session branch.
    store->send(Root::lifecycle(Lifecycle::ShortcutEventReceived{AppShortcutEvent::listen}));
    store->receive(Root::lifecycle(Lifecycle::forwardToSession(Session::view(Session::View::ListenTriggered{}))));
    store->receive(Root::appSession(Session::view(Session::View::ListenTriggered{})));
    store->finish();
    // The session ran once: models are not ready at start, so one refusal.
    EXPECT_EQ(session.take(), (Strings{"sound:error", "hud:modelsMissing"}));
}

TEST_F(AppFeatureTest, AForwardedEngineActionChangesTheSessionBranch) {
    auto store = makeStore();
    store->send(Root::lifecycle(Lifecycle::forwardToSession(
        Session::audioEngine(AudioEngineFeature::view(AudioEngineFeature::View::PlaySpeedChanged{1.5})))));
    store->receive(Root::appSession(
                       Session::audioEngine(AudioEngineFeature::view(AudioEngineFeature::View::PlaySpeedChanged{1.5}))),
                   [](auto& s) { s.appSession.audioEngine.currentPlaySpeed = 1.5; });
    store->finish();
    session.take();
}

TEST_F(AppFeatureTest, OnlyAForwardAndTheVoicePreviewsPathsAreRouted) {
    const auto state = Root::State::initial();
    const std::vector<Root::Action> unrouted{
        Root::lifecycle(Lifecycle::DidFinishLaunching{}),
        Root::lifecycle(Lifecycle::ShortcutEventReceived{AppShortcutEvent::listen}),
        Root::lifecycle(Lifecycle::ActivationPolicyResolved{AppActivationPolicy::regular}),
        Root::lifecycle(Lifecycle::QuitRequested{}),
        Root::appSession(Session::view(Session::View::ListenTriggered{})),
        Root::voices(VoicesFeature::view(VoicesFeature::View::OnAppear{})),
        Root::voices(VoicesFeature::internal(VoicesFeature::Internal::SessionPreviewStateChanged{"F1", true})),
    };
    for (const auto& action : unrouted) EXPECT_TRUE(Root::route(state, action).isNone()) << describe(action);
    const std::vector<Root::Action> routed{
        Root::lifecycle(Lifecycle::forwardToSession(Session::view(Session::View::ListenTriggered{}))),
        Root::lifecycle(Lifecycle::Forward{
            AppLifecycleForwardedAction::voices(VoicesFeature::view(VoicesFeature::View::OnAppear{}))}),
        Root::voices(VoicesFeature::delegate(VoicesFeature::Delegate::PreviewSpeakRequested{"Hello", "F1"})),
        Root::voices(VoicesFeature::delegate(VoicesFeature::Delegate::PreviewStopRequested{})),
        Root::appSession(Session::delegate(Session::Delegate::PreviewPlaybackStateChanged{"F1", true})),
    };
    for (const auto& action : routed) EXPECT_FALSE(Root::route(state, action).isNone()) << describe(action);
}

TEST_F(AppFeatureTest, TheSessionsPreviewStateReachesTheVoicesBranch) {
    auto store = makeStore();
    store->send(Root::appSession(Session::delegate(Session::Delegate::PreviewPlaybackStateChanged{"F1", true})));
    store->receive(
        Root::voices(VoicesFeature::internal(VoicesFeature::Internal::SessionPreviewStateChanged{"F1", true})),
        [](auto& s) {
            s.voices.previewVoiceID = "F1";
            s.voices.isPreviewPlaying = true;
        });
    store->send(Root::appSession(Session::delegate(Session::Delegate::PreviewPlaybackStateChanged{std::nullopt, false})));
    store->receive(
        Root::voices(VoicesFeature::internal(VoicesFeature::Internal::SessionPreviewStateChanged{std::nullopt, false})),
        [](auto& s) {
            s.voices.previewVoiceID = std::nullopt;
            s.voices.isPreviewPlaying = false;
        });
    store->finish();
}

TEST_F(AppFeatureTest, AVoicesPreviewRequestBecomesTheSessionsOwnAction) {
    auto store = makeStore();
    store->send(Root::voices(VoicesFeature::delegate(VoicesFeature::Delegate::PreviewStopRequested{})));
    store->receive(Root::appSession(Session::internal(Session::Internal::PreviewStopRequested{})));
    store->finish();
    session.take();
}

TEST_F(AppFeatureTest, TheSetupsCompletionClosesItsWindowAndStartsTheUpdaterEachTime) {
    auto store = makeStore();
    store->send(Root::setup(SetupFeature::delegate(SetupFeature::Delegate::SetupCompleted{})));
    store->finish();
    EXPECT_EQ(lifecycle.take(), (Strings{"setup.close", "startIfNeeded"}));
    store->send(Root::setup(SetupFeature::delegate(SetupFeature::Delegate::SetupCompleted{})));
    store->finish();
    EXPECT_EQ(lifecycle.take(), (Strings{"setup.close", "startIfNeeded"}));
    // Any other setup action is the setup's own.
    EXPECT_TRUE(Root::route(Root::State::initial(), Root::setup(SetupFeature::view(SetupFeature::View::RetryTapped{})))
                    .isNone());
}

TEST_F(AppFeatureTest, TheLifecycleBranchKeepsItsPolicyInTheRootState) {
    auto store = makeStore();
    store->send(Root::lifecycle(Lifecycle::ActivationPolicyResolved{AppActivationPolicy::regular}),
                [](auto& s) { s.lifecycle.activationPolicy = AppActivationPolicy::regular; });
    store->finish();
    EXPECT_EQ(lifecycle.take(), Strings{"apply:AppActivationPolicy.regular"});
}

} // namespace
} // namespace voxlet::app::test
