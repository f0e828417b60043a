#include "Voxlet/Logic/Composable/TestStore.hpp"
#include "Voxlet/Logic/Help/HelpClient.hpp"
#include "Voxlet/Logic/Help/HelpFeature.hpp"

#include "VoxletCore/Foundation/Constants.hpp"

#include "Support/FaultRecorder.hpp"

#include "Concurrency/MainActor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

using Feature = HelpFeature;
using Store = TestStore<Feature::State, Feature::Action>;

// A help client that answers the given texts and keeps what it opened.
struct RecordingHelp {
    std::shared_ptr<std::vector<std::string>> opened = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<int> descriptionCalls = std::make_shared<int>(0);
    ShortcutDescriptions descriptions;

    HelpClient client() const {
        HelpClient c;
        auto urls = opened;
        auto calls = descriptionCalls;
        const auto answer = descriptions;
        c.openURL = [urls](std::string url) { urls->push_back(std::move(url)); };
        c.shortcutDescriptions = [calls, answer] {
            ++*calls;
            return answer;
        };
        return c;
    }
};

class HelpFeatureTest : public ::testing::Test {
protected:
    std::unique_ptr<Store> makeStore(const RecordingHelp& help) {
        return std::make_unique<Store>(Feature::State{}, reducer(Feature{}),
                                       [client = help.client()](DependencyValues& values) { values.set<HelpClient>(client); });
    }

    std::shared_ptr<concurrency::ManualExecutor> main = concurrency::MainActor::installManual();
    voxlet::testing::FailOnFaults failOnFaults;
};

TEST_F(HelpFeatureTest, beforeTheyLoadBothHotKeysReadNotAssigned) {
    const Feature::State state;
    EXPECT_EQ(state.readHotkey, "Not assigned");
    EXPECT_EQ(state.listenHotkey, "Not assigned");
}

TEST_F(HelpFeatureTest, appearingLoadsTheHotKeysAndAMissingOneReadsNotAssigned) {
    RecordingHelp help;
    help.descriptions = ShortcutDescriptions{std::nullopt, std::string("Super+5")};
    auto store = makeStore(help);
    store->send(Feature::view(Feature::View::OnAppear{}));
    store->receive(Feature::ShortcutsLoaded{std::nullopt, std::string("Super+5")},
                   [](auto& s) { s.listenHotkey = "Super+5"; });
    store->finish();
    EXPECT_EQ(*help.descriptionCalls, 1);
}

TEST_F(HelpFeatureTest, eachAppearanceReadsThemAgain) {
    RecordingHelp help;
    help.descriptions = ShortcutDescriptions{std::string("Super+6"), std::string("Ctrl+Alt+Space")};
    auto store = makeStore(help);
    store->send(Feature::view(Feature::View::OnAppear{}));
    store->receive(Feature::ShortcutsLoaded{std::string("Super+6"), std::string("Ctrl+Alt+Space")}, [](auto& s) {
        s.readHotkey = "Super+6";
        s.listenHotkey = "Ctrl+Alt+Space";
    });
    // A hot key removed elsewhere shows at the next appearance.
    store->send(Feature::ShortcutsLoaded{std::nullopt, std::nullopt}, [](auto& s) {
        s.readHotkey = "Not assigned";
        s.listenHotkey = "Not assigned";
    });
    store->send(Feature::view(Feature::View::OnAppear{}));
    store->receive(Feature::ShortcutsLoaded{std::string("Super+6"), std::string("Ctrl+Alt+Space")}, [](auto& s) {
        s.readHotkey = "Super+6";
        s.listenHotkey = "Ctrl+Alt+Space";
    });
    store->finish();
    EXPECT_EQ(*help.descriptionCalls, 2);
}

TEST_F(HelpFeatureTest, aHotKeyAnotherProgramHoldsIsShownTakenUntilItIsBound) {
    RecordingHelp help;
    help.descriptions = ShortcutDescriptions{std::string("Super+6"), std::string("Super+5"), true, false};
    auto store = makeStore(help);
    store->send(Feature::view(Feature::View::OnAppear{}));
    store->receive(Feature::ShortcutsLoaded{std::string("Super+6"), std::string("Super+5"), true, false},
                   [](auto& s) {
                       s.readHotkey = "Super+6";
                       s.listenHotkey = "Super+5";
                       s.readHotkeyTaken = true;
                   });
    // Without a shortcut there is nothing to be taken.
    store->send(Feature::ShortcutsLoaded{std::nullopt, std::string("Super+5"), true, false}, [](auto& s) {
        s.readHotkey = "Not assigned";
        s.readHotkeyTaken = false;
    });
    store->finish();
}

TEST_F(HelpFeatureTest, theLinksOpenTheUserGuideAndTheSupportPageEachTimeTheyAreTapped) {
    RecordingHelp help;
    auto store = makeStore(help);
    store->send(Feature::view(Feature::View::UserGuideTapped{}));
    store->send(Feature::view(Feature::View::UserGuideTapped{}));
    store->send(Feature::view(Feature::View::SupportTapped{}));
    store->finish();
    const std::string guide(Constants::Support::userGuideURL);
    const std::string support(Constants::Support::pageURL);
    EXPECT_EQ(*help.opened, (std::vector<std::string>{guide, guide, support}));
    EXPECT_TRUE(guide.starts_with("https://"));
    EXPECT_TRUE(guide.ends_with("/guide.html"));
    EXPECT_TRUE(support.starts_with("https://"));
}

TEST_F(HelpFeatureTest, thePermissionsRowOnlyAsksTheWindowForThePermissionsPage) {
    RecordingHelp help;
    auto store = makeStore(help);
    store->send(Feature::view(Feature::View::PermissionsTapped{}));
    store->receive(Feature::delegate(Feature::Delegate::OpenPermissionsTab{}));
    store->finish();
    EXPECT_TRUE(help.opened->empty());
    EXPECT_EQ(*help.descriptionCalls, 0);
}

TEST(HelpClient, anUnsetClientReportsEachOperationAndAnswersNoShortcuts) {
    auto main = concurrency::MainActor::installManual();
    voxlet::testing::FaultRecorder faults;
    const auto client = unimplementedValue<HelpClient>();
    client.openURL("https://example.invalid/");
    EXPECT_EQ(client.shortcutDescriptions(), ShortcutDescriptions{});
    EXPECT_THAT(faults.take(), ::testing::ElementsAre(::testing::HasSubstr("Unimplemented: 'HelpClient.openURL'"),
                                                      ::testing::HasSubstr("Unimplemented: 'HelpClient.shortcutDescriptions'")));
}

} // namespace
} // namespace voxlet::app::test
