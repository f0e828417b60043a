/*
 * Checks a release feed for newer versions, on a schedule and when the user asks. A timer or
 * checkForUpdates leads to beginCheck, which spawns performCheck; that asks the delegate, fetches
 * and parses the feed, reports the result through the option callbacks and then arms the next
 * timer. All changing state sits in Core under one mutex, which is released while the delegate,
 * the fetch and the callbacks run. The checking flag keeps checks from overlapping, and stop ends
 * a running one before the framework goes away.
 */
#include "VoxletCore/Platform/ReleaseFeedUpdateFramework.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/CancellationError.hpp"
#include "Concurrency/IOExecutor.hpp"
#include "Concurrency/TaskHandle.hpp"

#include <fmt/format.h>

#include <cctype>
#include <mutex>

namespace voxlet {

using namespace concurrency;

namespace {

bool isHTTPAddress(const std::string& url) {
    auto lower = url.substr(0, 8);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

} // namespace

// The address is taken by value so that it lives in the coroutine; the client is only referenced
// and must outlive the task. Transport errors become feed errors here, while other exceptions, a
// cancel among them, pass through to the caller.
Task<ReleaseFeed> ReleaseFeedUpdateFramework::fetchFeed(HTTPClient& client, std::string url,
                                                        std::chrono::milliseconds timeout) {
    if (!isHTTPAddress(url)) throw ReleaseFeedError("The release feed address is not an http or https address");
    HTTPRequest request;
    request.url = std::move(url);
    request.idleTimeout = timeout;
    // The same limit for the whole request keeps a server that sends a little at a time from
    // stretching it.
    request.totalTimeout = timeout;
    request.maxRedirects = maximumRedirects;
    request.maxBodyBytes = maximumFeedSize;
    std::optional<HTTPResponse> response;
    std::optional<HTTPTransportError> failure;
    try {
        auto fetching = client.fetch(std::move(request));
        response.emplace(co_await std::move(fetching));
    } catch (const HTTPTransportError& error) {
        failure = error;
    }
    if (failure) {
        // The message spells out the limit, so it has to change together with maximumFeedSize.
        if (failure->isTooLarge()) throw ReleaseFeedError("The release feed is larger than 4 MiB");
        throw ReleaseFeedError(fmt::format("The release feed cannot be fetched: {}", failure->description()));
    }
    const long status = response->head.status;
    if (status != 200) throw ReleaseFeedError(fmt::format("The release feed answered with HTTP status {}", status));
    co_return ReleaseFeed::parse(response->body);
}

// The framework's state, shared with its check tasks and timer jobs (which
// hold it weakly), so a late timer finds it gone rather than dangling.
struct ReleaseFeedUpdateFramework::Core : std::enable_shared_from_this<Core> {
    Core(ReleaseFeedUpdateFramework& framework, UpdateFrameworkDelegate& delegate, Options options)
        : framework(framework),
          delegate(delegate),
          options(std::move(options)),
          client(this->options.httpClient != nullptr ? *this->options.httpClient : HTTPClient::shared()),
          executor(this->options.executor != nullptr ? *this->options.executor : ioExecutor()) {}

    ReleaseFeedUpdateFramework& framework; // valid while a check runs: its destructor waits for it
    UpdateFrameworkDelegate& delegate;
    // Must stay declared before client and executor, which are initialised from it. Being const,
    // it is read without the lock.
    const Options options;
    HTTPClient& client;
    Executor& executor;

    mutable std::mutex mutex;
    bool started = false;
    bool checking = false;
    // The user asked for a check while one was running: its answer is theirs.
    bool userAwaitsRunningCheck = false;
    bool stopping = false;
    bool automaticChecks = true;
    bool automaticDownloads = false;
    std::chrono::steady_clock::time_point nextScheduledCheck{};
    // Only the newest armed timer may start a check.
    std::uint64_t timerGeneration = 0;
    std::optional<TaskHandle<void>> check;

    // Call with the lock held, as the setters and beginCheck change both values.
    bool due() const { return automaticChecks && std::chrono::steady_clock::now() >= nextScheduledCheck; }

    // With the lock held.
    void armTimer() {
        if (stopping || checking || !automaticChecks) return;
        // Arming again makes earlier timers void without having to cancel them: if timer 3 is
        // pending and this one is 4, timer 3 finds another number when it fires and does nothing.
        const std::uint64_t generation = ++timerGeneration;
        // A check that is already overdue gives a negative difference, which is raised to zero so
        // that it starts at once.
        const auto delay = std::max(std::chrono::steady_clock::duration::zero(),
                                    nextScheduledCheck - std::chrono::steady_clock::now());
        executor.postAfter(delay, [weak = weak_from_this(), generation] {
            if (auto core = weak.lock()) core->timerFired(generation);
        });
    }

    void timerFired(std::uint64_t generation) {
        std::lock_guard lock(mutex);
        if (generation != timerGeneration || stopping || checking) return;
        if (due()) {
            beginCheck(UpdateCheckKind::scheduled);
        } else {
            // Woken before the time was reached, so it waits for the rest.
            armTimer();
        }
    }

    // With the lock held.
    void beginCheck(UpdateCheckKind kind) {
        checking = true;
        // Voids a timer still pending when the user starts a check; performCheck arms a new one at
        // its end.
        ++timerGeneration;
        if (kind == UpdateCheckKind::scheduled) {
            // The interval counts from the start of the check. A check by the user leaves the
            // schedule as it is.
            nextScheduledCheck = std::chrono::steady_clock::now() + options.scheduledCheckInterval;
        }
        // The task owns the Core for as long as it runs, unlike a timer, which must not keep it
        // alive.
        auto run = [self = shared_from_this(), kind]() -> Task<void> { co_await self->performCheck(kind); };
        check = spawn(executor, std::move(run));
    }

