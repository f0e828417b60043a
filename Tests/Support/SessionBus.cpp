#include "SessionBus.hpp"

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace voxlet::test {

using namespace std::chrono_literals;

SessionBus::SessionBus(const std::filesystem::path& folder, bool activatableServices) {
    TestProcess::Options announcing;
    announcing.readyPipe = true;
    std::string configuration = "--session";
    if (!activatableServices) {
        // The session configuration without its service folders.
        const auto file = folder / "session-without-services.conf";
        std::ofstream(file) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
        configuration = "--config-file=" + file.string();
    }
    daemon_ = std::make_unique<TestProcess>(
        std::vector<std::string>{"dbus-daemon", configuration, "--nofork", "--nopidfile",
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
