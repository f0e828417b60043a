#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Platform/UpdateFramework.hpp"
#include "VoxletCore/Platform/ReleaseFeed.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

namespace voxlet {

// The outcome of one update check.
struct VOXLET_CORE_EXPORT UpdateAvailable {
    ReleaseFeedItem release;
};
struct UpToDate {};
struct VOXLET_CORE_EXPORT UpdateCheckFailed {
    Error error;
};
struct VOXLET_CORE_EXPORT UpdateCheckRefused {
    std::optional<Error> reason;
};
using UpdateCheckResult = std::variant<UpdateAvailable, UpToDate, UpdateCheckFailed, UpdateCheckRefused>;

// The update framework of this platform: it reads a release feed over HTTP
// and reports a newer version; it downloads and installs nothing (packages
// install updates here), so the automatic-download switch is kept but has no
// effect. Without a feed address it contacts nothing and cannot check.
//
// Checks run on a worker thread of the object's own; every check, scheduled
// or user-initiated, first asks the delegate whether it may run.
class VOXLET_CORE_EXPORT ReleaseFeedUpdateFramework : public UpdateFramework {
public:
    struct Options {
        std::optional<std::string> feedURL;   // http or https
        std::string currentVersion;           // this program's version
        std::chrono::milliseconds firstScheduledCheck{std::chrono::minutes(1)};
        std::chrono::milliseconds scheduledCheckInterval{std::chrono::hours(24)};
        std::chrono::milliseconds requestTimeout{std::chrono::seconds(30)};
        // Called on the worker thread after each check.
        std::function<void(const UpdateCheckResult&)> onCheckResult;
    };

    static constexpr const char* frameworkName = "ReleaseFeed";
    // The largest feed that is read.
    static constexpr std::size_t maximumFeedSize = 4 * 1024 * 1024;

    ReleaseFeedUpdateFramework(UpdateFrameworkDelegate& delegate, Options options);
    ~ReleaseFeedUpdateFramework() override;

    std::string name() const override { return frameworkName; }
    // Fails when the feed address is not an http or https address.
    void startUpdater() override;
    bool automaticallyChecksForUpdates() const override { return automaticChecks_; }
    void setAutomaticallyChecksForUpdates(bool value) override;
    bool automaticallyDownloadsUpdates() const override { return automaticDownloads_; }
    void setAutomaticallyDownloadsUpdates(bool value) override { automaticDownloads_ = value; }
    // Started, with a feed address, and no check running or waiting.
    bool canCheckForUpdates() const override;
    void checkForUpdates() override;

    // Fetches and reads the feed at the address; throws Error on failure.
    static ReleaseFeed fetchFeed(const std::string& url, std::chrono::milliseconds timeout,
                                 const std::atomic<bool>* cancelled = nullptr);

private:
    void run();
    void performCheck(UpdateCheckKind kind);

    UpdateFrameworkDelegate& delegate_;
    Options options_;
    std::atomic<bool> automaticChecks_{true};
    std::atomic<bool> automaticDownloads_{false};

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool started_ = false;
    bool checkRequested_ = false;
    bool checking_ = false;
    std::atomic<bool> stopping_{false};
    std::chrono::steady_clock::time_point nextScheduledCheck_{};
    std::thread worker_;
};

} // namespace voxlet
