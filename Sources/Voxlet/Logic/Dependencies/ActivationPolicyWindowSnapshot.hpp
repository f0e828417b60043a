#pragma once

#include "Voxlet/Logic/Composable/Describe.hpp"

#include <string>

namespace voxlet::app {

// What the activation policy needs to know of one top-level window.
struct ActivationPolicyWindowSnapshot {
    std::string title;
    // The window's object name; empty when it has none.
    std::string identifier;
    std::string accessibilityID;
    // A tool window (the HUD, a popup): never makes the program regular.
    bool isPanel = false;
    bool isVisible = false;

    bool operator==(const ActivationPolicyWindowSnapshot&) const = default;
    static constexpr auto fields() {
        return std::make_tuple(field<&ActivationPolicyWindowSnapshot::title>("title"),
                               field<&ActivationPolicyWindowSnapshot::identifier>("identifier"),
                               field<&ActivationPolicyWindowSnapshot::accessibilityID>("accessibilityID"),
                               field<&ActivationPolicyWindowSnapshot::isPanel>("isPanel"),
                               field<&ActivationPolicyWindowSnapshot::isVisible>("isVisible"));
    }
};

// One request to decide the policy again (a window became active or will
// close, or a tracked window view was attached).
struct ActivationPolicyReevaluateEvent {
    bool operator==(const ActivationPolicyReevaluateEvent&) const = default;
};

} // namespace voxlet::app