    Task<void> performCheck(UpdateCheckKind kind) {
        UpdateCheckResult result = UpToDate{};
        bool abandoned = false;
        std::optional<Error> reason;
        // Runs without the lock, so the delegate may call the framework's methods from here.
        if (!delegate.mayPerformUpdateCheck(framework, kind, &reason)) {
            result = UpdateCheckRefused{std::move(reason)};
        } else {
            try {
                // The address is present: each path to beginCheck first makes sure that there is
                // one.
                auto fetching = fetchFeed(client, *options.feedURL, options.requestTimeout);
                auto feed = co_await std::move(fetching);
                if (auto newer = feed.newestNewerThan(options.currentVersion)) result = UpdateAvailable{*newer};
            } catch (const CancellationError&) {
                // A cancel comes from stop and is no result, so nobody is told about it.
                abandoned = true;
            } catch (const Error& error) {
                result = UpdateCheckFailed{error};
            }
        }
        bool userAwaits = kind == UpdateCheckKind::userInitiated;
        {
            std::lock_guard lock(mutex);
            // A stop may also arrive after the fetch has finished, when no cancel was thrown.
            abandoned = abandoned || stopping;
            userAwaits = userAwaits || userAwaitsRunningCheck;
            userAwaitsRunningCheck = false;
        }
        // The first callback hears of scheduled and user checks alike, the second only when a user
        // is waiting. The checking flag is still set, so no other check begins until both have
        // returned.
        if (!abandoned && options.onCheckResult) options.onCheckResult(result);
        if (!abandoned && userAwaits && options.onUserCheckResult) {
            options.onUserCheckResult(result);
        }
        std::lock_guard lock(mutex);
        checking = false;
        // After a stop nothing new may begin, because stop waits only for the handle it took.
        if (stopping) co_return;
        // If the scheduled time passed during this check, the next one starts right away.
        if (due()) {
            beginCheck(UpdateCheckKind::scheduled);
        } else {
            armTimer();
        }
    }

    void stop() {
        std::optional<TaskHandle<void>> running;
        {
            std::lock_guard lock(mutex);
            stopping = true;
            ++timerGeneration;
            // The handle is taken out so that the wait below happens without the lock.
            // performCheck needs the lock to finish, and waiting while holding it would never end.
            running = std::move(check);
            check.reset();
        }
        if (running) {
            running->cancel();
            // Blocks until the check's callbacks have returned, so the framework must not be
            // destroyed from inside one of them.
            running->wait();
        }
    }
};

ReleaseFeedUpdateFramework::ReleaseFeedUpdateFramework(UpdateFrameworkDelegate& delegate, Options options)
    : core_(std::make_shared<Core>(*this, delegate, std::move(options))) {}

ReleaseFeedUpdateFramework::~ReleaseFeedUpdateFramework() { core_->stop(); }

void ReleaseFeedUpdateFramework::startUpdater() {
    std::lock_guard lock(core_->mutex);
    if (core_->started) return;
    const auto& feedURL = core_->options.feedURL;
    // Refused before started is set, so a failed start leaves the updater off. A second call after
    // a successful start does nothing.
    if (feedURL && !isHTTPAddress(*feedURL)) {
        throw ReleaseFeedError("The release feed address is not an http or https address: " + *feedURL);
    }
    core_->started = true;
    // Without an address there is nothing to check and nothing to schedule.
    if (!feedURL) return;
    core_->nextScheduledCheck = std::chrono::steady_clock::now() + core_->options.firstScheduledCheck;
    core_->armTimer();
}

bool ReleaseFeedUpdateFramework::automaticallyChecksForUpdates() const {
    std::lock_guard lock(core_->mutex);
    return core_->automaticChecks;
}

void ReleaseFeedUpdateFramework::setAutomaticallyChecksForUpdates(bool value) {
    std::lock_guard lock(core_->mutex);
    core_->automaticChecks = value;
    if (!value) {
        ++core_->timerGeneration; // the armed timer starts nothing
    } else if (core_->started && core_->options.feedURL) {
        // While a check runs this arms nothing; the end of that check does. The planned time is
        // kept while checks are off, so if it has passed by now the check starts at once.
        core_->armTimer();
    }
}

bool ReleaseFeedUpdateFramework::automaticallyDownloadsUpdates() const {
    std::lock_guard lock(core_->mutex);
    return core_->automaticDownloads;
}

void ReleaseFeedUpdateFramework::setAutomaticallyDownloadsUpdates(bool value) {
    std::lock_guard lock(core_->mutex);
    core_->automaticDownloads = value;
}

bool ReleaseFeedUpdateFramework::canCheckForUpdates() const {
    std::lock_guard lock(core_->mutex);
    // Also false without a feed address, although checkForUpdates still answers then.
    return core_->started && core_->options.feedURL && !core_->checking;
}

void ReleaseFeedUpdateFramework::checkForUpdates() {
    std::function<void(const UpdateCheckResult&)> tellUser;
    {
        std::lock_guard lock(core_->mutex);
        if (!core_->started || core_->stopping) return;
        if (core_->checking) {
            // One request at a time: the running check answers this one too.
            core_->userAwaitsRunningCheck = true;
            return;
        }
        if (core_->options.feedURL) {
            core_->beginCheck(UpdateCheckKind::userInitiated);
            return;
        }
        // Copied under the lock and called after it is released, on the caller's own thread.
        tellUser = core_->options.onUserCheckResult;
    }
    // Outside the lock: the window may ask the framework again.
    if (tellUser) tellUser(NoReleaseFeed{});
}

} // namespace voxlet
