/*
 * Tests the updates page against a real settings store over a JSON file in a fresh folder, with
 * the update checker replaced by a counter. A test first calls openSettings, which writes the file
 * and builds the config; the initial state and the store are then made from that config. Switch
 * changes are checked in the state, in the config and, after synchronize(), in the file itself.
 */
#include "Voxlet/Logic/Updates/UpdatesFeature.hpp"

#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Composable/TestStore.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"
#include "Voxlet/Logic/Dependencies/UpdatesClient.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Support/FaultRecorder.hpp"
#include "Support/TestEnvironment.hpp"

#include "Concurrency/MainActor.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace voxlet::app::test {
namespace {

namespace fs = std::filesystem;
using concurrency::MainActor;
using Feature = UpdatesFeature;
using Store = TestStore<Feature::State, Feature::Action>;

const std::string checksKey(Constants::UserDefaults::automaticallyChecksForUpdates);
const std::string downloadsKey(Constants::UserDefaults::automaticallyDownloadsUpdates);

// Reads the file directly, bypassing the store and config, so it shows what really reached the
// disk. A file that cannot be read, text that is not a JSON object, an absent key and a value that
// is not a Boolean all give nullopt. A stored 0 is therefore nullopt here, although the page reads
// it as off.
std::optional<bool> storedBool(const fs::path& file, const std::string& key) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const auto parsed = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object() || !parsed.contains(key) || !parsed.at(key).is_boolean()) return std::nullopt;
    return parsed.at(key).get<bool>();
}

// config and settings stay null until openSettings runs, so it has to come before
// stateFromSettings and makeStore.
class UpdatesFeatureTest : public ::testing::Test {
protected:
    void SetUp() override {
        main = MainActor::installManual();
        file = voxlet::test::freshFolder("updates") / "settings.json";
    }

    // A Config over a settings file that holds `contents`.
    void openSettings(const nlohmann::json& contents) {
        // Each call gets its own folder (updates-1, updates-2, ...), so a test that opens settings
        // several times never sees an earlier case's file.
        file = voxlet::test::freshFolder("updates-" + std::to_string(++opened)) / "settings.json";
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << contents.dump();
        }
        settings = SettingsStore::open(file);
        config = Config::make(settings, std::nullopt, /*isMockMode=*/true, /*isRunningTests=*/true);
    }

    Feature::State stateFromSettings() {
        DependencyValues values(DependencyContext::test);
        values.set<SettingsClient>(SettingsClient::live(config));
        // State::initial() takes no arguments and finds the settings through the current scope, so
        // the client must be set before the scope opens and the scope must last through the call.
        DependencyValues::Scope scope(values);
        return Feature::State::initial();
    }

    std::unique_ptr<Store> makeStore(Feature::State initial) {
        // The closures hold copies of the shared pointers instead of the fixture, and the counter
        // they raise is the one the tests read through checks. A call to startIfNeeded fails the
        // test, since nothing on this page should start the updater.
        auto kept = config;
        auto counter = checks;
        return std::make_unique<Store>(std::move(initial), reducer(Feature{}), [kept, counter](DependencyValues& values) {
            values.set<SettingsClient>(SettingsClient::live(kept));
            values.set<UpdatesClient>(UpdatesClient{[counter] { ++*counter; }, [] { FAIL() << "startIfNeeded"; }});
        });
    }

    voxlet::testing::FailOnFaults failOnFaults;
    std::shared_ptr<concurrency::ManualExecutor> main;
    fs::path file;
    std::shared_ptr<SettingsStore> settings;
    std::shared_ptr<Config> config;
    std::shared_ptr<int> checks = std::make_shared<int>(0);
    int opened = 0;
};

struct InitialCase {
    const char* name;
    nlohmann::json stored;
    bool checksOn;
    bool downloadsOn;
};

