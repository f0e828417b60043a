/*
 * Runs the audio page's reducer in a TestStore against a scripted device client and against
 * settings kept in a real file in a fresh folder. A test sets the fake's defaults, sends a view
 * action, yields a list into a kept stream continuation, runs the manual main executor until idle,
 * and then receives the resulting actions in the order they arrive. The fake's shared record ties
 * the two sides together: the reducer's calls are logged there, and the test reads them and feeds
 * the streams through it. An observation still open at the end has to be stopped, by OnDisappear
 * or by finishing both streams, before the store's finish().
 */
#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Composable/TestStore.hpp"
#include "Voxlet/Logic/Dependencies/AudioDeviceClient.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"
#include "Voxlet/Logic/Audio/AudioFeature.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Support/FaultRecorder.hpp"
#include "Support/TestEnvironment.hpp"

#include "Concurrency/MainActor.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

namespace fs = std::filesystem;
using concurrency::AsyncStream;
using concurrency::MainActor;
using Feature = AudioFeature;
using State = Feature::State;
using Store = TestStore<State, Feature::Action>;
using View = Feature::View;
using Internal = Feature::Internal;
using Devices = std::vector<AudioDevice>;

// The yielded list and the expected list are both built here, so the fixed flags and the last text
// match on both sides of a comparison.
AudioDevice input(std::uint32_t id, std::string name) { return AudioDevice{id, std::move(name), true, false, "USB"}; }
AudioDevice output(std::uint32_t id, std::string name) {
    return AudioDevice{id, std::move(name), false, true, "Built-in"};
}

// Input comes first, then output. Both are plain 32-bit numbers, so swapping them would still
// compile.
Feature::Action hydrated(std::uint32_t in, std::uint32_t out) {
    return Feature::internal(Internal::AppearanceHydrated{in, out});
}
Feature::Action inputsUpdated(Devices list) { return Feature::internal(Internal::InputDevicesUpdated{std::move(list)}); }
Feature::Action outputsUpdated(Devices list) {
    return Feature::internal(Internal::OutputDevicesUpdated{std::move(list)});
}
Feature::Action defaultInput(std::uint32_t id) { return Feature::internal(Internal::DefaultInputUpdated{id}); }
Feature::Action defaultOutput(std::uint32_t id) { return Feature::internal(Internal::DefaultOutputUpdated{id}); }

// The pointer is taken by value, so the coroutine's frame keeps the number alive however late the
// body runs.
concurrency::Task<std::uint32_t> answer(std::shared_ptr<std::uint32_t> value) { co_return *value; }

// A device client the test drives: each list call makes a new stream the
// test feeds; the defaults are what the test sets; every call is kept in
// order.
struct FakeDevices {
    // Shared by pointer between the fake and each closure of the client, so the test sees calls
    // made through any copy of that client.
    struct Calls {
        // One continuation for each inputDevices() call, in call order: index 0 belongs to the
        // first appearance, index 1 to the second.
        std::vector<AsyncStream<Devices>::Continuation> inputFeeds;
        std::vector<AsyncStream<Devices>::Continuation> outputFeeds;
        // The two list calls leave no entry here; they show only in the sizes of the feeds.
        std::vector<std::string> log;
        // Held by pointer so that a test can change the answer after the client has been built and
        // handed to a store.
        std::shared_ptr<std::uint32_t> defaultInput = std::make_shared<std::uint32_t>(0);
        std::shared_ptr<std::uint32_t> defaultOutput = std::make_shared<std::uint32_t>(0);
    };
    std::shared_ptr<Calls> calls = std::make_shared<Calls>();

    // Operations that are not replaced below, such as the two that give the current device names,
    // keep their test value.
    AudioDeviceClient client() const {
        AudioDeviceClient c = testValue<AudioDeviceClient>();
        auto kept = calls;
        c.inputDevices = [kept] {
            auto [stream, continuation] = AsyncStream<Devices>::makeStream();
            kept->inputFeeds.push_back(continuation);
            // A structured binding is not moved implicitly on return, hence the explicit move.
            return std::move(stream);
        };
        c.outputDevices = [kept] {
            auto [stream, continuation] = AsyncStream<Devices>::makeStream();
            kept->outputFeeds.push_back(continuation);
            return std::move(stream);
        };
        c.setInputDevice = [kept](std::uint32_t id) { kept->log.push_back("setInput " + std::to_string(id)); };
        c.setOutputDevice = [kept](std::uint32_t id) { kept->log.push_back("setOutput " + std::to_string(id)); };
        c.refreshDevices = [kept] { kept->log.push_back("refresh"); };
        c.getDefaultInputDeviceID = [kept] {
            // Logged when the operation is called, not when the returned task is awaited.
            kept->log.push_back("defaultInput");
            return answer(kept->defaultInput);
        };
        c.getDefaultOutputDeviceID = [kept] {
            kept->log.push_back("defaultOutput");
            return answer(kept->defaultOutput);
        };
        return c;
    }
};

