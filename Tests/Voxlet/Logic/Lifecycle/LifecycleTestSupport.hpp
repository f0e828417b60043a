#pragma once

#include "ClientTestSupport.hpp"

#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Dependencies/AppLifecycleClient.hpp"
#include "Voxlet/Logic/Dependencies/AudioEngineClient.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"
#include "Voxlet/Logic/Dependencies/LaunchArgumentsClient.hpp"
#include "Voxlet/Logic/Dependencies/MaintenanceClient.hpp"
#include "Voxlet/Logic/Dependencies/ModelManagerClient.hpp"
#include "Voxlet/Logic/Dependencies/SetupWindowClient.hpp"
#include "Voxlet/Logic/Dependencies/UpdatesClient.hpp"
#include "Voxlet/Logic/Lifecycle/AppShortcutClient.hpp"
#include "Voxlet/Logic/Lifecycle/AudioSessionClient.hpp"
#include "Voxlet/Logic/Lifecycle/LaunchAtLoginClient.hpp"

#include "VoxletCore/Foundation/Config.hpp"

#include "Concurrency/AsyncStream.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace voxlet::app::test {

// A stream client the test feeds: every call opens a new stream, whose
// continuation is kept here.
template <class T>
struct Fed {
    std::shared_ptr<std::vector<typename concurrency::AsyncStream<T>::Continuation>> feeds =
        std::make_shared<std::vector<typename concurrency::AsyncStream<T>::Continuation>>();

    std::function<concurrency::AsyncStream<T>()> open() const {
        auto kept = feeds;
        return [kept] {
            auto [stream, continuation] = concurrency::AsyncStream<T>::makeStream();
            kept->push_back(continuation);
            return std::move(stream);
        };
    }
    void yield(T value, std::size_t index = 0) const { feeds->at(index).yield(std::move(value)); }
    void finishAll() const {
        for (const auto& feed : *feeds) feed.finish();
    }
};

// A window listing that answers `windows` at once.
concurrency::Task<std::vector<ActivationPolicyWindowSnapshot>> readyWindows(
    std::vector<ActivationPolicyWindowSnapshot> windows);

// Every client the lifecycle calls, each recording its calls by name in one
// list, so a test sees their order.
struct LifecycleWorld {
    std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
    RecordedLog log;
    std::shared_ptr<Config> config = SettingsClient::testConfig();
    LaunchArguments arguments;
    // Runs inside awaitInitialization (something that finishes setup while
    // the launch waits).
    std::function<void()> duringModelWait;
    // What the engine's clean-up answers: where an earlier run's recording was kept.
    std::optional<std::string> keptRecording;
    // What the window listing answers; set `listing` to take over the call.
    std::vector<ActivationPolicyWindowSnapshot> windows;
    std::function<concurrency::Task<std::vector<ActivationPolicyWindowSnapshot>>()> listing;

    Fed<ActivationPolicyReevaluateEvent> reevaluations;
    Fed<AppDelegateEvent> delegateEvents;
    Fed<AppShortcutEvent> shortcuts;
    Fed<AppServiceEvent> services;
    Fed<MediaPauseEvent> mediaPauses;
    // With false, the event clients answer finished streams.
    bool fedStreams = false;

    std::vector<std::string> take() { return std::exchange(*calls, {}); }

    // Sets every client the lifecycle calls to this world's fakes, and new
    // identifiers (a hot key's trace) to 00000000-...0000, ...0001, ...
    std::function<void(DependencyValues&)> prepare();
};

} // namespace voxlet::app::test
