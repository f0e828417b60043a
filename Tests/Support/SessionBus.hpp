#pragma once

#include "TestEnvironment.hpp"
#include "TestProcess.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace voxlet::test {

// A private D-Bus session bus (dbus-daemon) with its socket in `folder`.
// While it lives, DBUS_SESSION_BUS_ADDRESS points this process and its
// children at it. Throws when the daemon reports no address. Without
// `activatableServices` the bus starts no service from the system's service
// files (no accessibility bus, for one, can then be had).
class SessionBus {
public:
    explicit SessionBus(const std::filesystem::path& folder, bool activatableServices = true);
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    const std::string& address() const { return address_; }
    pid_t pid() const { return daemon_->pid(); }

private:
    std::string address_;
    std::unique_ptr<TestProcess> daemon_;
    std::unique_ptr<ScopedEnvironmentVariable> variable_;
};

} // namespace voxlet::test
