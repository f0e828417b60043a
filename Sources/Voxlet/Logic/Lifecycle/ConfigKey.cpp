#include "Voxlet/Logic/Lifecycle/ConfigKey.hpp"

namespace voxlet::app {

ConfigKey::Value ConfigKey::liveValue() {
    return Config::shared();
}

} // namespace voxlet::app
