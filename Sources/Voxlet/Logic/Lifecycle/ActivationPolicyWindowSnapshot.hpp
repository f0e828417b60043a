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
};

inline void describeFields(FieldWriter& out, const ActivationPolicyWindowSnapshot& window) {
    out.field("title", window.title)
        .field("identifier", window.identifier)
        .field("accessibilityID", window.accessibilityID)
        .field("isPanel", window.isPanel)
        .field("isVisible", window.isVisible);
}

// One request to decide the policy again (a window became active or will
// close, or a tracked window view was attached).
struct ActivationPolicyReevaluateEvent {
    bool operator==(const ActivationPolicyReevaluateEvent&) const = default;
};

} // namespace voxlet::app
