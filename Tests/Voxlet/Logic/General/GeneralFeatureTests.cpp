#include "Voxlet/Logic/Composable/Reducer.hpp"
#include "Voxlet/Logic/Composable/TestStore.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"
#include "Voxlet/Logic/General/GeneralFeature.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Support/FaultRecorder.hpp"
#include "Support/TestEnvironment.hpp"

#include "Concurrency/MainActor.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace voxlet::app::test {
namespace {

namespace fs = std::filesystem;
using Feature = GeneralFeature;
using State = Feature::State;
using Store = TestStore<State, Feature::Action>;
using Value = SettingsStore::Value;

class GeneralFeatureTest : public ::testing::Test {
protected:
    void SetUp() override {
        main = concurrency::MainActor::installManual();
        freshConfig();
    }

    void freshConfig() {
        file = voxlet::test::freshFolder("general") / "settings.json";
        settings = SettingsStore::open(file);
        config = Config::make(settings, std::nullopt, /*isMockMode=*/true, /*isRunningTests=*/true);
    }

    std::unique_ptr<Store> makeStore(State initial = {}) {
        auto kept = config;
        return std::make_unique<Store>(std::move(initial), reducer(Feature{}), [kept](DependencyValues& values) {
            values.set<SettingsClient>(SettingsClient::live(kept));
        });
    }

