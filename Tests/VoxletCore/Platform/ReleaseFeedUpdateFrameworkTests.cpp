#include "VoxletCore/Platform/ReleaseFeedUpdateFramework.hpp"

#include "LoopbackReleaseFeed.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace voxlet {
namespace {

using namespace std::chrono_literals;

const std::string newerFeed = R"(<rss version="2.0"><channel>
  <item><title>Voxlet 0.2.0</title><link>https://example.invalid/0.2.0</link><version>0.2.0</version></item>
  <item><title>Voxlet 0.1.0</title><version>0.1.0</version></item>
</channel></rss>)";

// Answers the framework's questions and records them.
class RecordingDelegate : public UpdateFrameworkDelegate {
public:
    bool allow = true;
    std::mutex mutex;
    std::vector<UpdateCheckKind> asked;

    bool mayPerformUpdateCheck(UpdateFramework&, UpdateCheckKind kind, std::optional<Error>* error) override {
        std::lock_guard lock(mutex);
        asked.push_back(kind);
        if (!allow && error) *error = Error("com.voxlet.updater", 1, "AudioEngine is active");
        return allow;
    }
    void willRelaunchApplication(UpdateFramework&) override {}
};

// Collects check results from the worker thread.
class Results {
public:
    std::function<void(const UpdateCheckResult&)> handler() {
        return [this](const UpdateCheckResult& result) {
            std::lock_guard lock(mutex_);
            results_.push_back(result);
            arrived_.notify_all();
        };
    }
    UpdateCheckResult next() {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, 20s, [&] { return !results_.empty(); })) {
            throw std::runtime_error("no check result arrived");
        }
        auto result = results_.front();
        results_.pop_front();
        return result;
    }
    std::size_t pending() {
        std::lock_guard lock(mutex_);
        return results_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<UpdateCheckResult> results_;
};

class ReleaseFeedUpdateFrameworkTest : public ::testing::Test {
protected:
    RecordingDelegate delegate;
    Results results;

    ReleaseFeedUpdateFramework::Options options(std::optional<std::string> url) {
        ReleaseFeedUpdateFramework::Options o;
        o.feedURL = std::move(url);
        o.currentVersion = "0.1.0";
        o.firstScheduledCheck = 1h; // no scheduled check unless a test asks for one
        o.requestTimeout = 10s;
        o.onCheckResult = results.handler();
        return o;
    }
};

TEST_F(ReleaseFeedUpdateFrameworkTest, AUserCheckReportsTheNewerRelease) {
    test::LoopbackReleaseFeed server(newerFeed);
    ReleaseFeedUpdateFramework framework(delegate, options(server.url()));
    EXPECT_FALSE(framework.canCheckForUpdates()); // not started yet
    framework.startUpdater();
    EXPECT_TRUE(framework.canCheckForUpdates());
    framework.checkForUpdates();

    auto result = results.next();
    ASSERT_TRUE(std::holds_alternative<UpdateAvailable>(result));
    EXPECT_EQ(std::get<UpdateAvailable>(result).release.version, "0.2.0");
    EXPECT_EQ(std::get<UpdateAvailable>(result).release.link, "https://example.invalid/0.2.0");
    EXPECT_EQ(delegate.asked, std::vector<UpdateCheckKind>{UpdateCheckKind::userInitiated});
    EXPECT_EQ(server.requests(), std::vector<std::string>{"GET /appcast.xml"});
}

TEST_F(ReleaseFeedUpdateFrameworkTest, NoNewerReleaseIsUpToDate) {
    test::LoopbackReleaseFeed server(newerFeed);
    auto o = options(server.url());
    o.currentVersion = "0.2.0";
    ReleaseFeedUpdateFramework framework(delegate, o);
    framework.startUpdater();
    framework.checkForUpdates();
    EXPECT_TRUE(std::holds_alternative<UpToDate>(results.next()));
}

