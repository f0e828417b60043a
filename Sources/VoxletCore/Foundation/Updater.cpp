#include "VoxletCore/Foundation/Updater.hpp"

#include "VoxletCore/Extensions/ErrorDescription.hpp"
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Platform/ReleaseFeedUpdateFramework.hpp"

#include <condition_variable>
#include <mutex>

namespace voxlet {

using concurrency::MainActor;

// What a framework callback waiting for the main actor shares with it: the
// object's death wakes the waiter, and a hop that runs after the death does
// nothing.
struct Updater::Hop {
    std::mutex mutex;
    std::condition_variable changed;
    bool alive = true;
};

Updater::Updater(std::shared_ptr<Config> config, std::function<bool()> isAudioSessionBusy,
                 UpdateFrameworkFactory makeController, bool isRunningTests)
    : config_(std::move(config)),
      isAudioSessionBusy_(std::move(isAudioSessionBusy)),
      isRunningTests_(isRunningTests),
      hop_(std::make_shared<Hop>()) {
    MainActor::assertIsolated("Updater.init");
    if (isRunningTests_ || config_->isMockModeEnabled.get()) return;
    if (makeController) controller_ = makeController(*this);
    setupBindings();
}

Updater::~Updater() {
    {
        std::lock_guard lock(hop_->mutex);
        hop_->alive = false;
    }
    // A callback waiting for the main actor (which is here, destroying this
    // object) gives up, so the framework's thread can end.
    hop_->changed.notify_all();
    cancellables_.clear();
    controller_.reset();
}

void Updater::setupBindings() {
    if (!controller_) return;
    // One way only: the settings drive the framework's switches.
    cancellables_.push_back(config_->automaticallyChecksForUpdates.subscribe([this](const bool& value) {
        if (controller_) controller_->setAutomaticallyChecksForUpdates(value);
    }));
    cancellables_.push_back(config_->automaticallyDownloadsUpdates.subscribe([this](const bool& value) {
        if (controller_) controller_->setAutomaticallyDownloadsUpdates(value);
    }));
}

void Updater::startIfNeeded() {
    MainActor::assertIsolated("Updater.startIfNeeded");
    if (isRunningTests_ || config_->isMockModeEnabled.get() || !controller_ || hasStarted_) return;
    try {
        controller_->startUpdater();
        hasStarted_ = true;
        vlog(VLogLevel::info, "Updater: {} started", controller_->name());
    } catch (const std::exception&) {
        vlog(VLogLevel::error, "Updater: startUpdater failed: {}",
                              errorDescription(std::current_exception()));
    }
}

void Updater::checkForUpdates() {
    MainActor::assertIsolated("Updater.checkForUpdates");
    startIfNeeded();
    if (controller_) controller_->checkForUpdates();
}

bool Updater::canCheckForUpdates() const { return controller_ && controller_->canCheckForUpdates(); }

bool Updater::shouldPerformUpdateCheck() {
    MainActor::assertIsolated("Updater.shouldPerformUpdateCheck");
    if (!config_->hasCompletedSetup.get()) {
        vlog(VLogLevel::debug, "Updater: Check deferred - first-run setup is not complete.");
        return false;
    }
    if (isAudioSessionBusy_ && isAudioSessionBusy_()) {
        vlog(VLogLevel::debug, "Updater: Check deferred - AudioEngine is active.");
        return false;
    }
    return true;
}

std::optional<bool> Updater::onMainActorWhileAlive(std::function<bool()> body) {
    if (MainActor::isIsolated()) return body();
    struct Answer {
        bool done = false;
        bool value = false;
    };
    auto answer = std::make_shared<Answer>();
    auto hop = hop_;
    auto job = [hop, answer, body = std::move(body)] {
        {
            std::lock_guard lock(hop->mutex);
            if (!hop->alive) return;
        }
        // On the main actor, where the object is destroyed: alive until this
        // job returns.
        bool value = body();
        std::lock_guard lock(hop->mutex);
        answer->value = value;
        answer->done = true;
        hop->changed.notify_all();
    };
    MainActor::post(std::move(job));
    std::unique_lock lock(hop->mutex);
    hop->changed.wait(lock, [&] { return answer->done || !hop->alive; });
    if (!answer->done) return std::nullopt;
    return answer->value;
}

bool Updater::mayPerformUpdateCheck(UpdateFramework&, UpdateCheckKind, std::optional<Error>* error) {
    bool allowed = onMainActorWhileAlive([this] { return shouldPerformUpdateCheck(); }).value_or(false);
    // One error for either reason, as the framework shows it.
    if (!allowed && error) *error = Error(errorDomain, 1, deferredCheckDescription);
    return allowed;
}

void Updater::willRelaunchApplication(UpdateFramework&) {
    onMainActorWhileAlive([] {
        vlog(VLogLevel::info, "Updater: Application will relaunch for update.");
        return true;
    });
}

std::optional<std::string> Updater::feedURL(const SettingsStore& settings) {
    const auto url = settings.string(feedURLKey);
    if (!url) return std::nullopt;
    const auto first = url->find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::nullopt;
    return url->substr(first, url->find_last_not_of(" \t\r\n") - first + 1);
}

bool Updater::hasReleaseFeed() const { return config_ && feedURL(config_->defaults()).has_value(); }

UpdateFrameworkFactory Updater::defaultControllerFactory(
    std::shared_ptr<Config> config, std::function<void(const UpdateCheckResult&)> showUserCheckResult) {
    return [config, showUserCheckResult](UpdateFrameworkDelegate& delegate) -> std::unique_ptr<UpdateFramework> {
        ReleaseFeedUpdateFramework::Options options;
        options.feedURL = feedURL(config->defaults());
        options.currentVersion = Constants::App::version();
        options.onCheckResult = [](const UpdateCheckResult& result) {
            auto log = VLog::shared();
            if (auto* available = std::get_if<UpdateAvailable>(&result)) {
                const auto& release = available->release;
                log->log(VLogLevel::info, VLogCategory::app, "Updater: Version {} is available{}{}",
                          release.displayVersion.value_or(release.version), release.link ? ": " : "",
                          release.link.value_or(""));
            } else if (std::holds_alternative<UpToDate>(result)) {
                log->log("Updater: No newer version in the release feed.", VLogLevel::info);
            } else if (auto* failed = std::get_if<UpdateCheckFailed>(&result)) {
                log->log(VLogLevel::warning, VLogCategory::app, "Updater: Update check failed: {}", failed->error.description());
            }
        };
        options.onUserCheckResult = showUserCheckResult;
        return std::make_unique<ReleaseFeedUpdateFramework>(delegate, std::move(options));
    };
}

} // namespace voxlet
