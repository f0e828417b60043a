/*
 * Builds dependency clients whose operations are closures over shared state, so that a test can
 * steer what they answer and read back what was asked of them. Each closure holds its own shared
 * pointer, so a client keeps working after the fake that made it is gone. Clients given the same
 * journal append to one list, which makes the order of calls across different clients comparable.
 */
#include "SetupFakes.hpp"

#include <utility>

namespace voxlet::app::test {

PermissionClient FakePermissions::client() const {
    PermissionClient c;
    auto v = values;
    auto j = journal;
    c.microphonePermission = [v]() -> concurrency::Task<SetupMicrophonePermission> {
        ++v->readings;
        // The reading is counted before this wait and the permission is read after it. A grant
        // made while a reading sleeps therefore shows up in that reading's result.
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

ModelManagerClient FakeModels::client() const {
    // Starts from the test value and replaces the operations below; anything not assigned here
    // stays as testValue supplied it.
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
        // The live count goes up when the stream is made and down when it terminates, while its
        // continuation stays in the vector. The vector's size is thus the number of streams ever
        // made, not of those running.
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

SetupWindowClient recordingWindow(Journal journal) {
    SetupWindowClient c;
    c.show = [journal] { journal->push_back("show"); };
    c.close = [journal] { journal->push_back("close"); };
    c.fitToContent = [journal] { journal->push_back("fitToContent"); };
    return c;
}

AppLifecycleClient recordingLifecycle(Journal journal) {
    auto c = testValue<AppLifecycleClient>();
    c.terminate = [journal] { journal->push_back("terminate"); };
    return c;
}

AppUIClient recordingUI(Journal journal) {
    AppUIClient c;
    c.bringSetupToFront = [journal] { journal->push_back("bringSetupToFront"); };
    return c;
}

LaunchArgumentsClient launchArguments(bool forceSetup) {
    LaunchArguments arguments;
    arguments.forceSetup = forceSetup;
    // The gate is evaluated only when setup is forced, so false leaves both flags off.
    arguments.evaluateSetupGate = forceSetup;
    return LaunchArgumentsClient{[arguments] { return arguments; }};
}

} // namespace voxlet::app::test
