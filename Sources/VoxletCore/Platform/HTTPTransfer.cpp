/*
 * Sorts libcurl result codes into cancelled, timed out and too large, looks up response headers by
 * name, and passes new transfers to the shared HTTPClient. Request and delegate are moved along,
 * so nothing of a transfer is kept here.
 */
#include "VoxletCore/Platform/HTTPTransfer.hpp"

#include "VoxletCore/Platform/HTTPClient.hpp"

#include <curl/curl.h>

#include <cctype>

namespace voxlet {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // std::tolower is defined only for unsigned char values and EOF, so a byte above 127 must
        // be cast before the call.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

} // namespace

bool HTTPTransportError::isCancelled() const noexcept { return code() == CURLE_ABORTED_BY_CALLBACK; }

bool HTTPTransportError::isTimeout() const noexcept { return code() == CURLE_OPERATION_TIMEDOUT; }

bool HTTPTransportError::isTooLarge() const noexcept { return code() == CURLE_FILESIZE_EXCEEDED; }

std::optional<std::string> HTTPResponseHead::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

HTTPTransfer HTTPTransfer::start(HTTPRequest request, std::shared_ptr<HTTPTransferDelegate> delegate) {
    return HTTPClient::shared().start(std::move(request), std::move(delegate));
}

// The destructor and cancel() are defined with the transfer's state, in
// HTTPClient.cpp.

} // namespace voxlet
