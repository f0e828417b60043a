/*
 * Runs HTTPClient against small test servers and checks that its transfers share one thread, can
 * be cancelled singly or all together, and keep the limits set on each request. The tests start
 * transfers with a Recorder as delegate, whose callbacks store what arrives and fulfil promises
 * that the test thread waits on. Recorded fields are read once the end of the transfer has been
 * seen. Trickle and stall faults on the model host keep transfers open long enough for a test to
 * count or cancel them.
 */
#include "VoxletCore/Platform/HTTPClient.hpp"

#include "VoxletCore/Platform/ReleaseFeedUpdateFramework.hpp"

#include "HTTPTestSupport.hpp"
#include "LoopbackReleaseFeed.hpp"
#include "Support/Polling.hpp"
#include "Support/TestEnvironment.hpp"
#include "VoxletCore/Models/ModelHost.hpp"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <chrono>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace voxlet {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Records one transfer: its body, the threads its events came on, its end.
class Recorder : public HTTPTransferDelegate {
public:
    bool didReceiveResponse(const HTTPResponseHead& head) override {
        std::lock_guard lock(mutex);
        status = head.status;
        threads.insert(std::this_thread::get_id());
        return true;
    }
    // May run several times for one transfer, so pieces are appended in the order they arrive.
    // Returning true lets the transfer go on.
    bool didReceiveData(const char* data, std::size_t size) override {
        std::lock_guard lock(mutex);
        body.append(data, size);
        threads.insert(std::this_thread::get_id());
        // A promise can be fulfilled only once and a second set_value() throws, so the flag lets
        // just the first piece signal.
        if (!receivedData) {
            receivedData = true;
            firstData.set_value();
        }
        return true;
    }
    void didComplete(std::exception_ptr error) override {
        {
            // The inner block writes completedAt and drops the lock before the promise is
            // fulfilled. A test that wakes from wait() can therefore read the fields without
            // taking the mutex.
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
            completedAt = Clock::now();
        }
        done.set_value(std::move(error));
    }

    // Waits for the end (bounded); the error, or null.
    std::exception_ptr wait(std::chrono::seconds limit = 30s) {
        // A time-out returns null, the same value as success, so the recorded test failure is what
        // tells the two apart.
        if (future.wait_for(limit) != std::future_status::ready) {
            ADD_FAILURE() << "the transfer did not complete";
            return nullptr;
        }
        // get() empties the future, so wait() can deliver the result only once, and hasCompleted()
        // has to be asked before it, not after.
        return future.get();
    }
    // A wait of zero seconds only polls, which lets a test assert that a transfer has, or has not,
    // ended at this very moment.
    bool hasCompleted() { return future.wait_for(0s) == std::future_status::ready; }

    std::mutex mutex;
    long status = 0;
    std::string body;
    // Ids of the threads that ran callbacks. A size of 1 at the end shows that the head, the data
    // and the completion all came on the same thread.
    std::set<std::thread::id> threads;
    bool receivedData = false;
    std::promise<void> firstData;
    std::promise<std::exception_ptr> done;
    // Must stay declared after `done`, because members are initialised in declaration order and
    // this takes the future from it.
    std::future<std::exception_ptr> future = done.get_future();
    Clock::time_point completedAt;
};

using test::transportCode;

HTTPRequest get(std::string url) {
    HTTPRequest request;
    request.url = std::move(url);
    return request;
}

// Permits every update check without setting an error and does nothing on relaunch, so the outcome
// of a check depends on the feed alone.
class AllowingDelegate : public UpdateFrameworkDelegate {
public:
    bool mayPerformUpdateCheck(UpdateFramework&, UpdateCheckKind, std::optional<Error>*) override { return true; }
    void willRelaunchApplication(UpdateFramework&) override {}
};

// The feed offers 0.2.0 while the test below runs as 0.1.0, so a completed check has to report an
// available update.
const std::string feedXML = R"(<rss version="2.0"><channel>
  <item><title>Voxlet 0.2.0</title><version>0.2.0</version></item>
</channel></rss>)";