// A file that cannot be opened gives an empty string, so a search in the result fails as a normal
// expectation.
std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class AudioFeatureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Goes in before the settings and the config are made, so main-actor work from anything
        // built later waits until the test runs this executor.
        main = MainActor::installManual();
        file = voxlet::test::freshFolder("audio") / "settings.json";
        settings = SettingsStore::open(file);
        config = Config::make(settings, std::nullopt, /*isMockMode=*/true, /*isRunningTests=*/true);
    }

    // The closure holds its own copies of the client and the config pointer and does not refer to
    // the fixture. The settings client is the live one over the fixture's config, so a binding
    // sent to the store can be checked in config and in the file.
    std::unique_ptr<Store> makeStore(State initial = {}) {
        auto client = devices.client();
        auto kept = config;
        return std::make_unique<Store>(std::move(initial), reducer(Feature{}), [client, kept](DependencyValues& values) {
            values.set<AudioDeviceClient>(client);
            values.set<SettingsClient>(SettingsClient::live(kept));
        });
    }

    // State::initial() takes no arguments and finds its settings client through the scope, so the
    // scope must be alive while the return value is built. The values are declared before the
    // scope and therefore outlive it.
    State stateFromSettings() {
        config->resetToDefaults(); // the settings as a start loads them from the store
        DependencyValues values(DependencyContext::test);
        values.set<SettingsClient>(SettingsClient::live(config));
        DependencyValues::Scope scope(values);
        return State::initial();
    }

    // onAppear as far as the observation's two streams: the defaults read,
    // the hydration received, one refresh asked for.
    void appear(Store& store, std::uint32_t in, std::uint32_t out) {
        *devices.calls->defaultInput = in;
        *devices.calls->defaultOutput = out;
        // Both defaults have to be in place by now, because the work started here reads them.
        store.send(Feature::view(View::OnAppear{}));
        // On a second appearance with the same ids the closure assigns what the state already
        // holds, and the hydration is still received.
        store.receive(hydrated(in, out), [&](State& s) {
            s.defaultInputID = in;
            s.defaultOutputID = out;
        });
    }

    // Declared first, so it is destroyed last and is still there while the other members go away.
    voxlet::testing::FailOnFaults failOnFaults;
    std::shared_ptr<concurrency::ManualExecutor> main;
    fs::path file;
    std::shared_ptr<SettingsStore> settings;
    std::shared_ptr<Config> config;
    FakeDevices devices;
};

// Uses default construction rather than State::initial(), with no settings client set up, so these
// are the type's own starting values.
TEST_F(AudioFeatureTest, AFreshStateShowsTheOutputListFirstWithNothingSelected) {
    const State state;
    EXPECT_EQ(state.selectedTab, 0);
    EXPECT_EQ(state.defaultInputID, 0u);
    EXPECT_EQ(state.defaultOutputID, 0u);
    EXPECT_TRUE(state.inputDevices.empty());
    EXPECT_TRUE(state.outputDevices.empty());
    EXPECT_TRUE(state.isInterruptionEnabled);
}

struct StoredSwitchCase {
    const char* name;
    // An empty optional means that the key is absent, which is a different case from a stored
    // false.
    std::optional<SettingsStore::Value> stored;
    bool expected;
};

// Each case writes or removes the key and then loads the state anew. With the key absent the
// switch is on, while an integer 0 and the text NO both turn it off.
TEST_F(AudioFeatureTest, TheDuckingSwitchStartsFromWhatIsStoredAndIsOnWhenNothingIs) {
    const std::vector<StoredSwitchCase> cases = {
        {"nothing stored", std::nullopt, true},
        {"a stored false", SettingsStore::Value(false), false},
        {"a stored true", SettingsStore::Value(true), true},
        {"a number zero reads as false", SettingsStore::Value(std::int64_t{0}), false},
        {"the text NO reads as false", SettingsStore::Value(std::string("NO")), false},
        {"the text YES reads as true", SettingsStore::Value(std::string("YES")), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored) {
            settings->set("isInterruptionEnabled", *c.stored);
        } else {
            // The cases share one settings store, so the key is removed explicitly and the result
            // does not depend on which case ran before.
            settings->remove("isInterruptionEnabled");
        }
        EXPECT_EQ(stateFromSettings().isInterruptionEnabled, c.expected);
    }
}