TEST_F(ReleaseFeedUpdateFrameworkTest, ARefusedCheckContactsNothing) {
    test::LoopbackReleaseFeed server(newerFeed);
    delegate.allow = false;
    ReleaseFeedUpdateFramework framework(delegate, options(server.url()));
    framework.startUpdater();
    framework.checkForUpdates();
    auto result = results.next();
    ASSERT_TRUE(std::holds_alternative<UpdateCheckRefused>(result));
    ASSERT_TRUE(std::get<UpdateCheckRefused>(result).reason);
    EXPECT_EQ(std::get<UpdateCheckRefused>(result).reason->description(), "AudioEngine is active");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ReleaseFeedUpdateFrameworkTest, ServerFaultsAreReportedAsFailedChecks) {
    struct Case {
        std::string feed;
        int status;
        std::string expectedText;
    };
    const Case cases[] = {
        {newerFeed, 404, "HTTP status 404"},
        {newerFeed, 500, "HTTP status 500"},
        {"<rss><channel><item>", 200, "not valid XML"},
        {"<html/>", 200, "not an RSS document"},
    };
    for (const auto& c : cases) {
        test::LoopbackReleaseFeed server(c.feed, {.status = c.status});
        ReleaseFeedUpdateFramework framework(delegate, options(server.url()));
        framework.startUpdater();
        framework.checkForUpdates();
        auto result = results.next();
        ASSERT_TRUE(std::holds_alternative<UpdateCheckFailed>(result)) << c.expectedText;
        EXPECT_NE(std::get<UpdateCheckFailed>(result).error.description().find(c.expectedText), std::string::npos)
            << std::get<UpdateCheckFailed>(result).error.description();
    }
}

TEST_F(ReleaseFeedUpdateFrameworkTest, AnUnreachableFeedIsAFailedCheck) {
    std::string url;
    {
        test::LoopbackReleaseFeed gone(newerFeed);
        url = gone.url();
    }
    ReleaseFeedUpdateFramework framework(delegate, options(url));
    framework.startUpdater();
    framework.checkForUpdates();
    EXPECT_TRUE(std::holds_alternative<UpdateCheckFailed>(results.next()));
}

TEST_F(ReleaseFeedUpdateFrameworkTest, WithoutAnAddressNothingIsContactedOrAsked) {
    ReleaseFeedUpdateFramework framework(delegate, options(std::nullopt));
    framework.startUpdater();
    EXPECT_FALSE(framework.canCheckForUpdates());
    framework.checkForUpdates();
    EXPECT_TRUE(delegate.asked.empty());
}

TEST_F(ReleaseFeedUpdateFrameworkTest, OnlyAUserCheckReachesTheUserAndWithoutAnAddressItSaysSo) {
    {
        // A scheduled check is logged, never shown; the user's check is both.
        test::LoopbackReleaseFeed server(newerFeed);
        Results shown;
        auto o = options(server.url());
        o.firstScheduledCheck = 1ms;
        o.onUserCheckResult = shown.handler();
        ReleaseFeedUpdateFramework framework(delegate, o);
        framework.startUpdater();
        ASSERT_TRUE(std::holds_alternative<UpdateAvailable>(results.next()));
        framework.setAutomaticallyChecksForUpdates(false);
        // Until the scheduled check has ended no other check can start.
        for (int i = 0; i < 2000 && !framework.canCheckForUpdates(); ++i) std::this_thread::sleep_for(1ms);
        EXPECT_EQ(shown.pending(), 0u);
        framework.checkForUpdates();
        ASSERT_TRUE(std::holds_alternative<UpdateAvailable>(shown.next()));
        ASSERT_TRUE(std::holds_alternative<UpdateAvailable>(results.next()));
    }
    {
        Results shown;
        auto o = options(std::nullopt);
        o.onUserCheckResult = shown.handler();
        ReleaseFeedUpdateFramework framework(delegate, o);
        framework.checkForUpdates(); // not started: nothing
        EXPECT_EQ(shown.pending(), 0u);
        framework.startUpdater();
        framework.checkForUpdates();
        EXPECT_EQ(shown.pending(), 1u);
        EXPECT_TRUE(std::holds_alternative<NoReleaseFeed>(shown.next()));
        EXPECT_EQ(results.pending(), 0u);
    }
}

