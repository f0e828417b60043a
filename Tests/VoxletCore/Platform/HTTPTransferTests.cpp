/*
 * Exercises single HTTPTransfer objects, without HTTPClient: delivery, cancelling, time-outs,
 * redirects, refusal by the delegate and connection errors. A Collector receives the callbacks and
 * passes the end to the test thread through a promise. HTTP error statuses are expected to end
 * with a null error, while transport failures arrive as an exception whose libcurl code
 * transportCode() extracts. Most tests use the fixture, which sets up a fresh model host and keeps
 * the handle of the latest transfer for cancelling.
 */
#include "VoxletCore/Platform/HTTPTransfer.hpp"

#include "HTTPTestSupport.hpp"
#include "VoxletCore/Models/ModelHost.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace voxlet {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Collects one transfer's events; `allowHead` decides whether to go on
// after the head.
class Collector : public HTTPTransferDelegate {
public:
    // Set this and stopAfterBytes before the transfer starts, since the callbacks read them and
    // allowHead is not written under the mutex.
    bool allowHead = true;
    std::size_t stopAfterBytes = SIZE_MAX;

    bool didReceiveResponse(const HTTPResponseHead& received) override {
        std::lock_guard lock(mutex);
        head = received;
        // Counts heads so that tests can tell one response from several: a followed redirect must
        // still give 1, a refused connection 0.
        ++heads;
        return allowHead;
    }
    bool didReceiveData(const char* data, std::size_t size) override {
        std::lock_guard lock(mutex);
        body.append(data, size);
        firstData.set_value_once();
        // The piece that reaches the limit is kept and only then is the stop requested, so the
        // body may end up longer than stopAfterBytes. The default SIZE_MAX never stops.
        return body.size() < stopAfterBytes;
    }
    void didComplete(std::exception_ptr error) override {
        // Written before the promise is fulfilled, which makes it visible to whoever returns from
        // wait().
        completedAt = Clock::now();
        done.set_value(std::move(error));
    }

    // Waits for the end; the error, or null.
    std::exception_ptr wait(std::chrono::seconds limit = 30s) {
        // get_future() works once per promise, so a second wait() on the same collector would
        // throw.
        auto future = done.get_future();
        if (future.wait_for(limit) != std::future_status::ready) {
            ADD_FAILURE() << "the transfer did not complete";
            return nullptr;
        }
        return future.get();
    }

    // Wraps a promise so that it can be signalled on every piece of data. call_once lets the first
    // call through; set_value() on its own would throw from the second on.
    struct OnceSignal {
        std::promise<void> promise;
        std::once_flag once;
        void set_value_once() {
            std::call_once(once, [this] { promise.set_value(); });
        }
    };

    std::mutex mutex;
    HTTPResponseHead head;
    int heads = 0;
    std::string body;
    OnceSignal firstData;
    std::promise<std::exception_ptr> done;
    Clock::time_point completedAt;
};

// Builds a default request and lets the caller change just the fields it cares about, so a request
// can be written as a single expression.
HTTPRequest with(const std::function<void(HTTPRequest&)>& change) {
    HTTPRequest request;
    change(request);
    return request;
}

using test::transportCode;

class HTTPTransferTests : public testing::Test {
protected:
    void SetUp() override { host = std::make_unique<test::ModelHost>(test::freshFolder("root")); }

    // Overwrites the request's URL with the host's address for `path`, and replaces the stored
    // handle. After two calls, `transfer` refers to the second one only, while each collector
    // lives on in its own pointer.
    std::shared_ptr<Collector> get(const std::string& path, HTTPRequest request = {}) {
        auto collector = std::make_shared<Collector>();
        request.url = host->url(path);
        transfer = HTTPTransfer::start(std::move(request), collector);
        return collector;
    }

    std::unique_ptr<test::ModelHost> host;
    std::optional<HTTPTransfer> transfer;
};

// The odd size, 3 MiB plus 5 bytes, makes the body end off any round buffer boundary, so a lost or
// repeated tail would break the comparison.
TEST_F(HTTPTransferTests, DeliversTheHeadThenTheWholeBody) {
    const auto md5 = host->addFile("models/a.bin", 3 * 1024 * 1024 + 5);
    auto collector = get("models/a.bin", with([](HTTPRequest& r) { r.headers = {{"X-Probe", "one"}}; }));
    EXPECT_EQ(collector->wait(), nullptr);
    EXPECT_EQ(collector->heads, 1);
    EXPECT_EQ(collector->head.status, 200);
    // The host's ETag is the MD5 in double quotes, and the quotes are part of the header value.
    EXPECT_EQ(collector->head.header("etag"), "\"" + md5 + "\"");
    EXPECT_EQ(collector->body, test::patternBytes(3 * 1024 * 1024 + 5, 1));
    const auto requests = host->requests("models/a.bin");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["headers"]["x-probe"], "one");
    EXPECT_FALSE(requests[0]["headers"].contains("accept-encoding")) << "bodies must arrive as stored";
}

