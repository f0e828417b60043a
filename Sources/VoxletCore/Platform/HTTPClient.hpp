#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Platform/HTTPTransfer.hpp"

#include "Concurrency/Executor.hpp"
#include "Concurrency/Task.hpp"

#include <cstddef>
#include <memory>
#include <string>

namespace voxlet {

// A whole answer: its head and its body.
struct VOXLET_CORE_EXPORT HTTPResponse {
    HTTPResponseHead head;
    std::string body;
};

// The HTTP client of this platform: one libcurl multi handle whose loop runs
// every transfer started on it. The loop is one job on an executor (the I/O
// executor unless told otherwise) that runs while any transfer is active and
// ends when none is; a new transfer or a cancel wakes it at once
// (curl_multi_wakeup), so a cancel takes effect within milliseconds also
// while no data flows.
//
// Every transfer speaks only http and https, follows a redirect only to an
// https address or from this machine to this machine (HTTPRedirectRule), verifies
// TLS peers and hosts, uses no signals, and identifies itself as `userAgent`.
class VOXLET_CORE_EXPORT HTTPClient {
public:
    struct Options {
        // Where the loop runs; null stands for concurrency::ioExecutor(). It
        // must outlive the client, or at least its shutdown().
        concurrency::Executor* executor = nullptr;
    };

    static constexpr const char* userAgent = "Voxlet/" VOXLET_VERSION;
    // Redirects followed by a request that names no limit of its own.
    static constexpr long defaultMaxRedirects = 10;

    HTTPClient();
    explicit HTTPClient(Options options);
    // shutdown().
    ~HTTPClient();
    HTTPClient(const HTTPClient&) = delete;
    HTTPClient& operator=(const HTTPClient&) = delete;

    // The process's client, used by HTTPTransfer::start. It lives to the end
    // of the process; shut it down before the I/O executor.
    static HTTPClient& shared();

    // Starts a GET; the delegate's events follow on the loop's thread. After
    // shutdown() the transfer completes at once, on this thread, with a
    // cancellation error.
    HTTPTransfer start(HTTPRequest request, std::shared_ptr<HTTPTransferDelegate> delegate);

    // Runs a GET to its end and returns the whole answer (bound its size with
    // request.maxBodyBytes); throws HTTPTransportError. Cancelling the calling
    // task cancels the transfer and throws CancellationError.
    concurrency::Task<HTTPResponse> fetch(HTTPRequest request);

    // Cancels every transfer (each completes with a cancellation error) and
    // waits for the loop to end; later transfers are refused as above.
    // Idempotent. Never call it from a delegate's callback.
    void shutdown();

    // Transfers started and not yet completed.
    std::size_t activeTransferCount() const;

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

} // namespace voxlet
