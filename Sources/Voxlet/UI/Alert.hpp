#pragma once

#include <functional>
#include <string>
#include <vector>

namespace voxlet::app {

// A modal alert as the code that asks for one describes it; the alert
// runner shows it and answers which button was chosen.
struct Alert {
    enum class Accessory { none, accessibilityGuide };

    std::string messageText;
    std::string informativeText;
    std::vector<std::string> buttons;
    Accessory accessory = Accessory::none;
};

// The response of the first button; the second is one more, and so on.
inline constexpr int alertFirstButtonReturn = 1000;

using AlertRunner = std::function<int(const Alert&)>;

// Shows the alert as a modal message box (GUI thread).
int runAlertModally(const Alert& alert);

} // namespace voxlet::app