// The two bodies trickle while the feed answers late, so there is a span in which all three
// requests are open on the same client. The test first catches that moment, then lets each finish
// and compares contents and threads.
TEST(HTTPClientTests, TwoTransfersAndAReleaseFeedCheckRunAtOnceOnOneLoop) {
    test::ModelHost host(test::freshFolder("root"));
    host.addFile("models/a.bin", 5000);
    host.addFile("models/b.bin", 5000, 2);
    // Five chunks of 1000 bytes at 0.3 s intervals keep each transfer open for over a second, well
    // past the 0.5 s delay of the feed.
    host.setFaults({{{"path", "models/a.bin"}, {"trickle", {{"chunk", 1000}, {"interval", 0.3}}}},
                    {{"path", "models/b.bin"}, {"trickle", {{"chunk", 1000}, {"interval", 0.3}}}}});
    test::LoopbackReleaseFeed feed(feedXML, {.delaySeconds = 0.5});
    HTTPClient client;

    auto a = std::make_shared<Recorder>();
    auto b = std::make_shared<Recorder>();
    auto transferA = client.start(get(host.url("models/a.bin")), a);
    auto transferB = client.start(get(host.url("models/b.bin")), b);

    AllowingDelegate delegate;
    // Declared before the framework, and so destroyed after it, because the result callback holds
    // a reference to this promise.
    std::promise<UpdateCheckResult> checked;
    ReleaseFeedUpdateFramework::Options options;
    options.feedURL = feed.url();
    options.currentVersion = "0.1.0";
    // An hour keeps the scheduled check out of the test. A second result would call set_value()
    // again on a fulfilled promise, which throws.
    options.firstScheduledCheck = 1h;
    // The feed check goes through the same client, which is why the count below can reach 3: two
    // model transfers and one check.
    options.httpClient = &client;
    options.onCheckResult = [&](const UpdateCheckResult& result) { checked.set_value(result); };
    ReleaseFeedUpdateFramework framework(delegate, options);
    framework.startUpdater();
    framework.checkForUpdates();

    EXPECT_TRUE(test::pollUntil(20s, [&] { return client.activeTransferCount() == 3; }))
        << "the feed check and both transfers were never in flight together";
    auto result = checked.get_future();
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
    ASSERT_TRUE(std::holds_alternative<UpdateAvailable>(result.get()));
    EXPECT_EQ(a->wait(), nullptr);
    EXPECT_EQ(b->wait(), nullptr);
    // The files were filled with different patterns, 1 and 2, so bytes delivered to the wrong
    // recorder would show here even though both lengths are 5000.
    EXPECT_EQ(a->body, test::patternBytes(5000, 1));
    EXPECT_EQ(b->body, test::patternBytes(5000, 2));
    // Every event of both came from the one loop.
    EXPECT_EQ(a->threads.size(), 1u);
    // One thread in a's set and equality of the two sets together prove a single shared thread;
    // equality alone would also hold for two sets of several threads.
    EXPECT_EQ(a->threads, b->threads);
    EXPECT_EQ(client.activeTransferCount(), 0u);
}

// Both transfers get 4096 bytes of a 1 MiB file and then nothing for 60 s, so neither can end by
// itself during the test. Cancelling one must complete it promptly and leave the other in flight.
TEST(HTTPClientTests, CancellingOneStalledTransferLeavesTheOthersRunning) {
    test::ModelHost host(test::freshFolder("root"));
    host.addFile("models/a.bin", 1 << 20);
    host.setFaults({{{"path", "models/a.bin"}, {"stallAfter", 4096}, {"stallSeconds", 60}}});
    HTTPClient client;
    auto first = std::make_shared<Recorder>();
    auto second = std::make_shared<Recorder>();
    auto firstTransfer = client.start(get(host.url("models/a.bin")), first);
    auto secondTransfer = client.start(get(host.url("models/a.bin")), second);
    // The first bytes prove that the request was answered, so the cancel hits a running transfer
    // and not one still connecting.
    ASSERT_EQ(first->firstData.get_future().wait_for(10s), std::future_status::ready);
    ASSERT_EQ(second->firstData.get_future().wait_for(10s), std::future_status::ready);
    std::this_thread::sleep_for(300ms); // well inside the stall

    const auto cancelledAt = Clock::now();
    firstTransfer.cancel();
    EXPECT_EQ(transportCode(first->wait()), CURLE_ABORTED_BY_CALLBACK);
    // completedAt is taken inside didComplete(), so the 200 ms bound measures the client and not
    // how fast this thread wakes up.
    EXPECT_LT(first->completedAt - cancelledAt, 200ms);
    EXPECT_FALSE(second->hasCompleted());
    EXPECT_EQ(client.activeTransferCount(), 1u);

    // Cancelled as well, so the test ends without sitting out the 60 s stall.
    secondTransfer.cancel();
    EXPECT_EQ(transportCode(second->wait()), CURLE_ABORTED_BY_CALLBACK);
}

