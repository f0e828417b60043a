#pragma once

// How the model store reads a failure: a cancellation, or an error to
// publish as a ModelError.

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/CancellationError.hpp"
#include "VoxletCore/Extensions/ErrorDescription.hpp"
#include "VoxletCore/Models/ModelError.hpp"
#include "VoxletCore/Platform/HTTPTransfer.hpp"

#include <exception>
#include <string>

namespace voxlet::detail {

// The platform code of a cancelled transfer on the other system; an error of
// any domain carrying it counts as a cancellation.
inline constexpr int cancelledTransferCode = -999;

// A cancelled task, a cancellation error, a cancelled transfer, or an error
// with the cancelled-transfer code.
inline bool isCancellationFailure(const std::exception_ptr& error) {
    if (concurrency::isCancelled()) return true;
    try {
        std::rethrow_exception(error);
    } catch (const concurrency::CancellationError&) {
        return true;
    } catch (const HTTPTransportError& transport) {
        return transport.isCancelled() || transport.code() == cancelledTransferCode;
    } catch (const Error& other) {
        return other.code() == cancelledTransferCode;
    } catch (...) {
        return false;
    }
}

enum class ForeignError {
    networkFromTransport, // transport failures are network errors, others unknown
    network,              // every foreign error is a network error
    unknown,              // every foreign error is an unknown error
};

inline ModelError modelErrorFor(const std::exception_ptr& error, ForeignError wrap) {
    try {
        std::rethrow_exception(error);
    } catch (const ModelError& modelError) {
        return modelError;
    } catch (const HTTPTransportError& transport) {
        return wrap == ForeignError::unknown ? ModelError::unknown(transport.what())
                                             : ModelError::networkError(transport.what());
    } catch (...) {
        const auto text = errorDescription(std::current_exception());
        return wrap == ForeignError::network ? ModelError::networkError(text) : ModelError::unknown(text);
    }
}

} // namespace voxlet::detail
