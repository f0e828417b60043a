#include "Voxlet/Logic/Dependencies/PermissionClient.hpp"

#include "Voxlet/App/PermissionClientLive.hpp"
#include "Voxlet/Desktop/DesktopWorkspace.hpp"
#include "Voxlet/Desktop/Routes/SessionProbeReader.hpp"
#include "Voxlet/Desktop/Routes/SessionRoutesState.hpp"
#include "Voxlet/UI/Alert.hpp"

#include "VoxletCore/Audio/MicrophoneAccess.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/VLog.hpp"

#include "Concurrency/CheckedContinuation.hpp"
#include "Concurrency/IOExecutor.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/SwitchTo.hpp"

#include <QApplication>
#include <QWidget>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace voxlet::app {

namespace {

using concurrency::Task;

// Runs a blocking reader on the I/O executor and answers what it read, or
// `fallback` when it has not answered within `bound` (the reader then ends
// on its own time, its answer dropped). `afterwards` runs on the same worker
// once the answer is given, so its time never counts against the bound.
template <class T>
Task<T> bounded(std::function<T()> reader, T fallback, std::chrono::milliseconds bound,
                std::function<void()> afterwards = {}) {
    auto body = [reader = std::move(reader), fallback, bound,
                 afterwards = std::move(afterwards)](concurrency::CheckedContinuation<T> continuation) {
        auto claimed = std::make_shared<std::atomic<bool>>(false);
        concurrency::ioExecutor().post([reader, continuation, claimed, afterwards] {
            T value = reader ? reader() : T{};
            if (!claimed->exchange(true)) continuation.resume(std::move(value));
            if (afterwards) afterwards();
        });
        concurrency::ioExecutor().postAfter(bound, [continuation, claimed, fallback] {
            if (!claimed->exchange(true)) continuation.resume(fallback);
        });
    };
    co_return co_await concurrency::withCheckedContinuation<T>(std::move(body));
}

// The last readings logged, so a reading is logged when it changes and not
// at every poll.
struct ReadingLog {
    std::mutex mutex;
    std::optional<std::string> missingTrust;
    std::optional<bool> accessibilityBus;
    // The last microphone reading that answered in time.
    std::optional<SetupMicrophonePermission> microphone;

    // Whether `value` differs from the last one (and keeps it).
    template <class T>
    bool changed(std::optional<T>& last, const T& value) {
        std::lock_guard lock(mutex);
        if (last && *last == value) return false;
        last = value;
        return true;
    }
};


SetupMicrophonePermission mapped(MicrophonePermissionStatus status) {
    switch (status) {
    case MicrophonePermissionStatus::authorized: return SetupMicrophonePermission::authorized;
    case MicrophonePermissionStatus::restricted:
    case MicrophonePermissionStatus::denied: return SetupMicrophonePermission::denied;
    case MicrophonePermissionStatus::notDetermined: return SetupMicrophonePermission::notDetermined;
    case MicrophonePermissionStatus::noMicrophone: return SetupMicrophonePermission::noMicrophone;
    }
    return SetupMicrophonePermission::notDetermined;
}

// The program's own windows, raised so the user sees why nothing was
// granted. Main actor.
void raiseOwnWindow() {
    if (!qApp) return;
    QWidget* chosen = QApplication::activeWindow();
    if (!chosen) {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && !(widget->windowFlags() & Qt::ToolTip) &&
                !widget->windowFlags().testFlag(Qt::Tool)) {
                chosen = widget;
                break;
            }
        }
    }
    if (!chosen) return;
    chosen->raise();
    chosen->activateWindow();
}

Task<bool> readTrust(PermissionClient::LiveParts parts, std::shared_ptr<ReadingLog> readings) {
    auto read = parts.readMissingTrust;
    auto log = parts.log;
    auto bus = parts.readAccessibilityBus;
    // The trust answers first; whether the bus runs is read after it, on the
    // same worker, and only logged.
    std::function<std::optional<std::string>()> reader = [read, log, bus, readings]() -> std::optional<std::string> {
        std::string missing = read ? read() : std::string("no reader");
        if (readings->changed(readings->missingTrust, missing) && log) {
            log(missing.empty() ? std::string("PermissionClient: accessibility trusted (posted keys and hot keys have a route)")
                                : "PermissionClient: accessibility untrusted (" + missing +
                                      "): Listen cannot paste, Read cannot copy and the hot keys are not grabbed",
                !missing.empty());
        }
        return missing;
    };
    std::function<void()> afterwards = [log, bus, readings] {
        const bool running = bus ? bus() : false;
        if (readings->changed(readings->accessibilityBus, running) && log) {
            log(running ? std::string("PermissionClient: accessibility bus running; selections are read through it")
                        : std::string("PermissionClient: no accessibility bus; selections will be copied "
                                      "(PRIMARY, then posted Ctrl+C)"),
                !running);
        }
    };
    const auto answer =
        co_await bounded<std::optional<std::string>>(std::move(reader), std::nullopt, parts.bound, std::move(afterwards));
    co_return answer && answer->empty();
}

} // namespace