    voxlet::testing::FailOnFaults failOnFaults;
    std::shared_ptr<concurrency::ManualExecutor> main;
    fs::path file;
    std::shared_ptr<SettingsStore> settings;
    std::shared_ptr<Config> config;
};

TEST_F(GeneralFeatureTest, anEmptyStoreGivesTheDefaultOfEveryField) {
    const State state = State::from(SettingsTable::read(*settings, /*underTests=*/true));
    EXPECT_EQ(state, State{});
    EXPECT_EQ(state.recordingTimeout, 300);
    EXPECT_EQ(state.playSpeed, 1.05);
    EXPECT_EQ(state.diffusionSteps, 8);
    EXPECT_EQ(state.hudPosition, "top");
    EXPECT_TRUE(state.enableSmartPunctuation && state.enableMojibakeFix && state.enableSoundFeedback &&
                state.enableVisualAlerts && state.insertTranscriptIntoActiveField);
    EXPECT_FALSE(state.ignoreMarkdownLinkDestinations || state.repeatBackToMe);

    // The program's own start reads the container's Config.
    DependencyValues values(DependencyContext::test);
    values.set<SettingsClient>(SettingsClient::live(config));
    DependencyValues::Scope scope(values);
    EXPECT_EQ(State::initial(), State{});
}

struct StoredCase {
    const char* name;
    const char* key;
    Value stored;
    std::function<void(State&)> expect;
};

TEST_F(GeneralFeatureTest, storedValuesAreReadWithConfigsBoundsAndConversions) {
    const std::vector<StoredCase> cases = {
        {"steps 5 snap to 8", "diffusionSteps", Value(std::int64_t{5}), [](State&) {}},
        {"steps 0 give the default", "diffusionSteps", Value(std::int64_t{0}), [](State&) {}},
        {"steps 3 snap to 2", "diffusionSteps", Value(std::int64_t{3}), [](State& s) { s.diffusionSteps = 2; }},
        {"steps 12 snap to 10", "diffusionSteps", Value(std::int64_t{12}), [](State& s) { s.diffusionSteps = 10; }},
        {"an unknown position gives top", "hudPosition", Value(std::string("left")), [](State&) {}},
        {"bottom is kept", "hudPosition", Value(std::string("bottom")), [](State& s) { s.hudPosition = "bottom"; }},
        {"a timeout above the bound", "recordingTimeout", Value(900.0), [](State& s) { s.recordingTimeout = 600; }},
        {"a speed below the bound", "playSpeed", Value(0.2), [](State& s) { s.playSpeed = 0.5; }},
        {"a stored false beats a default true", "enableSmartPunctuation", Value(false),
         [](State& s) { s.enableSmartPunctuation = false; }},
        {"a stored false for visual alerts", "enableVisualAlerts", Value(false),
         [](State& s) { s.enableVisualAlerts = false; }},
        {"the text YES reads as true", "repeatBackToMe", Value(std::string("YES")),
         [](State& s) { s.repeatBackToMe = true; }},
        {"a non-zero number reads as true", "ignoreMarkdownLinkDestinations", Value(std::int64_t{2}),
         [](State& s) { s.ignoreMarkdownLinkDestinations = true; }},
        {"a zero reads as false", "insertTranscriptIntoActiveField", Value(std::int64_t{0}),
         [](State& s) { s.insertTranscriptIntoActiveField = false; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = SettingsStore::open(voxlet::test::freshFolder("general-stored") / "settings.json");
        store->set(c.key, c.stored);
        State expected;
        c.expect(expected);
        EXPECT_EQ(State::from(SettingsTable::read(*store, /*underTests=*/true)), expected);
    }
}

struct BindingCase {
    const char* name;
    Feature::Action binding;
    std::function<void(State&)> expect; // the state after it
    const char* key;
    Value inConfig; // what the settings store then holds
};

TEST_F(GeneralFeatureTest, eachBindingIsWrittenIntoConfigAndTheStateKeepsWhatConfigReadsBack) {
    const std::vector<BindingCase> cases = {
        {"a timeout in range", Feature::set("recordingTimeout", &State::recordingTimeout, 90.0),
         [](State& s) { s.recordingTimeout = 90; }, "recordingTimeout", Value(90.0)},
        {"a timeout of 700 stops at 600", Feature::set("recordingTimeout", &State::recordingTimeout, 700.0),
         [](State& s) { s.recordingTimeout = 600; }, "recordingTimeout", Value(600.0)},
        {"a timeout that is not finite", Feature::set("recordingTimeout", &State::recordingTimeout,
                                                      std::numeric_limits<double>::quiet_NaN()),
         [](State& s) { s.recordingTimeout = 300; }, "recordingTimeout", Value(300.0)},
        {"steps of 5 stay at 8", Feature::set("diffusionSteps", &State::diffusionSteps, std::int64_t{5}),
         [](State& s) { s.diffusionSteps = 8; }, "diffusionSteps", Value(std::int64_t{8})},
        {"fast", Feature::set("diffusionSteps", &State::diffusionSteps, std::int64_t{2}),
         [](State& s) { s.diffusionSteps = 2; }, "diffusionSteps", Value(std::int64_t{2})},
        {"quality", Feature::set("diffusionSteps", &State::diffusionSteps, std::int64_t{10}),
         [](State& s) { s.diffusionSteps = 10; }, "diffusionSteps", Value(std::int64_t{10})},
        {"refine punctuation off", Feature::set("enableSmartPunctuation", &State::enableSmartPunctuation, false),
         [](State& s) { s.enableSmartPunctuation = false; }, "enableSmartPunctuation", Value(false)},
        {"ignore destinations on",
         Feature::set("ignoreMarkdownLinkDestinations", &State::ignoreMarkdownLinkDestinations, true),
         [](State& s) { s.ignoreMarkdownLinkDestinations = true; }, "ignoreMarkdownLinkDestinations", Value(true)},
        {"repair encoding off", Feature::set("enableMojibakeFix", &State::enableMojibakeFix, false),
         [](State& s) { s.enableMojibakeFix = false; }, "enableMojibakeFix", Value(false)},
        {"sounds off", Feature::set("enableSoundFeedback", &State::enableSoundFeedback, false),
         [](State& s) { s.enableSoundFeedback = false; }, "enableSoundFeedback", Value(false)},
        {"visual alerts off", Feature::set("enableVisualAlerts", &State::enableVisualAlerts, false),
         [](State& s) { s.enableVisualAlerts = false; }, "enableVisualAlerts", Value(false)},
        {"bottom", Feature::set("hudPosition", &State::hudPosition, std::string("bottom")),
         [](State& s) { s.hudPosition = "bottom"; }, "hudPosition", Value(std::string("bottom"))},
        {"read back on", Feature::set("repeatBackToMe", &State::repeatBackToMe, true),
         [](State& s) { s.repeatBackToMe = true; }, "repeatBackToMe", Value(true)},
        {"insert off",
         Feature::set("insertTranscriptIntoActiveField", &State::insertTranscriptIntoActiveField, false),
         [](State& s) { s.insertTranscriptIntoActiveField = false; }, "insertTranscriptIntoActiveField",
         Value(false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshConfig();
        auto store = makeStore();
        store->send(c.binding, c.expect);
        store->finish();
        EXPECT_EQ(settings->object(c.key), c.inConfig);
        // Only the bound setting moved: the others still read their defaults.
        State fromConfig = State::from(SettingsTable::read(*settings, /*underTests=*/true));
        State expected;
        c.expect(expected);
        EXPECT_EQ(fromConfig, expected);
    }
}

TEST_F(GeneralFeatureTest, aSpeedIsClampedAndTheParentHearsTheValueConfigHolds) {
    auto store = makeStore();
    store->send(Feature::set("playSpeed", &State::playSpeed, 0.4), [](State& s) { s.playSpeed = 0.5; });
    store->receive(Feature::delegate(Feature::PlaySpeedChanged{0.5}));
    EXPECT_EQ(config->playSpeed.get(), 0.5);
    store->send(Feature::set("playSpeed", &State::playSpeed, 2.5), [](State& s) { s.playSpeed = 2.0; });
    store->receive(Feature::delegate(Feature::PlaySpeedChanged{2.0}));
    // Told again when Config already held the value.
    store->send(Feature::set("playSpeed", &State::playSpeed, 2.0));
    store->receive(Feature::delegate(Feature::PlaySpeedChanged{2.0}));
    store->finish();
}

TEST_F(GeneralFeatureTest, aBindingToTheValueConfigHoldsAssignsNothing) {
    int willChange = 0;
    auto subscription = config->objectWillChange.subscribe([&] { ++willChange; });
    const auto generation = settings->generation();
    auto store = makeStore();
    store->send(Feature::set("enableSoundFeedback", &State::enableSoundFeedback, true));
    store->send(Feature::set("hudPosition", &State::hudPosition, std::string("top")));
    store->send(Feature::set("diffusionSteps", &State::diffusionSteps, std::int64_t{8}));
    store->finish();
    EXPECT_EQ(willChange, 0);
    EXPECT_EQ(settings->generation(), generation);
}

TEST_F(GeneralFeatureTest, aDelegateActionSentInChangesNothing) {
    const auto generation = settings->generation();
    auto store = makeStore();
    store->send(Feature::delegate(Feature::PlaySpeedChanged{1.7}));
    store->finish();
    EXPECT_EQ(config->playSpeed.get(), 1.05);
    EXPECT_EQ(settings->generation(), generation);
}

} // namespace
} // namespace voxlet::app::test
