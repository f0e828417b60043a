#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Support/TestEnvironment.hpp"

#include "Concurrency/AsyncStream.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/TaskHandle.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace voxlet::app::test {
namespace {

using namespace std::chrono_literals;
using Value = SettingsStore::Value;

// The live client over a Config on a settings file of its own; this thread
// is the main actor.
class SettingsClientLive : public ::testing::Test {
protected:
    void SetUp() override {
        main = concurrency::MainActor::installManual();
        store = SettingsStore::open(voxlet::test::freshFolder("settings-client") / "settings.json");
        config = Config::make(store, std::nullopt, /*isMockMode=*/true, /*isRunningTests=*/true);
        client = SettingsClient::live(config);
    }

    // Drains `stream` on the main actor into `into`.
    concurrency::TaskHandle<void> drain(concurrency::AsyncStream<SettingsSnapshot> stream,
                                        std::shared_ptr<std::vector<SettingsSnapshot>> into) {
        auto kept = std::make_shared<concurrency::AsyncStream<SettingsSnapshot>>(std::move(stream));
        return concurrency::spawn(concurrency::MainActor::executor(), [kept, into]() -> concurrency::Task<void> {
            while (auto value = co_await kept->next()) into->push_back(std::move(*value));
        });
    }

    std::shared_ptr<concurrency::ManualExecutor> main;
    std::shared_ptr<SettingsStore> store;
    std::shared_ptr<Config> config;
    SettingsClient client;
};

TEST_F(SettingsClientLive, theSnapshotIsWhatConfigHolds) {
    config->playSpeed = 1.4;
    config->selectedTranscriptionEngine = TranscriptionEngineType::whisper;
    const auto now = client.snapshot();
    EXPECT_EQ(now, config->snapshot());
    EXPECT_EQ(now.playSpeed, 1.4);
    EXPECT_EQ(now.selectedTranscriptionEngine, TranscriptionEngineType::whisper);
    EXPECT_EQ(now.selectedWhisperModel, "tiny"); // a test run's Config
    EXPECT_EQ(client.modelsDirectory(), config->modelsDir());
}

TEST_F(SettingsClientLive, aWriteAssignsTheSettingsGivenAndHandsThemBackAsConfigHoldsThem) {
    SettingsChange change;
    change.playSpeed = 3.0;
    change.hudPosition = std::string("bottom");
    change.selectedTranscriptionEngine = TranscriptionEngineType::whisper;
    const auto held = client.write(change);
    SettingsChange expected;
    expected.playSpeed = 2.0; // corrected
    expected.hudPosition = std::string("bottom");
    expected.selectedTranscriptionEngine = TranscriptionEngineType::whisper;
    EXPECT_EQ(held, expected) << "the settings given, as Config holds them; no other";
    EXPECT_EQ(config->playSpeed.get(), 2.0);
    EXPECT_EQ(config->hudPosition.get(), "bottom");
    EXPECT_EQ(store->object("playSpeed"), Value(2.0));
    EXPECT_EQ(store->object("selectedTranscriptionEngine"), Value(std::string("whisper")));
    // The others are left as they were.
    EXPECT_EQ(config->recordingTimeout.get(), 300.0);
}

TEST_F(SettingsClientLive, anEqualValueWritesNothing) {
    int willChange = 0;
    auto subscription = config->objectWillChange.subscribe([&] { ++willChange; });
    const auto generation = store->generation();
    SettingsChange change;
    change.playSpeed = config->playSpeed.get();
    change.enableHistory = config->enableHistory.get();
    change.selectedTranscriptionEngine = config->selectedTranscriptionEngine.get();
    EXPECT_EQ(client.write(change), change);
    EXPECT_EQ(client.write(SettingsChange{}), SettingsChange{});
    EXPECT_EQ(willChange, 0);
    EXPECT_EQ(store->generation(), generation);
}

TEST_F(SettingsClientLive, theChangesStartWithTheSettingsNowThenFollowEveryAssignment) {
    auto seen = std::make_shared<std::vector<SettingsSnapshot>>();
    auto handle = drain(client.changes(), seen);
    main->runUntil([&] { return !seen->empty(); }, 5s);
    ASSERT_EQ(seen->size(), 1u);
    EXPECT_EQ(seen->front(), config->snapshot());

    client.write(SettingsChange::of(&SettingsSnapshot::enableHistory, false));
    config->playSpeed = 3.0; // assigned, then corrected
    main->runUntil([&] { return seen->size() >= 4; }, 5s);
    ASSERT_EQ(seen->size(), 4u);
    EXPECT_FALSE((*seen)[1].enableHistory);
    EXPECT_EQ((*seen)[2].playSpeed, 3.0);
    EXPECT_EQ((*seen)[3].playSpeed, 2.0);
    EXPECT_EQ(seen->back(), config->snapshot());

    handle.cancel();
    main->runUntilIdle();
    config->playSpeed = 1.2;
    main->runUntilIdle();
    EXPECT_EQ(seen->size(), 4u) << "an ended stream hears nothing more";
}

TEST(SettingsClientTests, eachTestValueIsItsOwnTestRunConfig) {
    auto main = concurrency::MainActor::installManual();
    const auto a = SettingsClient::testValue();
    const auto b = SettingsClient::testValue();
    a.write(SettingsChange::of(&SettingsSnapshot::playSpeed, 1.7));
    EXPECT_EQ(a.snapshot().playSpeed, 1.7);
    EXPECT_EQ(b.snapshot().playSpeed, 1.05);
    EXPECT_EQ(a.snapshot().selectedWhisperModel, "tiny");
}

} // namespace
} // namespace voxlet::app::test