PermissionClient PermissionClient::live(LiveParts parts) {
    auto readings = std::make_shared<ReadingLog>();
    PermissionClient client;
    client.microphonePermission = [parts, readings]() -> Task<SetupMicrophonePermission> {
        return [](LiveParts parts, std::shared_ptr<ReadingLog> readings) -> Task<SetupMicrophonePermission> {
            // A busy machine's late answer tells nothing new: the last one stands.
            std::optional<SetupMicrophonePermission> last;
            {
                std::lock_guard lock(readings->mutex);
                last = readings->microphone;
            }
            std::function<std::optional<SetupMicrophonePermission>()> read =
                [read = parts.readMicrophone]() -> std::optional<SetupMicrophonePermission> {
                return read ? read() : SetupMicrophonePermission::notDetermined;
            };
            const auto answer =
                co_await bounded<std::optional<SetupMicrophonePermission>>(std::move(read), std::nullopt, parts.bound);
            if (!answer) co_return last.value_or(SetupMicrophonePermission::notDetermined);
            std::lock_guard lock(readings->mutex);
            readings->microphone = *answer;
            co_return *answer;
        }(parts, readings);
    };
    client.requestMicrophone = [parts]() -> Task<bool> {
        const auto lookup = [&parts](std::string_view name) -> std::optional<std::string> {
            return parts.environment(std::string(name));
        };
        if (parts.environment && Constants::App::isTestRunVariableSet(lookup)) {
            return []() -> Task<bool> { co_return true; }();
        }
        return [](LiveParts parts) -> Task<bool> {
            const auto status = co_await bounded<SetupMicrophonePermission>(
                parts.requestMicrophone, SetupMicrophonePermission::notDetermined, parts.bound);
            co_return status == SetupMicrophonePermission::authorized;
        }(parts);
    };
    client.isAccessibilityTrusted = [parts, readings]() -> Task<bool> { return readTrust(parts, readings); };
    client.promptAccessibility = [parts, readings]() -> Task<void> {
        return [](LiveParts parts, std::shared_ptr<ReadingLog> readings) -> Task<void> {
            const bool trusted = co_await readTrust(parts, readings);
            if (trusted) co_return;
            co_await concurrency::switchTo(concurrency::MainActor::executor());
            if (parts.raiseWindow) parts.raiseWindow();
            if (parts.log) {
                parts.log("PermissionClient: no accessibility prompt exists on this desktop; "
                          "the permission guidance says what is missing",
                          true);
            }
        }(parts, readings);
    };
    client.openMicrophoneSettings = [parts]() -> Task<void> {
        return [](LiveParts parts) -> Task<void> {
            co_await concurrency::switchTo(concurrency::MainActor::executor());
            const bool opened = parts.openSettings && parts.openSettings(PermissionGuidance::SettingsPane::microphone);
            // Nothing else would show that the button did anything.
            if (!opened && parts.tell) {
                parts.tell(PermissionGuidance::Microphone::noSoundSettingsTitle,
                           PermissionGuidance::Microphone::noSoundSettingsBody);
            }
        }(parts);
    };
    client.openAccessibilitySettings = [parts]() -> Task<void> {
        return [](LiveParts parts) -> Task<void> {
            co_await concurrency::switchTo(concurrency::MainActor::executor());
            if (parts.openSettings) parts.openSettings(PermissionGuidance::SettingsPane::accessibility);
        }(parts);
    };
    client.sessionRoutes = [parts]() -> Task<SessionRouteReading> {
        return [](LiveParts parts) -> Task<SessionRouteReading> {
            // Read once per process: the first reading may wait for the
            // session's probe, on the I/O executor.
            co_await concurrency::switchTo(concurrency::ioExecutor());
            co_return parts.readSessionRoutes ? parts.readSessionRoutes() : SessionRouteReading{};
        }(parts);
    };
    return client;
}

PermissionClient PermissionClient::live() { return live(liveParts()); }

PermissionClient::LiveParts PermissionClient::liveParts() {
    // The composition root hands the program's routes down
    // (livePermissionParts); a client made without them reads a state of its
    // own, made with it.
    return livePermissionParts(SessionRoutesState::live());
}

PermissionClient::LiveParts livePermissionParts(std::shared_ptr<SessionRoutesState> routes) {
    using LiveParts = PermissionClient::LiveParts;
    LiveParts parts;
    parts.readMicrophone = [] { return mapped(probeMicrophoneAccess(PermissionClient::probeBound)); };
    parts.requestMicrophone = [] { return mapped(requestMicrophoneAccess(PermissionClient::probeBound)); };
    parts.readMissingTrust = [routes] { return routes->read()->missing(); };
    parts.readAccessibilityBus = [] {
        return SessionProbeReader::accessibilityBusAvailable(PermissionClient::probeBound);
    };
    parts.environment = [](const std::string& name) {
        const char* value = std::getenv(name.c_str());
        return std::string(value ? value : "");
    };
    parts.log = [](const std::string& line, bool problem) {
        if (problem) {
            vlog(VLogLevel::warning, "{}", line);
        } else {
            vlog(VLogLevel::info, "{}", line);
        }
    };
    parts.raiseWindow = raiseOwnWindow;
    // The reading waits for the routes' bus questions (bounded), so a page
    // never shows a portal as missing while the bus is still starting it.
    parts.readSessionRoutes = [routes] { return SessionRouteReading{true, *routes->read()}; };
    parts.openSettings = [routes](PermissionGuidance::SettingsPane pane) {
        // On X11 the desktop's accessibility panel changes neither the
        // session type nor XTEST: the guide's section on them is the way.
        if (pane == PermissionGuidance::SettingsPane::accessibility && !routes->current()->wayland()) {
            return DesktopWorkspace().open(std::string(PermissionGuidance::guideURL(pane)));
        }
        return DesktopWorkspace().openSettings(pane);
    };
    parts.tell = [](std::string_view title, std::string_view text) {
        runAlertModally(Alert{std::string(title), std::string(text), {"OK"}});
    };
    return parts;
}

} // namespace voxlet::app
