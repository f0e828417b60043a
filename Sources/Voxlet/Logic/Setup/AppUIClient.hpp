#pragma once

#include "Voxlet/Logic/Composable/ClientOperations.hpp"

#include <functional>

namespace voxlet::app {

// What features ask of the application's windows directly.
struct AppUIClient {
    // Raises the setup window and gives it the focus, when it exists; else
    // nothing. Main actor, returns at once.
    std::function<void()> bringSetupToFront;

    // Over the application's top-level widgets (App/AppUIClient+Live.cpp).
    static AppUIClient live();
    static AppUIClient liveValue() { return live(); }
    // Under tests it does nothing.
    static auto operations() { return std::make_tuple(operation<&AppUIClient::bringSetupToFront>("bringSetupToFront")); }
};

} // namespace voxlet::app
