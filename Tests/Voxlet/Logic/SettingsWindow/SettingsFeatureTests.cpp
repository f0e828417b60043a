/*
 * Tests how the settings window switches tabs and passes actions between itself and its pages. One
 * test runs the window's reducer alone over a table of switches; the later ones run the full body,
 * where the pages' effects come back through the store as further actions. The closure given to
 * send or receive makes the expected change of state, and a call without one expects none. Each
 * test with a store closes with finish(), after receiving the actions in the order they were sent.
 */
#include "Voxlet/Logic/Composable/TestStore.hpp"
#include "Voxlet/Logic/Help/HelpClient.hpp"
#include "Voxlet/Logic/SettingsWindow/SettingsFeature.hpp"

#include "Support/FaultRecorder.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/TestClock.hpp"
#include "Voxlet/Logic/Composable/ContinuousClockKey.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

using Feature = SettingsFeature;
using Store = TestStore<Feature::State, Feature::Action>;

// These helpers build the page actions that the window is expected to send, each wrapped in the
// window's case for that page.
Feature::Action permissionsAppeared() {
    return Feature::permissions(PermissionsFeature::view(PermissionsFeature::View::OnAppear{}));
}
Feature::Action permissionsDisappeared() {
    return Feature::permissions(PermissionsFeature::view(PermissionsFeature::View::OnDisappear{}));
}
Feature::Action audioAppeared() { return Feature::audio(AudioFeature::view(AudioFeature::View::OnAppear{})); }
Feature::Action modelsAppeared() { return Feature::models(ModelsFeature::view(ModelsFeature::View::OnAppear{})); }
Feature::Action historyAppeared() {
    return Feature::history(HistoryFeature::view(HistoryFeature::View::OnAppear{}));
}

// The tab is set directly instead of through selectTab, so that starting on a page sends nothing.
Feature::State on(SettingsTab tab) {
    Feature::State state;
    state.activeTab = tab;
    return state;
}

// GoogleTest makes a new fixture for each test. Members are destroyed in reverse order, so the
// fault check ends while the main executor is still held.
class SettingsFeatureTest : public ::testing::Test {
protected:
    std::shared_ptr<concurrency::ManualExecutor> main = concurrency::MainActor::installManual();
    voxlet::testing::FailOnFaults failOnFaults;
};