TEST_F(UpdatesFeatureTest, ThePageStartsFromTheStoredSwitchesAndOtherwiseChecksWithoutDownloading) {
    // Each missing key falls back on its own: with only downloads stored, checks still come out
    // on. In the last row the numbers 0 and 1 read as off and on.
    const std::vector<InitialCase> cases = {
        {"nothing stored", nlohmann::json::object(), true, false},
        {"both stored on", {{checksKey, true}, {downloadsKey, true}}, true, true},
        {"both stored off", {{checksKey, false}, {downloadsKey, false}}, false, false},
        {"only downloads stored", {{downloadsKey, true}}, true, true},
        {"a number reads as a Boolean", {{checksKey, 0}, {downloadsKey, 1}}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openSettings(c.stored);
        const auto state = stateFromSettings();
        EXPECT_EQ(state.automaticallyChecksForUpdates, c.checksOn);
        EXPECT_EQ(state.automaticallyDownloadsUpdates, c.downloadsOn);
    }
}

TEST_F(UpdatesFeatureTest, ThePageStartsKnowingWhetherAReleaseFeedIsSet) {
    openSettings(nlohmann::json::object());
    // The same settings serve both rounds and only the client's third function differs, so
    // hasReleaseFeed can come from nowhere else.
    for (const bool set : {false, true}) {
        DependencyValues values(DependencyContext::test);
        values.set<SettingsClient>(SettingsClient::live(config));
        UpdatesClient updates{[] {}, [] {}, [set] { return set; }};
        values.set<UpdatesClient>(updates);
        // Declared inside the loop, so each round's scope ends before the next one installs its
        // own values.
        DependencyValues::Scope scope(values);
        EXPECT_EQ(Feature::State::initial().hasReleaseFeed, set);
    }
}

TEST_F(UpdatesFeatureTest, SwitchingChecksOffStoresBothOffAndSwitchingThemOnAgainLeavesDownloadsOff) {
    // Starts with both on, so that switching checks off has a downloads switch to take down with
    // it. Switching checks on again must not bring the old downloads value back.
    openSettings({{checksKey, true}, {downloadsKey, true}});
    auto store = makeStore(stateFromSettings());
    store->send(Feature::bindAutomaticallyChecksForUpdates(false), [](auto& s) {
        s.automaticallyChecksForUpdates = false;
        s.automaticallyDownloadsUpdates = false;
    });
    // The config is read straight after send: both settings are already written by then, without
    // waiting for finish().
    EXPECT_FALSE(config->automaticallyChecksForUpdates.get());
    EXPECT_FALSE(config->automaticallyDownloadsUpdates.get());
    store->send(Feature::bindAutomaticallyChecksForUpdates(true), [](auto& s) { s.automaticallyChecksForUpdates = true; });
    store->finish();
    EXPECT_TRUE(config->automaticallyChecksForUpdates.get());
    EXPECT_FALSE(config->automaticallyDownloadsUpdates.get());
    // The file is read next, so the pending changes must be on disk first; the ASSERT stops the
    // test here rather than comparing an outdated file.
    ASSERT_TRUE(settings->synchronize());
    EXPECT_EQ(storedBool(file, checksKey), true);
    // Comparing with false also demands that the key is present, as a missing one would give
    // nullopt. Downloads are stored as off, not removed.
    EXPECT_EQ(storedBool(file, downloadsKey), false);
    // Moving the switches does not itself ask for an update check.
    EXPECT_EQ(*checks, 0);
}

TEST_F(UpdatesFeatureTest, SwitchingDownloadsOnWhileCheckingStoresDownloadsOnly) {
    openSettings(nlohmann::json::object());
    auto store = makeStore(stateFromSettings());
    store->send(Feature::bindAutomaticallyDownloadsUpdates(true), [](auto& s) { s.automaticallyDownloadsUpdates = true; });
    store->finish();
    EXPECT_TRUE(config->automaticallyChecksForUpdates.get());
    EXPECT_TRUE(config->automaticallyDownloadsUpdates.get());
    ASSERT_TRUE(settings->synchronize());
    EXPECT_EQ(storedBool(file, downloadsKey), true);
    EXPECT_EQ(storedBool(file, checksKey), true);
    // Builds the page's state anew from the same config, as on a later opening, to show that the
    // switch comes back on.
    EXPECT_EQ(stateFromSettings().automaticallyDownloadsUpdates, true);
}

TEST_F(UpdatesFeatureTest, EachCheckNowAsksTheUpdateCheckerOnceAndChangesNoState) {
    openSettings(nlohmann::json::object());
    auto store = makeStore(stateFromSettings());
    // No expected change is given, because a check leaves the page's state as it is. The counter
    // reads 1 right after the first send and 2 after the second, so requests are neither merged
    // nor repeated.
    store->send(Feature::view(Feature::View::CheckNowTriggered{}));
    EXPECT_EQ(*checks, 1);
    store->send(Feature::view(Feature::View::CheckNowTriggered{}));
    store->finish();
    EXPECT_EQ(*checks, 2);
}

} // namespace
} // namespace voxlet::app::test
