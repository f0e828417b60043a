#pragma once

#include "VoxletCore/Platform/HTTPTransfer.hpp"

#include <gtest/gtest.h>

#include <exception>

namespace voxlet::test {

// libcurl's code of a transfer's failure; -1 (and a test failure) when the
// failure is no transport error.
inline int transportCode(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const HTTPTransportError& transport) {
        return transport.code();
    } catch (...) {
        ADD_FAILURE() << "not a transport error";
    }
    return -1;
}

} // namespace voxlet::test
