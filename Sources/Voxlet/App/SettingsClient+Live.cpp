/*
 * Builds the settings client over one shared Config: reads are whole snapshots, writes go setting
 * by setting, and changes arrive as a stream of snapshots. The stream does its work in a job on
 * the main actor, which gives the current snapshot first and then one for each assignment.
 */
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"

#include "Voxlet/App/AudioEngineLiveStreams.hpp"
#include "Voxlet/Logic/Dependencies/PersistedSetting.hpp"

#include "VoxletCore/Extensions/UUID.hpp"
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/Subscription.hpp"

#include <string>
#include <utility>
#include <vector>

namespace voxlet::app {

namespace {

using concurrency::MainActor;

// Sets only the settings the change carries and collects what publishSetting gives back for them;
// a field absent from the change stays absent from the result.
SettingsChange written(Config& config, const SettingsChange& change) {
    SettingsChange held;
    config.forEachSetting([&](auto& setting, auto, auto changed) {
        const auto& wanted = change.*changed;
        if (!wanted) return;
        held.*changed = publishSetting(
            *wanted, [&](auto value) { setting.set(std::move(value)); }, [&] { return setting.get(); });
    });
    return held;
}

// Every assignment of a setting, as the settings after it: the snapshot
// with the assigned value in its place (a setting's subscribers hear the
// value before it is held). Not the current values on subscribing: the
// stream gives those itself.
PublisherOf<SettingsSnapshot> assignments(std::shared_ptr<Config> config) {
    return [config](std::function<void(const SettingsSnapshot&)> sink) {
        auto tokens = std::make_shared<std::vector<concurrency::Subscription>>();
        config->forEachSetting([&](auto& setting, auto field, auto) {
            auto greeted = std::make_shared<bool>(false);
            tokens->push_back(setting.subscribe([config, field, sink, greeted](const auto& value) {
                // The first call for each setting brings the value current on subscribing and is
                // dropped: exchange returns false then, and true for every later call.
                if (!std::exchange(*greeted, true)) return;
                SettingsSnapshot after = config->snapshot();
                after.*field = value;
                sink(after);
            }));
        });
        // One subscription stands for those of all the settings; its closure owns the tokens, and
        // cancelling it clears them together.
        return concurrency::Subscription([tokens] { tokens->clear(); });
    };
}

concurrency::AsyncStream<SettingsSnapshot> changeStream(std::shared_ptr<Config> config) {
    auto [stream, continuation] = concurrency::AsyncStream<SettingsSnapshot>::makeStream();
    auto subscription = std::make_shared<PublishedStreamSubscription>();
    // Registered before the job is posted, so a stream that ends before the job runs is found
    // cancelled there and nothing is subscribed.
    continuation.onTermination([subscription](concurrency::StreamTermination) { subscription->cancelUnderLock(); });
    MainActor::executor().post([config, subscription, continuation = continuation] {
        if (subscription->isCancelled()) return;
        // Yielded before subscribing, so the current snapshot precedes every assignment.
        continuation.yield(config->snapshot());
        subscription->subscribe<SettingsSnapshot>(
            assignments(config), [continuation = continuation](const SettingsSnapshot& settings) { continuation.yield(settings); });
    });
    return std::move(stream);
}

} // namespace

SettingsClient SettingsClient::live(std::shared_ptr<Config> config) {
    SettingsClient client;
    client.snapshot = [config] { return config->snapshot(); };
    client.changes = [config] { return changeStream(config); };
    client.write = [config](const SettingsChange& change) { return written(*config, change); };
    client.modelsDirectory = [config] { return config->modelsDir(); };
    return client;
}

// The random suite name keeps each test's settings apart from those of other tests.
std::shared_ptr<Config> SettingsClient::testConfig() {
    const std::string suite = "voxlet.tests.config." + UUID::random().uuidString();
    return Config::make(SettingsStore::suite(suite), suite, /*isMockMode=*/true, /*isRunningTests=*/true);
}

SettingsClient SettingsClient::testValue() { return live(testConfig()); }

} // namespace voxlet::app
