#include "SessionBus.hpp"

#include <chrono>
#include <stdexcept>
#include <vector>

namespace voxlet::test {

using namespace std::chrono_literals;

SessionBus::SessionBus(const std::filesystem::path& folder) {
    TestProcess::Options announcing;
    announcing.readyPipe = true;
    daemon_ = std::make_unique<TestProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                 "--address=unix:dir=" + folder.string(), "--print-address=3"},
        announcing);
    const auto address = daemon_->readReadyLine(20s);
    if (!address || address->empty()) {
        throw std::runtime_error("SessionBus: dbus-daemon did not report an address: " + daemon_->errorOutput());
    }
    address_ = *address;
    variable_ = std::make_unique<ScopedEnvironmentVariable>("DBUS_SESSION_BUS_ADDRESS", address_);
}

} // namespace voxlet::test