// The window's own part alone: what each switch sends to the pages (the
// pages' reducers do not run, so what they would start stays out).
TEST_F(SettingsFeatureTest, aSwitchTellsTheNewPageItAppearedAndPermissionsThatItWasLeft) {
    struct Case {
        const char* name;
        SettingsTab from;
        SettingsTab to;
        // In the order expected: the message to the page being left comes before the one to the
        // page being shown.
        std::vector<Feature::Action> sent;
    };
    // Only Permissions is told that it was left. Permissions, History, Models and Audio are told
    // that they appeared; General, Voices, Updates, Help and Maintenance are sent nothing. So
    // permissions to history sends two actions, general to models one, and history to maintenance
    // none. Choosing the tab already shown sends nothing, even for Permissions.
    const std::vector<Case> cases = {
        {"the page already shown", SettingsTab::general, SettingsTab::general, {}},
        {"permissions to history", SettingsTab::permissions, SettingsTab::history,
         {permissionsDisappeared(), historyAppeared()}},
        {"general to permissions", SettingsTab::general, SettingsTab::permissions, {permissionsAppeared()}},
        {"permissions to general", SettingsTab::permissions, SettingsTab::general, {permissionsDisappeared()}},
        {"history to maintenance", SettingsTab::history, SettingsTab::maintenance, {}},
        {"general to models", SettingsTab::general, SettingsTab::models, {modelsAppeared()}},
        {"models to history", SettingsTab::models, SettingsTab::history, {historyAppeared()}},
        {"permissions to models", SettingsTab::permissions, SettingsTab::models,
         {permissionsDisappeared(), modelsAppeared()}},
        {"general to voices", SettingsTab::general, SettingsTab::voices, {}},
        {"voices to updates", SettingsTab::voices, SettingsTab::updates, {}},
        {"updates to help", SettingsTab::updates, SettingsTab::help, {}},
        {"help to audio", SettingsTab::help, SettingsTab::audio, {audioAppeared()}},
        {"permissions to audio", SettingsTab::permissions, SettingsTab::audio,
         {permissionsDisappeared(), audioAppeared()}},
        {"audio to voices", SettingsTab::audio, SettingsTab::voices, {}},
        {"audio to audio", SettingsTab::audio, SettingsTab::audio, {}},
        {"permissions to permissions", SettingsTab::permissions, SettingsTab::permissions, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case, so no state or pending action passes from one row to the
        // next.
        Store store(on(c.from), [](Feature::State& state, const Feature::Action& action) {
            return Feature::reduceWindow(state, action);
        });
        // Choosing the same tab must leave the state as it was, so no change is given to expect.
        if (c.from == c.to) {
            store.send(Feature::selectTab(c.to));
        } else {
            store.send(Feature::selectTab(c.to), [&](auto& s) { s.activeTab = c.to; });
        }
        // A page action that comes out of order, or does not come, fails the row named by the
        // trace above.
        for (const auto& action : c.sent) store.receive(action);
        store.finish();
    }
}

TEST_F(SettingsFeatureTest, onAFreshStateGeneralIsActiveAndHelpShowsNoHotKeysYet) {
    DependencyValues values(DependencyContext::test); // the pages read the container's settings
    // State::initial() looks up its dependencies, so the scope has to be in force when it is
    // called. It is declared after the values it refers to and so ends before them.
    DependencyValues::Scope scope(values);
    const auto state = Feature::State::initial();
    EXPECT_EQ(state.activeTab, SettingsTab::general);
    // The placeholders stand until a ShortcutsLoaded brings a description.
    EXPECT_EQ(state.help.readHotkey, "Not assigned");
    EXPECT_EQ(state.help.listenHotkey, "Not assigned");
}

// Through the real pages: Help's row asks the window, the window switches
// and Permissions starts its polling; leaving it stops the polling.
TEST_F(SettingsFeatureTest, theHelpPagesPermissionsRowOpensPermissionsAndStartsItsPolling) {
    // Time stands still: the polling waits for its first interval.
    auto clock = std::make_shared<concurrency::TestClock>();
    // The clock is never advanced in this test, so the polling gives its first reading and no
    // second one.
    Store store(Feature::State{}, Feature::body(),
                [clock](DependencyValues& values) { values.set<ContinuousClockKey>(clock); });
    // The tap takes two steps to reach the window: Help answers its own view action with a
    // delegate action, and the window turns that into selectTab.
    store.send(Feature::help(HelpFeature::view(HelpFeature::View::PermissionsTapped{})));
    store.receive(Feature::help(HelpFeature::delegate(HelpFeature::Delegate::OpenPermissionsTab{})));
    store.receive(Feature::selectTab(SettingsTab::permissions), [](auto& s) { s.activeTab = SettingsTab::permissions; });
    store.receive(permissionsAppeared());
    // The first reading of the test client (nothing granted) changes nothing.
    store.receive(Feature::permissions(PermissionsFeature::refreshed(SetupMicrophonePermission::notDetermined, false)));
    // Asked again while there: nothing changes, nothing is sent.
    store.send(Feature::help(HelpFeature::view(HelpFeature::View::PermissionsTapped{})));
    store.receive(Feature::help(HelpFeature::delegate(HelpFeature::Delegate::OpenPermissionsTab{})));
    // No OnAppear follows, because the tab is already Permissions; the polling begun earlier goes
    // on alone.
    store.receive(Feature::selectTab(SettingsTab::permissions));
    // Leaving cancels the polling, so nothing is left running.
    store.send(Feature::selectTab(SettingsTab::help), [](auto& s) { s.activeTab = SettingsTab::help; });
    store.receive(permissionsDisappeared());
    store.finish();
}

// No page is sent OnAppear here and the tab is never chosen. Each expected change touches only the
// page's own part of the state, so a changed activeTab would fail the test.
TEST_F(SettingsFeatureTest, aPageActionWhileTheWindowIsClosedStillReachesItsPageAndLeavesTheTab) {
    Store store(Feature::State{}, Feature::body());
    const VoiceInfo voice("F1");
    store.send(Feature::voices(VoicesFeature::internal(VoicesFeature::Internal::VoicesUpdated{{voice}})),
               [&](auto& s) { s.voices.voices = {voice}; });
    store.send(Feature::updates(UpdatesFeature::bindAutomaticallyChecksForUpdates(false)),
               [](auto& s) { s.updates.automaticallyChecksForUpdates = false; });
    store.send(Feature::audio(AudioFeature::bindSelectedTab(1)), [](auto& s) { s.audio.selectedTab = 1; });
    store.finish();
}

TEST_F(SettingsFeatureTest, theHelpPagesOwnActionsDoNotMoveTheWindow) {
    // Shared with the closure, which the store's dependencies keep, so that the test can read it
    // at the end.
    auto opened = std::make_shared<std::vector<std::string>>();
    Store store(on(SettingsTab::help), Feature::body(), [opened](DependencyValues& values) {
        HelpClient help;
        help.openURL = [opened](std::string url) { opened->push_back(std::move(url)); };
        // The first description is the read shortcut, the second the listen one. With the first
        // missing, only listenHotkey is expected to change, to "Super+5", and readHotkey keeps its
        // text.
        help.shortcutDescriptions = [] { return ShortcutDescriptions{std::nullopt, std::string("Super+5")}; };
        values.set<HelpClient>(help);
    });
    store.send(Feature::help(HelpFeature::view(HelpFeature::View::OnAppear{})));
    store.receive(Feature::help(HelpFeature::ShortcutsLoaded{std::nullopt, std::string("Super+5")}),
                  [](auto& s) { s.help.listenHotkey = "Super+5"; });
    store.send(Feature::help(HelpFeature::view(HelpFeature::View::SupportTapped{})));
    store.finish();
    // One tap opens one address. Only the number is checked, so a changed support address does not
    // break this test.
    EXPECT_EQ(opened->size(), 1u);
}

} // namespace
} // namespace voxlet::app::test