// A 503 and a 404 are complete HTTP exchanges, so the error stays null and the caller has to look
// at the status.
TEST_F(HTTPTransferTests, ErrorStatusesAreAnswersNotTransportErrors) {
    host->setFaults({{{"path", "models/x"}, {"status", 503}}});
    auto collector = get("models/x");
    EXPECT_EQ(collector->wait(), nullptr);
    EXPECT_EQ(collector->head.status, 503);
    auto missing = get("models/none");
    EXPECT_EQ(missing->wait(), nullptr);
    EXPECT_EQ(missing->head.status, 404);
}

// During the stall no data callback runs that could notice the cancel, so it has to take effect
// without one.
TEST_F(HTTPTransferTests, CancelWhileNoDataFlowsEndsWithin200Milliseconds) {
    host->addFile("models/a.bin", 1 << 20);
    host->setFaults({{{"path", "models/a.bin"}, {"stallAfter", 4096}, {"stallSeconds", 60}}});
    auto collector = get("models/a.bin");
    ASSERT_EQ(collector->firstData.promise.get_future().wait_for(10s), std::future_status::ready);
    std::this_thread::sleep_for(300ms); // well inside the stall
    const auto cancelledAt = Clock::now();
    transfer->cancel();
    const auto error = collector->wait();
    EXPECT_LT(collector->completedAt - cancelledAt, 200ms);
    EXPECT_EQ(transportCode(error), CURLE_ABORTED_BY_CALLBACK);
}

// The cancel races with a 1000-byte transfer, so both outcomes are accepted. Cancelling twice must
// do no harm: a second didComplete() would make set_value() throw on the fulfilled promise.
TEST_F(HTTPTransferTests, CancelBeforeTheTransferGetsGoingStillCompletesOnce) {
    host->addFile("models/a.bin", 1000);
    auto collector = get("models/a.bin");
    transfer->cancel();
    transfer->cancel();
    const auto error = collector->wait();
    // Either the cancel won or the small transfer was already done.
    if (error) {
        EXPECT_EQ(transportCode(error), CURLE_ABORTED_BY_CALLBACK);
    }
}

// The idle limit counts time without data, not total time. The first file stops after 1000 bytes
// and must fail about a second later; the second pauses 0.4 s between chunks, below the 1 s limit,
// and must finish.
TEST_F(HTTPTransferTests, IdleTimeOutEndsAStalledTransferButNotASlowOne) {
    host->addFile("models/stall.bin", 1 << 20);
    host->addFile("models/slow.bin", 6000);
    host->setFaults({{{"path", "models/stall.bin"}, {"stallAfter", 1000}, {"stallSeconds", 30}},
                     {{"path", "models/slow.bin"}, {"trickle", {{"chunk", 1000}, {"interval", 0.4}}}}});
    const auto start = Clock::now();
    auto stalled = get("models/stall.bin", with([](HTTPRequest& r) { r.idleTimeout = 1s; }));
    EXPECT_EQ(transportCode(stalled->wait()), CURLE_OPERATION_TIMEDOUT);
    // The 4 s bound leaves slack above the 1 s limit and is far below the 30 s stall, so it shows
    // that the time-out ended the transfer and not the server.
    EXPECT_LT(Clock::now() - start, 4s);

    // 2.4 s in all, which is longer than the idle time-out, but bytes keep coming.
    auto slow = get("models/slow.bin", with([](HTTPRequest& r) { r.idleTimeout = 1s; }));
    EXPECT_EQ(slow->wait(), nullptr);
    EXPECT_EQ(slow->body.size(), 6000u);
}

// At 100 bytes every 0.1 s the file would need about 100 s. Data comes often enough to keep the 5
// s idle limit quiet, so only the 1 s total limit can end the transfer.
TEST_F(HTTPTransferTests, TotalTimeOutCapsTheWholeTransfer) {
    host->addFile("models/slow.bin", 100000);
    host->setFaults({{{"path", "models/slow.bin"}, {"trickle", {{"chunk", 100}, {"interval", 0.1}}}}});
    auto collector = get("models/slow.bin", with([](HTTPRequest& r) {
        r.idleTimeout = 5s;
        r.totalTimeout = 1s;
    }));
    EXPECT_EQ(transportCode(collector->wait()), CURLE_OPERATION_TIMEDOUT);
}

