#pragma once

#include "Voxlet/Logic/Dependencies/ActivationPolicyWindowSnapshot.hpp"

#include <string>
#include <vector>

namespace voxlet::app {

// Whether one of the program's own regular windows (settings, About, setup)
// is on screen.
struct ActivationPolicyResolver {
    // "General", "Permissions", "Audio", "Models", "Voices", "History",
    // "Updates", "Maintenance", "Help": the settings tabs in order.
    static const std::vector<std::string>& defaultSettingsTabTitles();

    // True at the first visible non-panel window whose identifier or
    // accessibility identifier (lower-cased) contains "settings", "about" or
    // "setup", whose title contains "Settings" or "Setup", equals "About
    // Voxlet" or equals one of `settingsTabTitles`.
    static bool hasRegularWindow(const std::vector<ActivationPolicyWindowSnapshot>& windows,
                                 const std::vector<std::string>& settingsTabTitles = defaultSettingsTabTitles());
};

} // namespace voxlet::app
