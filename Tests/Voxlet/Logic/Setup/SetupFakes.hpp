#pragma once

#include "Voxlet/Logic/Dependencies/AppLifecycleClient.hpp"
#include "Voxlet/Logic/Dependencies/LaunchArgumentsClient.hpp"
#include "Voxlet/Logic/Dependencies/ModelManagerClient.hpp"
#include "Voxlet/Logic/Dependencies/PermissionClient.hpp"
#include "Voxlet/Logic/Dependencies/SetupWindowClient.hpp"
#include "Voxlet/Logic/Setup/AppUIClient.hpp"

#include "Concurrency/AsyncStream.hpp"
#include "Concurrency/Clock.hpp"

#include <chrono>

#include <memory>
#include <string>
#include <vector>

namespace voxlet::app::test {

// What the fakes were asked, in order ("cancelDownloads", "close", ...).
using Journal = std::shared_ptr<std::vector<std::string>>;

// Permissions the test sets; each reading and request is counted.
struct FakePermissions {
    struct Readings {
        SetupMicrophonePermission microphone = SetupMicrophonePermission::notDetermined;
        bool trusted = false;
        int readings = 0;
        // When set, each microphone reading takes a second on it.
        std::shared_ptr<concurrency::Clock> delay;
    };
    std::shared_ptr<Readings> values = std::make_shared<Readings>();
    Journal journal;

    explicit FakePermissions(Journal journal) : journal(std::move(journal)) {}

    PermissionClient client() const {
        PermissionClient c;
        auto v = values;
        auto j = journal;
        c.microphonePermission = [v]() -> concurrency::Task<SetupMicrophonePermission> {
            ++v->readings;
            if (v->delay) co_await v->delay->sleep(std::chrono::seconds(1));
            co_return v->microphone;
        };
        c.isAccessibilityTrusted = [v]() -> concurrency::Task<bool> { co_return v->trusted; };
        c.requestMicrophone = [v, j]() -> concurrency::Task<bool> {
            j->push_back("requestMicrophone");
            v->microphone = SetupMicrophonePermission::authorized;
            co_return true;
        };
        c.promptAccessibility = [j]() -> concurrency::Task<void> {
            j->push_back("promptAccessibility");
            co_return;
        };
        c.openMicrophoneSettings = [j]() -> concurrency::Task<void> {
            j->push_back("openMicrophoneSettings");
            co_return;
        };
        c.openAccessibilitySettings = [j]() -> concurrency::Task<void> {
            j->push_back("openAccessibilitySettings");
            co_return;
        };
        return c;
    }
};

// A model store whose streams the test feeds; every stream made is kept
// and counted while its consumer runs.
struct FakeModels {
    struct Streams {
        std::vector<concurrency::AsyncStream<ModelState>::Continuation> status;
        std::vector<concurrency::AsyncStream<DownloadProgressUpdate>::Continuation> progress;
        int liveStatus = 0;
        int liveProgress = 0;
        int synchronisations = 0;
        bool ready = false;
    };
    std::shared_ptr<Streams> streams = std::make_shared<Streams>();
    Journal journal;

    explicit FakeModels(Journal journal) : journal(std::move(journal)) {}

    ModelManagerClient client() const {
        auto c = testValue<ModelManagerClient>();
        auto s = streams;
        auto j = journal;
        c.isReady = [s]() -> concurrency::Task<bool> { co_return s->ready; };
        c.ensureRequiredModelsReady = [s, j]() -> concurrency::Task<void> {
            ++s->synchronisations;
            j->push_back("ensureRequiredModelsReady");
            co_return;
        };
        c.cancelDownloads = [j]() -> concurrency::Task<void> {
            j->push_back("cancelDownloads");
            co_return;
        };
        c.statusStream = [s] {
            auto [stream, continuation] = concurrency::AsyncStream<ModelState>::makeStream();
            ++s->liveStatus;
            continuation.onTermination([s](auto) { --s->liveStatus; });
            s->status.push_back(continuation);
            return std::move(stream);
        };
        c.downloadProgressStream = [s] {
            auto [stream, continuation] = concurrency::AsyncStream<DownloadProgressUpdate>::makeStream();
            ++s->liveProgress;
            continuation.onTermination([s](auto) { --s->liveProgress; });
            s->progress.push_back(continuation);
            return std::move(stream);
        };
        return c;
    }
};

inline SetupWindowClient recordingWindow(Journal journal) {
    SetupWindowClient c;
    c.show = [journal] { journal->push_back("show"); };
    c.close = [journal] { journal->push_back("close"); };
    c.fitToContent = [journal] { journal->push_back("fitToContent"); };
    return c;
}

inline AppLifecycleClient recordingLifecycle(Journal journal) {
    auto c = testValue<AppLifecycleClient>();
    c.terminate = [journal] { journal->push_back("terminate"); };
    return c;
}

inline AppUIClient recordingUI(Journal journal) {
    AppUIClient c;
    c.bringSetupToFront = [journal] { journal->push_back("bringSetupToFront"); };
    return c;
}

inline LaunchArgumentsClient launchArguments(bool forceSetup) {
    LaunchArguments arguments;
    arguments.forceSetup = forceSetup;
    arguments.evaluateSetupGate = forceSetup;
    return LaunchArgumentsClient{[arguments] { return arguments; }};
}

} // namespace voxlet::app::test
