#include "VoxletCore/Platform/ReleaseFeedUpdateFramework.hpp"

#include <curl/curl.h>

#include <fmt/format.h>

namespace voxlet {

namespace {

bool isHTTPAddress(const std::string& url) {
    auto lower = url.substr(0, 8);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

struct Transfer {
    std::string body;
    bool tooLarge = false;
    const std::atomic<bool>* cancelled = nullptr;
};

size_t collect(char* data, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    size_t bytes = size * count;
    if (transfer->body.size() + bytes > ReleaseFeedUpdateFramework::maximumFeedSize) {
        transfer->tooLarge = true;
        return 0; // stops the transfer
    }
    transfer->body.append(data, bytes);
    return bytes;
}

int progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(context);
    return transfer->cancelled && transfer->cancelled->load() ? 1 : 0;
}

} // namespace

ReleaseFeed ReleaseFeedUpdateFramework::fetchFeed(const std::string& url, std::chrono::milliseconds timeout,
                                                  const std::atomic<bool>* cancelled) {
    if (!isHTTPAddress(url)) throw ReleaseFeedError("The release feed address is not an http or https address");
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw ReleaseFeedError("The release feed cannot be fetched: no transfer handle");
    Transfer transfer;
    transfer.cancelled = cancelled;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Voxlet update check");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);

    CURLcode rc = curl_easy_perform(h);
    if (transfer.tooLarge) throw ReleaseFeedError("The release feed is larger than 4 MiB");
    if (rc != CURLE_OK) {
        throw ReleaseFeedError(fmt::format("The release feed cannot be fetched: {}",
                                           *errorBuffer ? errorBuffer : curl_easy_strerror(rc)));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) throw ReleaseFeedError(fmt::format("The release feed answered with HTTP status {}", status));
    return ReleaseFeed::parse(transfer.body);
}

ReleaseFeedUpdateFramework::ReleaseFeedUpdateFramework(UpdateFrameworkDelegate& delegate, Options options)
    : delegate_(delegate), options_(std::move(options)) {}

ReleaseFeedUpdateFramework::~ReleaseFeedUpdateFramework() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void ReleaseFeedUpdateFramework::startUpdater() {
    std::lock_guard lock(mutex_);
    if (started_) return;
    if (options_.feedURL && !isHTTPAddress(*options_.feedURL)) {
        throw ReleaseFeedError("The release feed address is not an http or https address: " + *options_.feedURL);
    }
    started_ = true;
    // Without an address there is nothing to check and no thread to run.
    if (!options_.feedURL) return;
    nextScheduledCheck_ = std::chrono::steady_clock::now() + options_.firstScheduledCheck;
    worker_ = std::thread([this] { run(); });
}

void ReleaseFeedUpdateFramework::setAutomaticallyChecksForUpdates(bool value) {
    {
        // Under the lock, so the worker cannot miss the change between its
        // test and its wait.
        std::lock_guard lock(mutex_);
        automaticChecks_ = value;
    }
    wake_.notify_all();
}

bool ReleaseFeedUpdateFramework::canCheckForUpdates() const {
    std::lock_guard lock(mutex_);
    return started_ && options_.feedURL && !checking_ && !checkRequested_;
}

void ReleaseFeedUpdateFramework::checkForUpdates() {
    {
        std::lock_guard lock(mutex_);
        if (!started_ || !options_.feedURL || checking_ || checkRequested_) return;
        checkRequested_ = true;
    }
    wake_.notify_all();
}

void ReleaseFeedUpdateFramework::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        auto due = [&] { return automaticChecks_ && std::chrono::steady_clock::now() >= nextScheduledCheck_; };
        if (checkRequested_ || due()) {
            UpdateCheckKind kind = checkRequested_ ? UpdateCheckKind::userInitiated : UpdateCheckKind::scheduled;
            checkRequested_ = false;
            checking_ = true;
            if (kind == UpdateCheckKind::scheduled) {
                nextScheduledCheck_ = std::chrono::steady_clock::now() + options_.scheduledCheckInterval;
            }
            lock.unlock();
            performCheck(kind);
            lock.lock();
            checking_ = false;
            continue;
        }
        if (automaticChecks_) {
            wake_.wait_until(lock, nextScheduledCheck_);
        } else {
            wake_.wait(lock);
        }
    }
}

void ReleaseFeedUpdateFramework::performCheck(UpdateCheckKind kind) {
    UpdateCheckResult result = UpToDate{};
    std::optional<Error> reason;
    if (!delegate_.mayPerformUpdateCheck(*this, kind, &reason)) {
        result = UpdateCheckRefused{std::move(reason)};
    } else {
        try {
            auto feed = fetchFeed(*options_.feedURL, options_.requestTimeout, &stopping_);
            if (auto newer = feed.newestNewerThan(options_.currentVersion)) result = UpdateAvailable{*newer};
        } catch (const Error& error) {
            result = UpdateCheckFailed{error};
        }
    }
    if (stopping_) return;
    if (options_.onCheckResult) options_.onCheckResult(result);
}

} // namespace voxlet