// Nothing is stored at the start, so the switch begins as true and the first send is a real change
// to false.
TEST_F(AudioFeatureTest, SwitchingDuckingOffWritesFalseToConfigAndTheFileAndKeepsTheValueReadBack) {
    auto store = makeStore(stateFromSettings());
    store->send(Feature::bindInterruptionEnabled(false), [](State& s) { s.isInterruptionEnabled = false; });
    EXPECT_FALSE(config->isInterruptionEnabled.get());
    // The file is read directly below, so pending settings have to be written out first. The
    // search text includes the space after the colon and so depends on how the file is laid out.
    ASSERT_TRUE(settings->synchronize());
    EXPECT_NE(readText(file).find("\"isInterruptionEnabled\": false"), std::string::npos) << readText(file);
    EXPECT_FALSE(stateFromSettings().isInterruptionEnabled) << "the next start reads it back";
    // Loading a second state above reset the config but left this store's own state at false, so
    // true is a change again.
    store->send(Feature::bindInterruptionEnabled(true), [](State& s) { s.isInterruptionEnabled = true; });
    EXPECT_TRUE(config->isInterruptionEnabled.get());
    // The tab is the page's own: nothing is written for it.
    store->send(Feature::bindSelectedTab(1), [](State& s) { s.selectedTab = 1; });
    store->finish();
    // Neither binding reaches a device operation: no default is read, no device set, no refresh
    // asked for.
    EXPECT_TRUE(devices.calls->log.empty());
}

TEST_F(AudioFeatureTest, AppearingReadsBothDefaultsRefreshesOnceThenFollowsEachListAndItsDefault) {
    auto store = makeStore();
    appear(*store, 7, 4);
    // The whole log is compared, so this fixes the order, both defaults before the refresh, as
    // well as the single refresh.
    EXPECT_EQ(devices.calls->log, (std::vector<std::string>{"defaultInput", "defaultOutput", "refresh"}));
    ASSERT_EQ(devices.calls->inputFeeds.size(), 1u);
    ASSERT_EQ(devices.calls->outputFeeds.size(), 1u);

    devices.calls->inputFeeds[0].yield({input(7, "Built-in Microphone"), input(9, "Headset")});
    // Yielding only queues the list; the observing task has to run on the main executor before its
    // actions can be received.
    main->runUntilIdle();
    store->receive(inputsUpdated({input(7, "Built-in Microphone"), input(9, "Headset")}),
                   [](State& s) { s.inputDevices = {input(7, "Built-in Microphone"), input(9, "Headset")}; });
    // The default is read again after each list. It is still 7, so the action arrives without
    // changing the state and no closure is given.
    store->receive(defaultInput(7));

    // A default changed outside the program arrives with the next list.
    *devices.calls->defaultOutput = 6;
    devices.calls->outputFeeds[0].yield({output(4, "Speakers"), output(6, "HDMI")});
    main->runUntilIdle();
    store->receive(outputsUpdated({output(4, "Speakers"), output(6, "HDMI")}),
                   [](State& s) { s.outputDevices = {output(4, "Speakers"), output(6, "HDMI")}; });
    // The hydration left 4 here and the fake now answers 6, so this time the re-read moves the
    // mark.
    store->receive(defaultOutput(6), [](State& s) { s.defaultOutputID = 6; });

    // Both streams ending ends the observation.
    devices.calls->inputFeeds[0].finish();
    devices.calls->outputFeeds[0].finish();
    main->runUntilIdle();
    // No OnDisappear is sent: the observation has ended by itself because both of its streams are
    // finished.
    store->finish();
}

TEST_F(AudioFeatureTest, TwoAppearancesInARowLeaveExactlyOneObservation) {
    auto store = makeStore();
    appear(*store, 1, 2);
    appear(*store, 1, 2);
    // Each appearance opens its own pair of streams: index 0 is now the cancelled pair, index 1
    // the live one.
    ASSERT_EQ(devices.calls->inputFeeds.size(), 2u);
    ASSERT_EQ(devices.calls->outputFeeds.size(), 2u);
    // The first observation was cancelled: what its streams deliver never
    // reaches the state.
    devices.calls->inputFeeds[0].yield({input(1, "Old")});
    devices.calls->outputFeeds[0].yield({output(2, "Old")});
    main->runUntilIdle();
    devices.calls->inputFeeds[1].yield({input(1, "Microphone")});
    main->runUntilIdle();
    // Had an "Old" list got through, its action would have been queued ahead of this one and the
    // receive would not match.
    store->receive(inputsUpdated({input(1, "Microphone")}), [](State& s) { s.inputDevices = {input(1, "Microphone")}; });
    store->receive(defaultInput(1));
    // The second pair of streams is still open, so the page has to disappear before finish() can
    // find no work running.
    store->send(Feature::view(View::OnDisappear{}));
    store->finish();
}

