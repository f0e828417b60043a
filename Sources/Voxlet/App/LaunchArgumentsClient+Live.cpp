#include "Voxlet/Logic/Dependencies/LaunchArgumentsClient.hpp"

#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Platform/ProcessInfo.hpp"

namespace voxlet::app {

LaunchArgumentsClient LaunchArgumentsClient::live() {
    return LaunchArgumentsClient{
        [] { return LaunchArguments::parse(ProcessInfo::arguments(), Constants::App::isRunningTests()); }};
}

} // namespace voxlet::app
