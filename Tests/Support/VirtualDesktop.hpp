#pragma once

#include "SessionBus.hpp"
#include "TestProcess.hpp"
#include "TestEnvironment.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace voxlet::test {

// A private desktop for one test: Xvfb on a free display (chosen by Xvfb
// itself through -displayfd), a D-Bus session bus with its socket in the test
// root and, when asked, a tray host (trayer). While it lives, DISPLAY and
// DBUS_SESSION_BUS_ADDRESS point this process and its children at it. The
// destructor stops everything it started, each with a bounded wait. Create
// it before the test starts threads (it sets the environment).
class VirtualDesktop {
public:
    struct Options {
        bool trayHost = false;
        // An accessibility bus (at-spi-bus-launcher) on the session bus, so
        // windows started with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 can be
        // read through AT-SPI.
        bool accessibilityBus = false;
        // Whether the session bus starts services from the system's service
        // files (without, and without accessibilityBus, no accessibility bus
        // can be had at all).
        bool activatableServices = true;
        // Further folders the session bus starts services from.
        std::vector<std::filesystem::path> serviceFolders;
        // A stacking window manager (openbox) that reparents, focuses new
        // windows and keeps layers, as a user's desktop does.
        bool windowManager = false;
        // A compositing manager (xcompmgr, owner of _NET_WM_CM_S0), so
        // translucent windows are blended over what lies below.
        bool compositor = false;
        int width = 1280;
        int height = 800;
        // Further options of the X server ("-extension", "XTEST").
        std::vector<std::string> serverArguments;
    };

    // A window embedded in the tray host: a tray icon.
    struct EmbeddedWindow {
        unsigned long window = 0;
        std::string instanceName; // WM_CLASS, first part ("voxlet")
        std::string className;    // WM_CLASS, second part ("Voxlet")
        std::string hostClassName; // WM_CLASS class of the top-level window holding it ("trayer")
        pid_t pid = 0;            // _NET_WM_PID, 0 when not set
        int x = 0, y = 0;         // on the screen
        int width = 0, height = 0;
        bool viewable = false;
    };

    VirtualDesktop();
    explicit VirtualDesktop(Options options);
    ~VirtualDesktop();
    VirtualDesktop(const VirtualDesktop&) = delete;
    VirtualDesktop& operator=(const VirtualDesktop&) = delete;

    const std::string& display() const { return display_; }    // ":N"
    const std::string& busAddress() const { return bus_->address(); }
    // The processes this desktop started, so a test can tell them from others.
    std::vector<pid_t> pids() const;

    // The windows embedded in a top-level window of another client: with a
    // tray host, its icons.
    std::vector<EmbeddedWindow> trayIcons();
    // Waits until a viewable tray icon of the process shows.
    std::optional<EmbeddedWindow> waitForTrayIcon(pid_t pid, std::chrono::milliseconds timeout);
    // Chooses Quit in the program's tray menu as a user does (a left click on
    // its icon, then the menu's last entry) and returns how the program ended,
    // or nothing when it still runs after some tries.
    std::optional<ExitStatus> quitFromTrayMenu(TestProcess& program, const EmbeddedWindow& icon);

    // The top-level windows from the bottom of the stack to its top: with a
    // window manager, the frames it wraps clients in.
    std::vector<unsigned long> stackingOrder();
    // The top-level window (a frame, under a window manager) holding a window.
    unsigned long topLevelOf(unsigned long window);

    // How many distinct pixel values the screen shows in a rectangle (1 when
    // nothing is painted there but one colour).
    std::size_t distinctColours(int x, int y, int width, int height);

private:
    Display* connection();

    struct CloseDisplay {
        void operator()(Display* display) const;
    };

    std::filesystem::path folder_;
    std::string display_;
    std::unique_ptr<TestProcess> xvfb_;
    std::unique_ptr<SessionBus> bus_;
    std::unique_ptr<TestProcess> trayHost_;
    std::unique_ptr<TestProcess> accessibilityBus_;
    std::unique_ptr<TestProcess> windowManager_;
    std::unique_ptr<TestProcess> compositor_;
    std::unique_ptr<ScopedEnvironmentVariable> displayVariable_;
    // Last, so it closes before the server goes.
    std::unique_ptr<Display, CloseDisplay> connection_;
};

} // namespace voxlet::test