// A false return from either callback ends the transfer with the same code as a cancel. The
// collectors are made by hand and not through get(), because they must be set up before the
// transfer starts.
TEST_F(HTTPTransferTests, DelegateCanStopAfterTheHeadOrMidBody) {
    host->addFile("models/a.bin", 4 << 20);
    auto refusing = std::make_shared<Collector>();
    refusing->allowHead = false;
    transfer = HTTPTransfer::start(with([&](HTTPRequest& r) { r.url = host->url("models/a.bin"); }), refusing);
    EXPECT_EQ(transportCode(refusing->wait()), CURLE_ABORTED_BY_CALLBACK);
    EXPECT_TRUE(refusing->body.empty());

    auto partial = std::make_shared<Collector>();
    partial->stopAfterBytes = 10000;
    transfer = HTTPTransfer::start(with([&](HTTPRequest& r) { r.url = host->url("models/a.bin"); }), partial);
    EXPECT_EQ(transportCode(partial->wait()), CURLE_ABORTED_BY_CALLBACK);
    // Where it stops depends on the size of the pieces, so the test only asks for less than the
    // full 4 MiB.
    EXPECT_LT(partial->body.size(), 4u << 20);
}

// The connection closes after 5000 bytes of a 1 MiB body. The transfer must report the shortfall,
// yet the delegate keeps the bytes that did arrive.
TEST_F(HTTPTransferTests, CutBodyIsATransportError) {
    host->addFile("models/a.bin", 1 << 20);
    host->setFaults({{{"path", "models/a.bin"}, {"cutAfter", 5000}}});
    auto collector = get("models/a.bin");
    EXPECT_EQ(transportCode(collector->wait()), CURLE_PARTIAL_FILE);
    EXPECT_EQ(collector->body.size(), 5000u);
}

// Covers three redirects: one to an HTTP path is followed, one to a file: URL fails without
// delivering any content, and one with following switched off is handed over as a plain 302
// answer.
TEST_F(HTTPTransferTests, RedirectsAreFollowedOnlyToHttp) {
    host->addFile("models/real.bin", 100);
    host->setFaults({{{"path", "models/moved.bin"}, {"status", 302}, {"headers", {{"Location", "/models/real.bin"}}}},
                     {{"path", "models/evil.bin"}, {"status", 302}, {"headers", {{"Location", "file:///etc/passwd"}}}}});
    auto moved = get("models/moved.bin");
    EXPECT_EQ(moved->wait(), nullptr);
    EXPECT_EQ(moved->head.status, 200);
    EXPECT_EQ(moved->body.size(), 100u);
    EXPECT_EQ(moved->heads, 1) << "the redirect itself is not reported";

    auto evil = get("models/evil.bin");
    EXPECT_EQ(transportCode(evil->wait()), CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_TRUE(evil->body.empty());

    auto unfollowed = get("models/moved.bin", with([](HTTPRequest& r) { r.followRedirects = false; }));
    EXPECT_EQ(unfollowed->wait(), nullptr);
    EXPECT_EQ(unfollowed->head.status, 302);
}

// With no listener the kernel refuses the connection at once, so the failure comes before any
// head.
TEST(HTTPTransferConnectionTests, RefusedConnectionIsATransportError) {
    // A port nobody listens on: bind one, then close it.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    auto collector = std::make_shared<Collector>();
    auto transfer = HTTPTransfer::start(
        with([&](HTTPRequest& r) { r.url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x"; }),
        collector);
    EXPECT_EQ(transportCode(collector->wait()), CURLE_COULDNT_CONNECT);
    EXPECT_EQ(collector->heads, 0);
}

// Here the file: URL is the request itself and not a redirect target, and it must be rejected in
// the same way.
TEST(HTTPTransferConnectionTests, OnlyHttpAndHttpsAreSpoken) {
    auto collector = std::make_shared<Collector>();
    auto transfer = HTTPTransfer::start(with([](HTTPRequest& r) { r.url = "file:///etc/hostname"; }), collector);
    EXPECT_EQ(transportCode(collector->wait()), CURLE_UNSUPPORTED_PROTOCOL);
}

} // namespace
} // namespace voxlet
