#include "VirtualDesktop.hpp"

#include "Polling.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using voxlet::test::ExitStatus;
using voxlet::test::runProcess;
using voxlet::test::VirtualDesktop;

namespace {

bool anyRunningInGroups(const std::vector<pid_t>& groups) {
    for (const auto& process : voxlet::test::listProcesses()) {
        for (pid_t group : groups) {
            if (process.group == group && process.state != 'Z') return true;
        }
    }
    return false;
}

} // namespace

TEST(VirtualDesktop, servesADisplayOfTheAskedSizeAndASessionBus) {
    VirtualDesktop desktop({.width = 800, .height = 600});
    EXPECT_EQ(voxlet::test::env("DISPLAY"), desktop.display());
    EXPECT_EQ(voxlet::test::env("DBUS_SESSION_BUS_ADDRESS"), desktop.busAddress());

    auto geometry = runProcess({"xdotool", "getdisplaygeometry"}, 20s);
    EXPECT_EQ(geometry.status, ExitStatus::exited(0)) << geometry.errorOutput;
    EXPECT_EQ(geometry.output, "800 600\n");

    auto names = runProcess({"dbus-send", "--session", "--dest=org.freedesktop.DBus", "--print-reply", "/",
                             "org.freedesktop.DBus.ListNames"},
                            20s);
    EXPECT_EQ(names.status, ExitStatus::exited(0)) << names.errorOutput;
    EXPECT_THAT(names.output, ::testing::HasSubstr("org.freedesktop.DBus"));

    // Nothing is embedded anywhere on a desktop without a tray host.
    EXPECT_TRUE(desktop.trayIcons().empty());
    // An empty screen is one colour.
    EXPECT_EQ(desktop.distinctColours(0, 0, 64, 64), 1u);
}

// The session bus starts services from the folders it is given and from the
// system's, but never Voxlet's own from the system: a package installed on
// the machine would otherwise start an installed program where a test
// expects none.
TEST(VirtualDesktop, theSessionBusStartsTheSystemsServicesAndTheGivenOnesButNoInstalledVoxlet) {
    const auto activatable = [] {
        auto names = runProcess({"dbus-send", "--session", "--dest=org.freedesktop.DBus", "--print-reply", "/",
                                 "org.freedesktop.DBus.ListActivatableNames"},
                                20s);
        EXPECT_EQ(names.status, ExitStatus::exited(0)) << names.errorOutput;
        return names.output;
    };
    {
        VirtualDesktop desktop({.width = 320, .height = 200});
        const auto names = activatable();
        EXPECT_THAT(names, ::testing::Not(::testing::HasSubstr("\"com.voxlet.Voxlet\"")));
        if (std::filesystem::exists("/usr/share/dbus-1/services/org.a11y.Bus.service")) {
            EXPECT_THAT(names, ::testing::HasSubstr("\"org.a11y.Bus\""));
        }
    }
    const auto services = voxlet::test::freshFolder("services");
    std::ofstream(services / "com.voxlet.Voxlet.service") << "[D-BUS Service]\nName=com.voxlet.Voxlet\nExec=/bin/false\n";
    {
        VirtualDesktop desktop({.activatableServices = false, .serviceFolders = {services}, .width = 320, .height = 200});
        const auto names = activatable();
        EXPECT_THAT(names, ::testing::HasSubstr("\"com.voxlet.Voxlet\""));
        EXPECT_THAT(names, ::testing::Not(::testing::HasSubstr("\"org.a11y.Bus\"")));
    }
}

TEST(VirtualDesktop, leavesNoProcessAndNoVariableBehind) {
    ::unsetenv("DISPLAY");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::vector<pid_t> started;
    std::string display;
    {
        VirtualDesktop desktop({.trayHost = true});
        started = desktop.pids();
        display = desktop.display();
        ASSERT_EQ(started.size(), 3u);
        // Let the bus start what it activates on demand before it is stopped.
        auto names = runProcess({"dbus-send", "--session", "--dest=org.freedesktop.DBus", "--print-reply", "/",
                                 "org.freedesktop.DBus.ListActivatableNames"},
                                20s);
        EXPECT_EQ(names.status, ExitStatus::exited(0));
    }
    EXPECT_EQ(voxlet::test::env("DISPLAY"), "");
    EXPECT_EQ(voxlet::test::env("DBUS_SESSION_BUS_ADDRESS"), "");
    EXPECT_FALSE(anyRunningInGroups(started));
    for (const auto& child : voxlet::test::childrenOf(::getpid())) {
        EXPECT_EQ(child.state, 'Z') << child.command << " " << child.pid << " still runs";
    }
    // Whether the display number answers again proves nothing here: a desktop of
    // another test running beside this one may take the freed number at once.
    // The server's process group being gone (above) is what shows it stopped.
    EXPECT_FALSE(display.empty());
}

TEST(VirtualDesktop, aWindowManagerFramesWindowsAndItAndTheCompositorStopWithTheDesktop) {
    std::vector<pid_t> started;
    {
        VirtualDesktop desktop({.windowManager = true, .compositor = true});
        started = desktop.pids();
        ASSERT_EQ(started.size(), 4u); // the server, the bus, openbox, xcompmgr
        // A window is wrapped in a frame of the manager's: its top level is another window.
        auto terminal = voxlet::test::TestProcess({"xterm", "-name", "voxlet-desktop-test", "-e", "sleep", "60"});
        auto found = runProcess({"xdotool", "search", "--sync", "--classname", "voxlet-desktop-test"}, 20s);
        ASSERT_FALSE(found.output.empty()) << found.errorOutput;
        const unsigned long window = std::stoul(found.output.substr(0, found.output.find('\n')));
        EXPECT_TRUE(voxlet::test::pollUntil(5s, [&] { return desktop.topLevelOf(window) != window; }, 20ms))
            << "not reparented";
        const auto order = desktop.stackingOrder();
        EXPECT_NE(std::find(order.begin(), order.end(), desktop.topLevelOf(window)), order.end());
    }
    EXPECT_FALSE(anyRunningInGroups(started));
}
