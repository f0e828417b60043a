#include "Voxlet/Logic/Lifecycle/ActivationPolicyResolver.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace voxlet::app {

namespace {

std::string lowercased(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

bool namesOwnWindow(std::string_view identifier) {
    static constexpr std::array<std::string_view, 3> words{"settings", "about", "setup"};
    const std::string lower = lowercased(identifier);
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

bool isRegular(const ActivationPolicyWindowSnapshot& window, const std::vector<std::string>& settingsTabTitles) {
    if (namesOwnWindow(window.identifier) || namesOwnWindow(window.accessibilityID)) return true;
    const std::string& title = window.title;
    if (title.find("Settings") != std::string::npos || title == "About Voxlet" ||
        title.find("Setup") != std::string::npos) {
        return true;
    }
    return std::find(settingsTabTitles.begin(), settingsTabTitles.end(), title) != settingsTabTitles.end();
}

} // namespace

const std::vector<std::string>& ActivationPolicyResolver::defaultSettingsTabTitles() {
    static const std::vector<std::string> titles{"General", "Permissions", "Audio",       "Models", "Voices",
                                                 "History", "Updates",     "Maintenance", "Help"};
    return titles;
}

bool ActivationPolicyResolver::hasRegularWindow(const std::vector<ActivationPolicyWindowSnapshot>& windows,
                                                const std::vector<std::string>& settingsTabTitles) {
    return std::any_of(windows.begin(), windows.end(), [&](const ActivationPolicyWindowSnapshot& window) {
        return window.isVisible && !window.isPanel && isRegular(window, settingsTabTitles);
    });
}

} // namespace voxlet::app
