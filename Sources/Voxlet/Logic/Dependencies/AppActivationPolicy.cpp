#include "Voxlet/Logic/Dependencies/AppActivationPolicy.hpp"

namespace voxlet::app {

std::string describeValue(AppActivationPolicy policy) {
    return policy == AppActivationPolicy::regular ? "AppActivationPolicy.regular" : "AppActivationPolicy.accessory";
}

} // namespace voxlet::app
