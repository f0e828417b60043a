#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Platform/ReleaseFeedUpdateFramework.hpp"
#include "VoxletCore/Platform/UpdateFramework.hpp"

#include "Base/Error.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/Subscription.hpp"

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace voxlet {

class Config;
class SettingsStore;

// The update controller: owns the update framework's controller, keeps its
// two automatic-update switches equal to the settings, starts it once, runs
// a check on request and, as its delegate, refuses every check while
// first-run setup is incomplete or the audio engine is busy.
//
// Lives on the main actor; the framework's two callbacks may come from any
// thread and hop to the main actor. In a test run or in mock mode there is
// no controller and every operation is a harmless no-op.
class VOXLET_CORE_EXPORT Updater final : public UpdateFrameworkDelegate {
public:
    static constexpr const char* errorDomain = "com.voxlet.updater";
    static constexpr const char* deferredCheckDescription = "AudioEngine is active";
    // The settings key of the release feed's address; without one nothing is
    // contacted.
    static constexpr const char* feedURLKey = "SUFeedURL";
    // The feed address the settings hold, without surrounding white space;
    // none when none is set (the shipped default).
    static std::optional<std::string> feedURL(const SettingsStore& settings);
    // Whether the settings hold a feed address now. Any thread.
    bool hasReleaseFeed() const;

    // `isAudioSessionBusy` is called on the main actor; the framework's
    // controller is made by `makeController` (defaultControllerFactory for
    // the real one), except in a test run (`isRunningTests`) or mock mode.
    Updater(std::shared_ptr<Config> config, std::function<bool()> isAudioSessionBusy,
            UpdateFrameworkFactory makeController, bool isRunningTests);
    ~Updater() override;
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // The framework's controller; none in a test run or in mock mode.
    UpdateFramework* controller() const noexcept { return controller_.get(); }

    // Starts the framework's updater once; a failure is logged and the next
    // call tries again.
    void startIfNeeded();
    // startIfNeeded(), then the framework's user-initiated check.
    void checkForUpdates();
    bool canCheckForUpdates() const;
    // The deferral rule: false (with a debug line) while setup is incomplete
    // or audio is busy.
    bool shouldPerformUpdateCheck();

    // UpdateFrameworkDelegate (updater(_:mayPerform:error:) and
    // updaterWillRelaunchApplication(_:)).
    bool mayPerformUpdateCheck(UpdateFramework& framework, UpdateCheckKind kind, std::optional<Error>* error) override;
    void willRelaunchApplication(UpdateFramework& framework) override;

    // Runs `body` on the main actor and returns its value: at once when
    // already there, otherwise posted and waited for.
    template <class F>
    static std::invoke_result_t<F&> performOnMainActor(F&& body) {
        using R = std::invoke_result_t<F&>;
        if (concurrency::MainActor::isIsolated()) return body();
        std::promise<R> promise;
        auto result = promise.get_future();
        auto job = [body = std::forward<F>(body), promise = std::move(promise)]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    body();
                    promise.set_value();
                } else {
                    promise.set_value(body());
                }
            } catch (...) {
                promise.set_exception(std::current_exception());
            }
        };
        concurrency::MainActor::post(std::move(job));
        return result.get(); // a job dropped unrun gives std::future_error
    }

    // The controller the application uses: the release-feed framework on the
    // address in the settings (none: nothing is contacted). `showUserCheckResult`
    // shows the outcome of a check the user asked for (from any thread).
    static UpdateFrameworkFactory defaultControllerFactory(
        std::shared_ptr<Config> config, std::function<void(const UpdateCheckResult&)> showUserCheckResult = {});

private:
    struct Hop;
    void setupBindings();
    // Runs `body` on the main actor for a framework callback, unless this
    // object is destroyed first (then none).
    std::optional<bool> onMainActorWhileAlive(std::function<bool()> body);

    std::shared_ptr<Config> config_;
    std::function<bool()> isAudioSessionBusy_;
    bool isRunningTests_;
    std::unique_ptr<UpdateFramework> controller_;
    std::vector<concurrency::Subscription> cancellables_;
    bool hasStarted_ = false;
    std::shared_ptr<Hop> hop_;
};

} // namespace voxlet