// The kernel completes connections for a listening socket by itself, so without any accept() the
// client connects, sends its request and waits for a head that never comes.
TEST(HTTPClientTests, CancelWhileWaitingForTheAnswerEndsWithin200Milliseconds) {
    // A server that takes the connection and never answers.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed address is 0, so bind() picks a free one and getsockname() below
    // reads back which.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

    HTTPClient client;
    auto recorder = std::make_shared<Recorder>();
    auto transfer =
        client.start(get("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/silent"), recorder);
    std::this_thread::sleep_for(300ms);
    const auto cancelledAt = Clock::now();
    transfer.cancel();
    EXPECT_EQ(transportCode(recorder->wait()), CURLE_ABORTED_BY_CALLBACK);
    EXPECT_LT(recorder->completedAt - cancelledAt, 200ms);
    EXPECT_EQ(recorder->status, 0) << "no answer was reported";
    ::close(listener);
}

// Starts two stalled transfers, shuts the client down and then tries a third. The first two must
// end as cancelled, and the third must be turned away without touching the network.
TEST(HTTPClientTests, ShutdownCancelsEveryTransferAndRefusesNewOnes) {
    test::ModelHost host(test::freshFolder("root"));
    host.addFile("models/a.bin", 1 << 20);
    host.setFaults({{{"path", "models/a.bin"}, {"stallAfter", 4096}, {"stallSeconds", 60}}});
    HTTPClient client;
    auto first = std::make_shared<Recorder>();
    auto second = std::make_shared<Recorder>();
    auto firstTransfer = client.start(get(host.url("models/a.bin")), first);
    auto secondTransfer = client.start(get(host.url("models/a.bin")), second);
    ASSERT_EQ(first->firstData.get_future().wait_for(10s), std::future_status::ready);
    ASSERT_EQ(second->firstData.get_future().wait_for(10s), std::future_status::ready);

    client.shutdown();
    // Both have completed by the time shutdown() returns.
    ASSERT_TRUE(first->hasCompleted());
    ASSERT_TRUE(second->hasCompleted());
    EXPECT_EQ(transportCode(first->wait()), CURLE_ABORTED_BY_CALLBACK);
    EXPECT_EQ(transportCode(second->wait()), CURLE_ABORTED_BY_CALLBACK);
    EXPECT_EQ(client.activeTransferCount(), 0u);

    auto late = std::make_shared<Recorder>();
    auto lateTransfer = client.start(get(host.url("models/a.bin")), late);
    // Checked with no waiting in between: a refused transfer has already reported its end when
    // start() returns.
    ASSERT_TRUE(late->hasCompleted());
    EXPECT_EQ(transportCode(late->wait()), CURLE_ABORTED_BY_CALLBACK);
    // The two requests are those of the first pair; a third entry would mean that the late one was
    // sent.
    EXPECT_EQ(host.requests("models/a.bin").size(), 2u) << "the refused transfer reached the host";
}

// models/one.bin leads to two.bin and that to real.bin, so each case needs two redirects to reach
// a 5000-byte body. The table sets one limit at a time around those two numbers.
TEST(HTTPClientTests, RequestLimitsOnRedirectsAndBodySizeAreKept) {
    test::ModelHost host(test::freshFolder("root"));
    host.addFile("models/real.bin", 5000);
    host.setFaults({{{"path", "models/one.bin"}, {"status", 302}, {"headers", {{"Location", "/models/two.bin"}}}},
                    {{"path", "models/two.bin"}, {"status", 302}, {"headers", {{"Location", "/models/real.bin"}}}}});
    struct Case {
        const char* name;
        std::optional<long> maxRedirects;
        std::optional<std::uint64_t> maxBodyBytes;
        int code; // 0: success
    };
    // Each limit is inclusive: 2 redirects and 5000 bytes pass, while 1 redirect and 4999 bytes
    // fail with libcurl's own code for that limit.
    const Case cases[] = {
        {"default limits", std::nullopt, std::nullopt, 0},
        {"two redirects allowed", 2, std::nullopt, 0},
        {"one redirect allowed", 1, std::nullopt, CURLE_TOO_MANY_REDIRECTS},
        {"body exactly at the limit", std::nullopt, 5000, 0},
        {"body over the limit", std::nullopt, 4999, CURLE_FILESIZE_EXCEEDED},
    };
    // One client serves all cases, so a limit that stuck from an earlier request would spoil a
    // later one.
    HTTPClient client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto recorder = std::make_shared<Recorder>();
        auto request = get(host.url("models/one.bin"));
        request.maxRedirects = c.maxRedirects;
        request.maxBodyBytes = c.maxBodyBytes;
        auto transfer = client.start(request, recorder);
        const auto error = recorder->wait();
        if (c.code == 0) {
            EXPECT_EQ(error, nullptr);
            EXPECT_EQ(recorder->body.size(), 5000u);
        } else {
            EXPECT_EQ(transportCode(error), c.code);
            // A failed case must not have handed over the whole file; how much arrived before the
            // stop is left open.
            EXPECT_LT(recorder->body.size(), 5000u);
        }
    }
}

} // namespace
} // namespace voxlet
