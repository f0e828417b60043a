#include "Voxlet/Logic/Lifecycle/LaunchAtLoginClient.hpp"

#include "Voxlet/Desktop/AutostartEntry.hpp"

#include "VoxletCore/Platform/MainBundle.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/SwitchTo.hpp"

namespace voxlet::app {

namespace {

// A free coroutine, so its frame owns copies of what it uses.
concurrency::Task<void> setEnabledLive(VLogClient vlog, bool isRunningTests, bool enabled) {
    co_await concurrency::switchTo(concurrency::MainActor::executor());
    const auto entry = AutostartEntry::path(isRunningTests);
    if (!entry) {
        vlog.warning("LaunchAtLoginClient: no autostart folder to write to");
        co_return;
    }
    try {
        AutostartEntry::setEnabled(*entry, enabled, MainBundle::executablePath());
    } catch (const std::exception& error) {
        vlog.error(std::string("LaunchAtLoginClient: ") + error.what());
    }
}

} // namespace

LaunchAtLoginClient LaunchAtLoginClient::live(VLogClient vlog, bool isRunningTests) {
    return LaunchAtLoginClient{
        [vlog, isRunningTests](bool enabled) { return setEnabledLive(vlog, isRunningTests, enabled); }};
}

} // namespace voxlet::app