TEST_F(AudioFeatureTest, AfterDisappearingAPluggedInDeviceLeavesTheListsAsTheyWereUntilTheNextAppearance) {
    auto store = makeStore();
    appear(*store, 1, 2);
    devices.calls->inputFeeds[0].yield({input(1, "Microphone")});
    main->runUntilIdle();
    store->receive(inputsUpdated({input(1, "Microphone")}), [](State& s) { s.inputDevices = {input(1, "Microphone")}; });
    store->receive(defaultInput(1));
    store->send(Feature::view(View::OnDisappear{}));
    // The continuation can still be yielded to after the observation has gone; the headset it
    // announces must not show up in the state.
    devices.calls->inputFeeds[0].yield({input(1, "Microphone"), input(3, "Headset")});
    main->runUntilIdle();
    EXPECT_EQ(store->state().inputDevices, (Devices{input(1, "Microphone")}));

    appear(*store, 1, 2);
    // The new appearance listens on a new stream, so the same list goes to index 1 and is received
    // this time.
    devices.calls->inputFeeds[1].yield({input(1, "Microphone"), input(3, "Headset")});
    main->runUntilIdle();
    store->receive(inputsUpdated({input(1, "Microphone"), input(3, "Headset")}),
                   [](State& s) { s.inputDevices = {input(1, "Microphone"), input(3, "Headset")}; });
    store->receive(defaultInput(1));
    store->send(Feature::view(View::OnDisappear{}));
    store->finish();
}

TEST_F(AudioFeatureTest, ChoosingADeviceMovesTheMarkAtOnceAndALaterListConfirmsOrRevertsIt) {
    auto store = makeStore();
    appear(*store, 1, 2);
    // Drops the entries made while appearing, so the next comparison covers the choice alone.
    devices.calls->log.clear();

    // The mark moves to 3 within the send itself, before any list or re-read default arrives.
    store->send(Feature::view(View::SetInputDevice{3}), [](State& s) { s.defaultInputID = 3; });
    EXPECT_EQ(devices.calls->log, (std::vector<std::string>{"setInput 3", "refresh"}));
    // The server refused: the re-read default puts the mark back.
    devices.calls->inputFeeds[0].yield({input(1, "Microphone"), input(3, "Headset")});
    main->runUntilIdle();
    store->receive(inputsUpdated({input(1, "Microphone"), input(3, "Headset")}),
                   [](State& s) { s.inputDevices = {input(1, "Microphone"), input(3, "Headset")}; });
    // The fake's setInputDevice only logs, so its default is still 1. The re-read therefore takes
    // the mark from 3 back to 1.
    store->receive(defaultInput(1), [](State& s) { s.defaultInputID = 1; });

    devices.calls->log.clear();
    store->send(Feature::view(View::SetOutputDevice{8}), [](State& s) { s.defaultOutputID = 8; });
    EXPECT_EQ(devices.calls->log, (std::vector<std::string>{"setOutput 8", "refresh"}));
    *devices.calls->defaultOutput = 8;
    devices.calls->outputFeeds[0].yield({output(2, "Speakers"), output(8, "HDMI")});
    main->runUntilIdle();
    store->receive(outputsUpdated({output(2, "Speakers"), output(8, "HDMI")}),
                   [](State& s) { s.outputDevices = {output(2, "Speakers"), output(8, "HDMI")}; });
    // Here the test set the fake's default to 8 by hand, so the re-read agrees with the mark and
    // changes nothing.
    store->receive(defaultOutput(8));

    devices.calls->log.clear();
    store->send(Feature::view(View::RefreshDevicesRequested{}));
    EXPECT_EQ(devices.calls->log, std::vector<std::string>{"refresh"});
    store->send(Feature::view(View::OnDisappear{}));
    store->finish();
}

// Looks for single fields instead of the whole text, so the layout around them may change without
// breaking the test.
TEST(AudioFeatureDescriptions, AFailingTestShowsTheDevicesByTheirFields) {
    State state;
    state.outputDevices = {output(4, "Speakers")};
    const auto text = describe(state);
    EXPECT_NE(text.find("name: \"Speakers\""), std::string::npos) << text;
    EXPECT_NE(text.find("id: 4"), std::string::npos) << text;
}

} // namespace
} // namespace voxlet::app::test
