#pragma once

#include <string>

namespace voxlet::app {

// How the program presents itself: `regular` while one of its own windows is
// on screen (raised and given the focus when applied), `accessory` as a tray
// icon only. The raw values are those the window layer keeps: 0 and 1.
enum class AppActivationPolicy { regular, accessory };

constexpr int activationPolicyRawValue(AppActivationPolicy policy) {
    return policy == AppActivationPolicy::regular ? 0 : 1;
}

// "AppActivationPolicy.regular", for dumps.
std::string describeValue(AppActivationPolicy policy);

} // namespace voxlet::app
