#pragma once

#include "TestEnvironment.hpp"
#include "TestProcess.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace voxlet::test {

// A private D-Bus session bus (dbus-daemon) with its socket in `folder`.
// While it lives, DBUS_SESSION_BUS_ADDRESS points this process and its
// children at it. Throws when the daemon reports no address.
//
// The folders it starts services from are named, never the session's
// standard ones (a user's, or $XDG_DATA_DIRS): with `activatableServices`
// the system's service files, less any for Voxlet's own name, so that a
// package installed on the machine changes no test; without, none of them
// (no accessibility bus, for one, can then be had). `serviceFolders` are
// read as well, whole (an installed prefix's share/dbus-1/services).
class SessionBus {
public:
    explicit SessionBus(const std::filesystem::path& folder, bool activatableServices = true,
                        const std::vector<std::filesystem::path>& serviceFolders = {});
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
