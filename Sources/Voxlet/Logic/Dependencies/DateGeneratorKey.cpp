#include "Voxlet/Logic/Dependencies/DateGeneratorKey.hpp"

#include "Voxlet/Logic/Composable/Unimplemented.hpp"

namespace voxlet::app {

DateGeneratorKey::Value DateGeneratorKey::liveValue() {
    return [] { return std::chrono::system_clock::now(); };
}

DateGeneratorKey::Value DateGeneratorKey::testValue() {
    return unimplemented<std::chrono::system_clock::time_point()>("DateGenerator.now");
}

} // namespace voxlet::app
