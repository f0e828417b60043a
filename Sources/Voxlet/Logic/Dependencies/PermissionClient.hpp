#pragma once

#include "Voxlet/Logic/Composable/ClientOperations.hpp"
#include "Voxlet/Logic/Dependencies/SessionRouteReading.hpp"
#include "Voxlet/Logic/Dependencies/SetupMicrophonePermission.hpp"

#include "VoxletCore/Foundation/PermissionGuidance.hpp"

#include "Concurrency/Task.hpp"

#include <chrono>
#include <functional>
#include <string>

namespace voxlet::app {

// The two things the program needs of the desktop, read and repaired: the
// microphone (the sound server's capture) and the trust to post keys and
// grab hot keys (an X11 session with XTest). Every operation may be called
// from any task; none throws. The readings run off the main actor and each
// answers within `probeBound`.
struct PermissionClient {
    std::function<concurrency::Task<SetupMicrophonePermission>()> microphonePermission;
    // Read without recording: no capture stream is opened (a desktop shows
    // its microphone indicator for one). A reading past its bound answers
    // the last reading, not "not determined".
    // There is no system prompt here: in a test run (IS_RUNNING_TESTS
    // "true") it answers true; else it opens a capture stream on the
    // microphone once and answers whether the server accepted it.
    std::function<concurrency::Task<bool>()> requestMicrophone;
    std::function<concurrency::Task<bool>()> isAccessibilityTrusted;
    // No prompt exists either: when untrusted it raises the program's window
    // and logs; it grants nothing and changes no setting.
    std::function<concurrency::Task<void>()> promptAccessibility;
    // The desktop's settings program for the pane where one is known, else
    // the guide's section on posted keys in the browser, or, for the
    // microphone, an alert naming the program to install. Main actor.
    std::function<concurrency::Task<void>()> openMicrophoneSettings;
    std::function<concurrency::Task<void>()> openAccessibilitySettings;
    // The session's routes (read once per process, off the main actor).
    std::function<concurrency::Task<SessionRouteReading>()> sessionRoutes;

    static constexpr std::chrono::milliseconds probeBound{200};

    // What the live value is made of, so its rules can be tested with
    // readers of a test's own. Each reader blocks and runs on the I/O
    // executor; the rest run on the main actor.
    struct LiveParts {
        std::function<SetupMicrophonePermission()> readMicrophone;
        // The user's "Allow…": a capture stream opened and closed.
        std::function<SetupMicrophonePermission()> requestMicrophone;
        // Empty when trusted, else what is missing ("XTEST missing").
        std::function<std::string()> readMissingTrust;
        std::function<bool()> readAccessibilityBus;
        std::function<std::string(const std::string& name)> environment;
        // `problem`: what is missing (a warning), else a plain note.
        std::function<void(const std::string& line, bool problem)> log;
        std::function<void()> raiseWindow;
        // Whether a program or page was opened.
        std::function<bool(PermissionGuidance::SettingsPane pane)> openSettings;
        // A message of one button the user reads (a modal alert).
        std::function<void(std::string_view title, std::string_view text)> tell;
        std::function<SessionRouteReading()> readSessionRoutes;
        std::chrono::milliseconds bound = probeBound;
    };

    // Over the sound server, the X display, the session bus and the
    // desktop's settings programs (App/PermissionClient+Live.cpp).
    static PermissionClient live();
    static PermissionClient live(LiveParts parts);
    // The parts live() is made of.
    static LiveParts liveParts();
    static PermissionClient liveValue() { return live(); }

    // Under tests the microphone reads notDetermined, Accessibility
    // untrusted, the request answers false and the rest do nothing.
    static auto operations() {
        using C = PermissionClient;
        return std::make_tuple(
            operation<&C::microphonePermission>("microphonePermission").answering(SetupMicrophonePermission::notDetermined),
            operation<&C::requestMicrophone>("requestMicrophone"),
            operation<&C::isAccessibilityTrusted>("isAccessibilityTrusted"),
            operation<&C::promptAccessibility>("promptAccessibility"),
            operation<&C::openMicrophoneSettings>("openMicrophoneSettings"),
            operation<&C::openAccessibilitySettings>("openAccessibilitySettings"),
            operation<&C::sessionRoutes>("sessionRoutes"));
    }
};

} // namespace voxlet::app
