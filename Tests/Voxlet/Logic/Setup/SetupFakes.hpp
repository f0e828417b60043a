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

    PermissionClient client() const;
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

    ModelManagerClient client() const;
};

// Clients that note their calls in `journal`: the setup window's ("show",
// "close", "fitToContent"), the lifecycle's ("terminate"), the UI's
// ("bringSetupToFront").
SetupWindowClient recordingWindow(Journal journal);
AppLifecycleClient recordingLifecycle(Journal journal);
AppUIClient recordingUI(Journal journal);
// Launch arguments that force setup (and evaluate its gate) or do neither.
LaunchArgumentsClient launchArguments(bool forceSetup);

} // namespace voxlet::app::test