// "Check Now" while a scheduled check waits on a slow feed starts no second
// request: the user is shown that check's answer when it comes, a failure
// as much as a newer version.
TEST_F(ReleaseFeedUpdateFrameworkTest, ACheckAskedForDuringARunningCheckShowsThatChecksAnswer) {
    struct Case {
        const char* name;
        int status;
        bool failed;
    };
    for (const Case c : {Case{"newer", 200, false}, Case{"failing", 500, true}}) {
        SCOPED_TRACE(c.name);
        test::LoopbackReleaseFeed server(newerFeed, {.status = c.status, .delaySeconds = 1});
        Results shown;
        auto o = options(server.url());
        o.firstScheduledCheck = 0ms;
        o.onUserCheckResult = shown.handler();
        ReleaseFeedUpdateFramework framework(delegate, o);
        framework.startUpdater();
        while (server.requests().empty()) std::this_thread::sleep_for(5ms);
        EXPECT_FALSE(framework.canCheckForUpdates());
        framework.checkForUpdates();
        framework.checkForUpdates(); // asked twice: still one answer
        const auto answer = shown.next();
        EXPECT_EQ(std::holds_alternative<UpdateCheckFailed>(answer), c.failed);
        EXPECT_EQ(std::holds_alternative<UpdateAvailable>(answer), !c.failed);
        results.next();
        for (int i = 0; i < 2000 && !framework.canCheckForUpdates(); ++i) std::this_thread::sleep_for(1ms);
        EXPECT_EQ(shown.pending(), 0u);
        EXPECT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(delegate.asked, std::vector<UpdateCheckKind>{UpdateCheckKind::scheduled});
        delegate.asked.clear();
    }
}

TEST_F(ReleaseFeedUpdateFrameworkTest, OnlyHTTPAddressesStart) {
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/feed", "gopher://x", "/tmp/feed.xml", ""}) {
        ReleaseFeedUpdateFramework framework(delegate, options(std::string(url)));
        EXPECT_THROW(framework.startUpdater(), ReleaseFeedError) << url;
        EXPECT_FALSE(framework.canCheckForUpdates());
    }
}

TEST_F(ReleaseFeedUpdateFrameworkTest, ScheduledChecksRunOnlyWhileAutomaticChecksAreOn) {
    test::LoopbackReleaseFeed server(newerFeed);
    auto o = options(server.url());
    o.firstScheduledCheck = 0ms;
    o.scheduledCheckInterval = 1h;
    {
        ReleaseFeedUpdateFramework off(delegate, o);
        off.setAutomaticallyChecksForUpdates(false);
        off.startUpdater();
        off.checkForUpdates(); // the only check this one runs
        results.next();
    }
    EXPECT_EQ(delegate.asked, std::vector<UpdateCheckKind>{UpdateCheckKind::userInitiated});

    ReleaseFeedUpdateFramework on(delegate, o);
    on.startUpdater();
    EXPECT_TRUE(std::holds_alternative<UpdateAvailable>(results.next()));
    EXPECT_EQ(delegate.asked.back(), UpdateCheckKind::scheduled);
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(ReleaseFeedUpdateFrameworkTest, DestroyingDuringASlowCheckCancelsTheTransfer) {
    test::LoopbackReleaseFeed server(newerFeed, {.delaySeconds = 60});
    auto o = options(server.url());
    o.requestTimeout = 120s;
    auto framework = std::make_unique<ReleaseFeedUpdateFramework>(delegate, o);
    framework->startUpdater();
    framework->checkForUpdates();
    while (server.requests().empty()) std::this_thread::sleep_for(10ms);
    framework.reset(); // returns once the transfer is abandoned; the test's time-out guards a hang
    EXPECT_EQ(results.pending(), 0u) << "an abandoned check reported a result";
}

} // namespace
} // namespace voxlet
