#pragma once

#include "VoxletCore/Export.hpp"

#include "Base/Error.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace voxlet {

// A failed HTTP transfer below the level of HTTP answers: no connection, a
// time-out, a dropped connection, a TLS failure, or a cancelled transfer.
// `code` is libcurl's result code.
class VOXLET_CORE_EXPORT HTTPTransportError : public Error {
public:
    HTTPTransportError(int code, std::string description) : Error("HTTPTransport", code, std::move(description)) {}

    bool isCancelled() const noexcept;
    bool isTimeout() const noexcept;
    // The answer was longer than the request's maxBodyBytes.
    bool isTooLarge() const noexcept;
};

struct VOXLET_CORE_EXPORT HTTPRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // The transfer fails when no byte arrives for this long (also while
    // connecting and while waiting for the answer); it is not a cap on a
    // large transfer.
    std::chrono::milliseconds idleTimeout{60000};
    // The cap on the whole transfer.
    std::chrono::milliseconds totalTimeout{3600000};
    bool followRedirects = true;
    // How many redirects are followed; none: the client's default
    // (HTTPClient::defaultMaxRedirects).
    std::optional<long> maxRedirects;
    // The largest body accepted: a longer one (announced or received) ends the
    // transfer with an error before its excess reaches the delegate.
    std::optional<std::uint64_t> maxBodyBytes;
};

struct VOXLET_CORE_EXPORT HTTPResponseHead {
    long status = 0; // 0 when the answer carries no HTTP status
    std::vector<std::pair<std::string, std::string>> headers;

    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

// Receives the events of one transfer, in order, on the thread of the
// client's transfer loop: the answer's head once, the body in chunks, then
// the end. The loop runs every transfer of its client, so a callback that
// blocks holds up the others.
class VOXLET_CORE_EXPORT HTTPTransferDelegate {
public:
    virtual ~HTTPTransferDelegate() = default;
    // False cancels the transfer (didComplete then follows with a
    // cancellation error).
    virtual bool didReceiveResponse(const HTTPResponseHead& head) = 0;
    // False cancels the transfer.
    virtual bool didReceiveData(const char* data, std::size_t size) = 0;
    // Called exactly once: a null error for a transfer that ran to its end,
    // else an HTTPTransportError.
    virtual void didComplete(std::exception_ptr error) = 0;
};

// One HTTP GET, a request on an HTTPClient (the process's shared one unless
// a client starts it). Peer verification of TLS stays on; only http and https
// are spoken, and a redirect is followed only where HTTPRedirectRule allows
// it; no signals are used for time-outs.
class VOXLET_CORE_EXPORT HTTPTransfer {
public:
    // Starts the request on HTTPClient::shared().
    static HTTPTransfer start(HTTPRequest request, std::shared_ptr<HTTPTransferDelegate> delegate);

    HTTPTransfer(HTTPTransfer&&) noexcept = default;
    HTTPTransfer& operator=(HTTPTransfer&&) noexcept = default;
    // Dropping the handle cancels a transfer that is still running.
    ~HTTPTransfer();

    // Safe from any thread, any number of times: the transfer stops within
    // milliseconds, also while no data flows, and completes with a
    // cancellation error unless it had already completed.
    void cancel() const;

    struct Impl;

private:
    friend class HTTPClient;
    explicit HTTPTransfer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

} // namespace voxlet
