#include "Voxlet/Logic/Dependencies/LaunchArgumentsClient.hpp"

#include "VoxletCore/Platform/ProcessInfo.hpp"

namespace voxlet::app {

LaunchArgumentsClient LaunchArgumentsClient::live(bool isRunningTests) {
    return LaunchArgumentsClient{
        [isRunningTests] { return LaunchArguments::parse(ProcessInfo::arguments(), isRunningTests); }};
}

} // namespace voxlet::app
