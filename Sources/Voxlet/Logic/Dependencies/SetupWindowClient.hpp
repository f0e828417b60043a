#pragma once

#include "Voxlet/Logic/Composable/ClientOperations.hpp"

#include <functional>

namespace voxlet::app {

// The first-run setup window. Its own dependency key; the shell binds the
// live value that drives the window.
struct SetupWindowClient {
    std::function<void()> show;
    std::function<void()> close;
    std::function<void()> fitToContent;

    // Unset, and under tests too: a test that opens or closes the window
    // sets its own.
    static constexpr TestDefault testDefault = TestDefault::unimplemented;
    static auto operations() {
        return std::make_tuple(operation<&SetupWindowClient::show>("show"),
                               operation<&SetupWindowClient::close>("close"),
                               operation<&SetupWindowClient::fitToContent>("fitToContent"));
    }
};

} // namespace voxlet::app
