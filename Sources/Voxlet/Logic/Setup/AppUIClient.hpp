#pragma once

#include "Voxlet/Logic/Composable/ClientOperations.hpp"

#include <functional>
#include <string>

namespace voxlet::app {

// What features ask of the application's windows directly.
struct AppUIClient {
    // Raises the setup window and gives it the focus, when it exists; else
    // nothing. Main actor, returns at once.
    std::function<void()> bringSetupToFront;
    // Opens the window with that identifier ("settings", "about"); asked
    // before the tray shows, only the last request is kept and opens then.
    // Any thread, returns at once.
    std::function<void(std::string)> openWindow;
    // Brings the program's frontmost window forward (the flag: even over
    // the active application). Nothing under unit tests. Any thread.
    std::function<void(bool)> activateApp;

    // Over the application's top-level widgets (App/AppUIClient+Live.cpp);
    // the program binds one that also opens its windows
    // (VoxletApp::makeAppUIClient).
    static AppUIClient live();
    static AppUIClient liveValue() { return live(); }
    // Under tests it does nothing.
    static auto operations() {
        return std::make_tuple(operation<&AppUIClient::bringSetupToFront>("bringSetupToFront"),
                               operation<&AppUIClient::openWindow>("openWindow"),
                               operation<&AppUIClient::activateApp>("activateApp"));
    }
};

} // namespace voxlet::app
