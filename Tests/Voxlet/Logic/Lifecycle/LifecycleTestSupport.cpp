/*
 * Builds the function that puts the fakes into a DependencyValues. Nothing is made until that
 * function runs: it then copies the pointer to the call list, reads fedStreams and hands out the
 * stream openers, so fedStreams has to be set before. The fakes that capture the world read
 * windows, listing, arguments, keptRecording and duringModelWait at the moment of the call, so a
 * test may change these later, and the world has to outlive the fakes.
 */
#include "LifecycleTestSupport.hpp"

#include "Voxlet/Logic/Dependencies/HUDClient.hpp"
#include "Voxlet/Logic/Dependencies/UUIDGeneratorKey.hpp"

namespace voxlet::app::test {

// The list is taken by value, so the coroutine owns its copy even when the caller's list changes
// before the task is awaited.
concurrency::Task<std::vector<ActivationPolicyWindowSnapshot>> readyWindows(
    std::vector<ActivationPolicyWindowSnapshot> windows) {
    co_return windows;
}

std::function<void(DependencyValues&)> LifecycleWorld::prepare() {
    return [this](DependencyValues& values) {
        // Shares the list itself: take() empties its contents and keeps the pointer, so calls made
        // afterwards still land where the test looks.
        auto kept = calls;
        auto record = [kept](std::string call) { kept->push_back(std::move(call)); };

        AppLifecycleClient lifecycle = testValue<AppLifecycleClient>();
        lifecycle.terminate = [record] { record("terminate"); };
        lifecycle.updateActivationPolicy = [record] { record("updateActivationPolicy"); };
        lifecycle.startObservingWindows = [record] { record("startObservingWindows"); };
        lifecycle.visibleWindowSnapshots = [this, record]() {
            record("visibleWindowSnapshots");
            // The call is on the list before this choice, so a test that takes over the listing
            // still sees it recorded.
            if (listing) return listing();
            return readyWindows(windows);
        };
        lifecycle.applyActivationPolicy = [record](AppActivationPolicy policy) -> concurrency::Task<void> {
            record("apply:" + describeValue(policy));
            co_return;
        };
        // Without fed streams the events of the testValue client stay in place.
        if (fedStreams) lifecycle.activationPolicyReevaluateEvents = reevaluations.open();
        values.set<AppLifecycleClient>(lifecycle);

        AppShortcutClient shortcutClient = testValue<AppShortcutClient>();
        shortcutClient.registerShortcuts = [record] { record("registerShortcuts"); };
        if (fedStreams) shortcutClient.events = shortcuts.open();
        values.set<AppShortcutClient>(shortcutClient);
        // Unless the streams are fed, these two clients stay as the DependencyValues already has
        // them.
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
        engine.cleanupOldArtifacts = [this, record]() -> concurrency::Task<std::optional<std::string>> {
            record("cleanupOldArtifacts");
            co_return keptRecording;
        };
        values.set<AudioEngineClient>(engine);
        HUDClient hud = testValue<HUDClient>();
        hud.show = [record](HUDEvent event, std::optional<std::string> detail) {
            // A detail of "x" ends the entry in ":x"; without a detail there is no trailing colon.
            record("hud:" + std::string(event.rawValue()) + (detail ? ":" + *detail : ""));
        };
        values.set<HUDClient>(hud);
        ModelManagerClient models = testValue<ModelManagerClient>();
        models.awaitInitialization = [this, record]() -> concurrency::Task<void> {
            record("awaitInitialization");
            // Runs after the call is recorded and before the task ends, so what it changes is in
            // place when the waiting launch goes on.
            if (duringModelWait) duringModelWait();
            co_return;
        };
        values.set<ModelManagerClient>(models);
        values.set<UpdatesClient>(UpdatesClient{[record] { record("checkForUpdates"); },
                                                [record] { record("startIfNeeded"); }});
        values.set<SetupWindowClient>(SetupWindowClient{[record] { record("setup.show"); },
                                                        [record] { record("setup.close"); },
                                                        [record] { record("setup.fitToContent"); }});
        // Settings go through the live client over the world's config, so reading or changing them
        // adds nothing to the call list.
        values.set<SettingsClient>(SettingsClient::live(config));
        values.set<VLogClient>(log.client());
        values.set<UUIDGeneratorKey>(UUIDGeneratorKey::incrementing());
    };
}

} // namespace voxlet::app::test
