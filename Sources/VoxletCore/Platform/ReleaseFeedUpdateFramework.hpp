#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Platform/HTTPClient.hpp"
#include "VoxletCore/Platform/ReleaseFeed.hpp"
#include "VoxletCore/Platform/UpdateFramework.hpp"

#include "Concurrency/Executor.hpp"
#include "Concurrency/Task.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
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
// The user asked for a check, but no feed address is set.
struct NoReleaseFeed {};
using UpdateCheckResult = std::variant<UpdateAvailable, UpToDate, UpdateCheckFailed, UpdateCheckRefused, NoReleaseFeed>;

// The update framework of this platform: it reads a release feed over HTTP
// and reports a newer version; it downloads and installs nothing (packages
// install updates here), so the automatic-download switch is kept but has no
// effect. Without a feed address it contacts nothing and cannot check.
//
// Checks run as tasks on the runtime (the I/O executor: the delegate's answer
// may block), the schedule as delayed jobs; every check, scheduled or
// user-initiated, first asks the delegate whether it may run. Destroying the
// framework cancels a check that is running and waits for it to end.
class VOXLET_CORE_EXPORT ReleaseFeedUpdateFramework : public UpdateFramework {
public:
    struct Options {
        std::optional<std::string> feedURL;   // http or https
        std::string currentVersion;           // this program's version
        std::chrono::milliseconds firstScheduledCheck{std::chrono::minutes(1)};
        std::chrono::milliseconds scheduledCheckInterval{std::chrono::hours(24)};
        std::chrono::milliseconds requestTimeout{std::chrono::seconds(30)};
        // Called on the executor after each check that was not abandoned.
        std::function<void(const UpdateCheckResult&)> onCheckResult;
        // The framework's window for a check the user asked for: called, after
        // onCheckResult, with the outcome of each user-initiated check that was
        // not abandoned (a check asked for while another runs takes that one's
        // outcome, once), and at once with NoReleaseFeed when the user asks
        // for a check while no feed address is set.
        std::function<void(const UpdateCheckResult&)> onUserCheckResult;
        // The client the feed is fetched with; null: HTTPClient::shared().
        HTTPClient* httpClient = nullptr;
        // Where checks run; null: concurrency::ioExecutor().
        concurrency::Executor* executor = nullptr;
    };

    static constexpr const char* frameworkName = "ReleaseFeed";
    // The largest feed that is read.
    static constexpr std::size_t maximumFeedSize = 4 * 1024 * 1024;
    // The most redirects followed to the feed.
    static constexpr long maximumRedirects = 5;

    ReleaseFeedUpdateFramework(UpdateFrameworkDelegate& delegate, Options options);
    ~ReleaseFeedUpdateFramework() override;

    std::string name() const override { return frameworkName; }
    // Fails when the feed address is not an http or https address.
    void startUpdater() override;
    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool value) override;
    bool automaticallyDownloadsUpdates() const override;
    void setAutomaticallyDownloadsUpdates(bool value) override;
    // Started, with a feed address, and no check running or waiting.
    bool canCheckForUpdates() const override;
    // A user-initiated check; while a check runs, its outcome is shown instead.
    void checkForUpdates() override;

    // Fetches and reads the feed at the address; throws Error on failure
    // (CancellationError when the calling task is cancelled).
    static concurrency::Task<ReleaseFeed> fetchFeed(HTTPClient& client, std::string url,
                                                    std::chrono::milliseconds timeout);

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

} // namespace voxlet
