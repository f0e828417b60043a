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

inline concurrency::Task<std::vector<ActivationPolicyWindowSnapshot>> readyWindows(
    std::vector<ActivationPolicyWindowSnapshot> windows) {
    co_return windows;
}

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

    std::function<void(DependencyValues&)> prepare() {
        return [this](DependencyValues& values) {
            auto kept = calls;
            auto record = [kept](std::string call) { kept->push_back(std::move(call)); };

            AppLifecycleClient lifecycle = testValue<AppLifecycleClient>();
            lifecycle.terminate = [record] { record("terminate"); };
            lifecycle.updateActivationPolicy = [record] { record("updateActivationPolicy"); };
            lifecycle.startObservingWindows = [record] { record("startObservingWindows"); };
            lifecycle.visibleWindowSnapshots = [this, record]() {
                record("visibleWindowSnapshots");
                if (listing) return listing();
                return readyWindows(windows);
            };
            lifecycle.applyActivationPolicy = [record](AppActivationPolicy policy) -> concurrency::Task<void> {
                record("apply:" + describeValue(policy));
                co_return;
            };
            if (fedStreams) lifecycle.activationPolicyReevaluateEvents = reevaluations.open();
            values.set<AppLifecycleClient>(lifecycle);

            AppShortcutClient shortcutClient = testValue<AppShortcutClient>();
            shortcutClient.registerShortcuts = [record] { record("registerShortcuts"); };
            if (fedStreams) shortcutClient.events = shortcuts.open();
            values.set<AppShortcutClient>(shortcutClient);
            if (fedStreams) {
                values.set<AppDelegateEventsClient>(AppDelegateEventsClient::live(delegateEvents.open()));
                values.set<AppServicesClient>(AppServicesClient::live(services.open()));
            }

            AudioSessionClient audioSession = testValue<AudioSessionClient>();
            audioSession.setupRemoteCommands = [record]() -> concurrency::Task<void> {
                record("setupRemoteCommands");
                co_return;
            };
            if (fedStreams) audioSession.mediaPauseEvents = mediaPauses.open();
            values.set<AudioSessionClient>(audioSession);

            values.set<LaunchArgumentsClient>(LaunchArgumentsClient{[this] { return arguments; }});
            MaintenanceClient maintenance = testValue<MaintenanceClient>();
            maintenance.cleanupClipboardSnapshots = [record]() -> concurrency::Task<void> {
                record("cleanupClipboardSnapshots");
                co_return;
            };
            values.set<MaintenanceClient>(maintenance);
            values.set<LaunchAtLoginClient>(LaunchAtLoginClient{[record](bool enabled) -> concurrency::Task<void> {
                record(enabled ? "launchAtLogin:on" : "launchAtLogin:off");
                co_return;
            }});
            AudioEngineClient engine = testValue<AudioEngineClient>();
            engine.cleanupOldArtifacts = [record]() -> concurrency::Task<void> {
                record("cleanupOldArtifacts");
                co_return;
            };
            values.set<AudioEngineClient>(engine);
            ModelManagerClient models = testValue<ModelManagerClient>();
            models.awaitInitialization = [this, record]() -> concurrency::Task<void> {
                record("awaitInitialization");
                if (duringModelWait) duringModelWait();
                co_return;
            };
            values.set<ModelManagerClient>(models);
            values.set<UpdatesClient>(UpdatesClient{[record] { record("checkForUpdates"); },
                                                    [record] { record("startIfNeeded"); }});
            values.set<SetupWindowClient>(SetupWindowClient{[record] { record("setup.show"); },
                                                            [record] { record("setup.close"); },
                                                            [record] { record("setup.fitToContent"); }});
            values.set<SettingsClient>(SettingsClient::live(config));
            values.set<VLogClient>(log.client());
        };
    }
};

} // namespace voxlet::app::test
