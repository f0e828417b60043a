/*
 * Writes a bus configuration into the given folder, starts dbus-daemon on it and publishes the
 * address the daemon reports. The constructor does everything in one pass: it gathers service
 * folders, writes the file, starts the process, waits for the address on descriptor 3 and sets the
 * environment variable last. System services are offered through a folder of symbolic links, so
 * single files can be left out without touching the system's own folders.
 */
#include "SessionBus.hpp"

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace voxlet::test {

using namespace std::chrono_literals;

namespace {

// Where a session bus finds the system's service files.
const std::vector<std::filesystem::path> systemServiceFolders = {"/usr/local/share/dbus-1/services",
                                                                 "/usr/share/dbus-1/services"};

// Whether a service file starts Voxlet's own name.
bool isVoxletService(const std::filesystem::path& file) {
    // The file name settles most cases without opening the file; a service under another file name
    // is recognised by its exact Name line below.
    if (file.filename().string().starts_with("com.voxlet.Voxlet")) return true;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line == "Name=com.voxlet.Voxlet") return true;
    }
    return false;
}

// A folder of links to the system's service files, without Voxlet's.
std::filesystem::path systemServicesWithoutVoxlet(const std::filesystem::path& folder) {
    const auto services = folder / "system-services";
    std::filesystem::create_directories(services);
    for (const auto& source : systemServiceFolders) {
        std::error_code missing;
        // With the error code passed, a source folder that does not exist gives an empty iteration
        // instead of an exception.
        for (const auto& file : std::filesystem::directory_iterator(source, missing)) {
            if (file.path().extension() != ".service" || isVoxletService(file.path())) continue;
            std::error_code taken; // the first folder's file of a name wins, as on the bus
            std::filesystem::create_symlink(file.path(), services / file.path().filename(), taken);
        }
    }
    return services;
}

} // namespace

// The folder must already exist when activatableServices is false, because only the step that
// makes the links creates directories. If the constructor throws after the daemon was started, the
// already built daemon_ member still stops it.
SessionBus::SessionBus(const std::filesystem::path& folder, bool activatableServices,
                       const std::vector<std::filesystem::path>& serviceFolders) {
    TestProcess::Options announcing;
    announcing.readyPipe = true;
    std::vector<std::filesystem::path> folders;
    // The filtered system folder is named first, ahead of the caller's folders, and the
    // configuration keeps that order.
    if (activatableServices) folders.push_back(systemServicesWithoutVoxlet(folder));
    folders.insert(folders.end(), serviceFolders.begin(), serviceFolders.end());
    std::string servicedirs;
    for (const auto& services : folders) servicedirs += "  <servicedir>" + services.string() + "</servicedir>\n";
    // The session bus's own configuration and limits, with the service
    // folders named.
    const auto file = folder / "session.conf";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the daemon reads it.
    std::ofstream(file) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
)" << servicedirs << R"(  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <limit name="max_incoming_bytes">1000000000</limit>
  <limit name="max_incoming_unix_fds">250000000</limit>
  <limit name="max_outgoing_bytes">1000000000</limit>
  <limit name="max_outgoing_unix_fds">250000000</limit>
  <limit name="max_message_size">1000000000</limit>
  <limit name="service_start_timeout">120000</limit>
  <limit name="auth_timeout">240000</limit>
  <limit name="pending_fd_timeout">150000</limit>
  <limit name="max_completed_connections">100000</limit>
  <limit name="max_incomplete_connections">10000</limit>
  <limit name="max_connections_per_user">100000</limit>
  <limit name="max_pending_service_starts">10000</limit>
  <limit name="max_names_per_connection">50000</limit>
  <limit name="max_match_rules_per_connection">50000</limit>
  <limit name="max_replies_per_connection">50000</limit>
</busconfig>
)";
    const std::string configuration = "--config-file=" + file.string();
    // The --address option overrides the listen element of the configuration, which puts the
    // socket in the folder instead of /tmp.
    daemon_ = std::make_unique<TestProcess>(
        std::vector<std::string>{"dbus-daemon", configuration, "--nofork", "--nopidfile",
                                 "--address=unix:dir=" + folder.string(), "--print-address=3"},
        announcing);
    const auto address = daemon_->readReadyLine(20s);
    if (!address || address->empty()) {
        throw std::runtime_error("SessionBus: dbus-daemon did not report an address: " + daemon_->errorOutput());
    }
    address_ = *address;
    // Declared after daemon_, this member is destroyed first: the environment stops naming the bus
    // before the daemon is stopped.
    variable_ = std::make_unique<ScopedEnvironmentVariable>("DBUS_SESSION_BUS_ADDRESS", address_);
}

} // namespace voxlet::test
