/*
 * Builds a throwaway X11 desktop out of separate programs and inspects it over Xlib. The
 * constructor works in order of need: Xvfb first, whose display number goes into DISPLAY, then the
 * session bus, then the optional accessibility bus, window manager, compositor and tray host,
 * which inherit both settings. Those optional programs are polled until they show they are ready,
 * and one that dies or stays silent ends the construction with an exception carrying its error
 * output. The queries share one connection, opened on first use, and walk the window tree from the
 * root. The tray icon found that way gives quitFromTrayMenu the screen position to click.
 */
#include "VirtualDesktop.hpp"

#include "Polling.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdexcept>
#include <thread>
#include <unordered_set>

namespace voxlet::test {

namespace {

using namespace std::chrono_literals;

// Windows of other clients come and go while the tree is walked; a request on
// a window that just vanished must not end the test (Xlib's default handler
// exits the process).
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

// Asks for zero units of the value, since the returned type alone answers the question: it is None
// when the window lacks the property.
bool hasProperty(Display* d, Window w, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, property, 0, 0, False, AnyPropertyType, &type, &format, &count, &after, &data) !=
        Success) {
        return false;
    }
    if (data) XFree(data);
    return type != None;
}

// Gives 0 when the property is missing, has another type or cannot be read, so a caller comparing
// with a real pid finds no match.
pid_t windowPid(Display* d, Window w) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom property = XInternAtom(d, "_NET_WM_PID", False);
    pid_t pid = 0;
    if (XGetWindowProperty(d, w, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        // Xlib hands out items of format 32 as an array of long, even where long has 64 bits, so
        // the value must be read through a long pointer.
        if (type == XA_CARDINAL && format == 32 && count == 1) pid = static_cast<pid_t>(*reinterpret_cast<long*>(data));
        XFree(data);
    }
    return pid;
}

// Returns the instance name and the class name, in that order. Both are empty when the window has
// no class hint or has vanished.
std::pair<std::string, std::string> windowClass(Display* d, Window w) {
    XClassHint hint{};
    if (!XGetClassHint(d, w, &hint)) return {};
    std::pair<std::string, std::string> result{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return result;
}

// Lists the direct children from the bottom of the stack to the top, the order in which XQueryTree
// reports them and on which stackingOrder depends. A window that vanished meanwhile counts as one
// without children.
std::vector<Window> subwindows(Display* d, Window w) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> result;
    if (XQueryTree(d, w, &root, &parent, &children, &count)) {
        result.assign(children, children + count);
        if (children) XFree(children);
    }
    return result;
}

} // namespace

void VirtualDesktop::CloseDisplay::operator()(Display* display) const { XCloseDisplay(display); }

VirtualDesktop::VirtualDesktop() : VirtualDesktop(Options{}) {}

// When a step throws, the members built so far are destroyed, which also stops the programs they
// own. Nothing needs to be undone by hand between the steps.
VirtualDesktop::VirtualDesktop(Options options) : folder_(freshFolder("desktop")) {
    const auto screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
    TestProcess::Options announcing;
    announcing.readyPipe = true;

    // Descriptor 3 is the child's end of the ready pipe, so the number Xvfb writes there arrives
    // in readReadyLine. With -noreset the server keeps its state when its last client disconnects,
    // as happens between two short-lived tools.
    std::vector<std::string> server{"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    server.insert(server.end(), options.serverArguments.begin(), options.serverArguments.end());
    xvfb_ = std::make_unique<TestProcess>(std::move(server), announcing);
    const auto number = xvfb_->readReadyLine(20s);
    if (!number || number->empty()) {
        throw std::runtime_error("VirtualDesktop: Xvfb did not report a display: " + xvfb_->errorOutput());
    }
    // A reported "5" becomes ":5". DISPLAY is set before anything else starts, because children
    // copy the environment when they are launched.
    display_ = ":" + *number;
    displayVariable_ = std::make_unique<ScopedEnvironmentVariable>("DISPLAY", display_);

    bus_ = std::make_unique<SessionBus>(folder_, options.activatableServices, options.serviceFolders);

    if (options.accessibilityBus) {
        accessibilityBus_ = std::make_unique<TestProcess>(
            std::vector<std::string>{"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"});
        // Usable once the launcher owns its name on the session bus. Asked
        // of the bus itself: a call to org.a11y.Bus would have the bus start
        // a second launcher from its service file, and the one that loses
        // the name exits.
        const bool owned = pollUntil(20s, [&] {
            // A launcher that died ends the polling at once instead of using up the 20 s. The
            // check after the loop tells this case from success.
            if (!accessibilityBus_->running()) return true;
            TestProcess query({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                               "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"});
            const auto status = query.wait(5s);
            // An empty status means that the query itself hung for 5 s. That counts as "not yet",
            // as does a failed call, and the next round asks again.
            return status && status->code == 0 && status->signal == 0 &&
                   query.output().find("boolean true") != std::string::npos;
        }, 50ms);
        if (!owned || !accessibilityBus_->running()) {
            throw std::runtime_error("VirtualDesktop: at-spi-bus-launcher did not start: " +
                                     accessibilityBus_->errorOutput());
        }
    }

    // A manager is ready once it owns its selection on the screen (ICCCM's
    // WM_S<n>, the compositing manager's _NET_WM_CM_S<n>).
    auto waitForSelection = [this](TestProcess& manager, const std::string& prefix, const char* what) {
        // The first use of the connection may be here, so Xvfb must already be running and
        // display_ set.
        Display* d = connection();
        const auto selection = prefix + std::to_string(DefaultScreen(d));
        const Atom atom = XInternAtom(d, selection.c_str(), False);
        const bool owned =
            pollUntil(20s, [&] { return XGetSelectionOwner(d, atom) != None || !manager.running(); }, 20ms);
        // The poll also ends with true when the manager has exited, so its state is checked again
        // before the selection counts as taken.
        if (!owned || !manager.running()) {
            throw std::runtime_error(std::string("VirtualDesktop: ") + what + " did not take " + selection + ": " +
                                     manager.errorOutput());
        }
    };
    if (options.windowManager) {
        // --sm-disable: no session manager to register with.
        windowManager_ = std::make_unique<TestProcess>(std::vector<std::string>{"openbox", "--sm-disable"});
        waitForSelection(*windowManager_, "WM_S", "openbox");
        // Owning the selection is where openbox's start begins: a window
        // mapped before it has also loaded its theme (it says so on the root
        // window, in _OB_THEME) gets no answer to its placement request, and
        // its toolkit waits out a 5 s time-out of its own before it shows the
        // window. Ready means the theme is there.
        Display* d = connection();
        const Atom theme = XInternAtom(d, "_OB_THEME", False);
        const bool themed = pollUntil(20s, [&] {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            const int status = XGetWindowProperty(d, DefaultRootWindow(d), theme, 0, 64, False, AnyPropertyType,
                                                  &type, &format, &count, &after, &data);
            if (data) XFree(data);
            // The type is enough here: the theme's value is not looked at, and an exited openbox
            // ends the wait early.
            return (status == Success && type != None) || !windowManager_->running();
        }, 20ms);
        if (!themed || !windowManager_->running()) {
            throw std::runtime_error("VirtualDesktop: openbox did not finish starting: " + windowManager_->errorOutput());
        }
    }
    if (options.compositor) {
        compositor_ = std::make_unique<TestProcess>(std::vector<std::string>{"xcompmgr"});
        waitForSelection(*compositor_, "_NET_WM_CM_S", "xcompmgr");
    }

    if (options.trayHost) {
        trayHost_ = std::make_unique<TestProcess>(std::vector<std::string>{
            "trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120", "--height",
            "32"});
        // The tray is usable once a host owns the system-tray selection of the screen.
        Display* d = connection();
        const auto selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(d));
        const Atom atom = XInternAtom(d, selection.c_str(), False);
        const bool owned =
            pollUntil(20s, [&] { return XGetSelectionOwner(d, atom) != None || !trayHost_->running(); }, 20ms);
        // As with the managers above, a true result may also mean that the program exited, hence
        // the second look.
        if (!owned || !trayHost_->running()) {
            throw std::runtime_error("VirtualDesktop: trayer did not take the tray: " + trayHost_->errorOutput());
        }
    }
}

VirtualDesktop::~VirtualDesktop() = default;

// Programs that were not asked for have null pointers and are skipped. A desktop with just a tray
// host therefore gives three pids: server, tray host and bus.
std::vector<pid_t> VirtualDesktop::pids() const {
    std::vector<pid_t> result;
    for (const auto* child :
         {xvfb_.get(), trayHost_.get(), accessibilityBus_.get(), windowManager_.get(), compositor_.get()}) {
        if (child) result.push_back(child->pid());
    }
    if (bus_) result.push_back(bus_->pid());
    return result;
}

Display* VirtualDesktop::connection() {
    if (!connection_) {
        // The handler applies to the whole process, not to this connection alone, and stays
        // installed after the desktop is gone. It is set before the first request can fail.
        XSetErrorHandler(ignoreXErrors);
        connection_.reset(XOpenDisplay(display_.c_str()));
        if (!connection_) throw std::runtime_error("VirtualDesktop: cannot connect to " + display_);
    }
    return connection_.get();
}

// Walks the tree below each top-level window with an explicit stack and collects the windows that
// carry _XEMBED_INFO. The tree may change during the walk, so the result is a snapshot.
std::vector<VirtualDesktop::EmbeddedWindow> VirtualDesktop::trayIcons() {
    Display* d = connection();
    const Window root = DefaultRootWindow(d);
    const Atom xembed = XInternAtom(d, "_XEMBED_INFO", False);
    std::vector<EmbeddedWindow> result;
    for (Window topLevel : subwindows(d, root)) {
        const auto host = windowClass(d, topLevel).second;
        // Below the top level only: an icon not yet embedded is a top level itself.
        std::vector<Window> pending = subwindows(d, topLevel);
        while (!pending.empty()) {
            const Window w = pending.back();
            pending.pop_back();
            // Children are queued before the property check below, so an icon nested in a plain
            // container window is still found.
            for (Window child : subwindows(d, w)) pending.push_back(child);
            if (!hasProperty(d, w, xembed)) continue;
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(d, w, &attributes)) continue;
            EmbeddedWindow icon;
            icon.window = w;
            std::tie(icon.instanceName, icon.className) = windowClass(d, w);
            icon.hostClassName = host;
            icon.pid = windowPid(d, w);
            icon.width = attributes.width;
            icon.height = attributes.height;
            icon.viewable = attributes.map_state == IsViewable;
            Window ignored = 0;
            // The attributes give a position relative to the parent. Translating the window's own
            // corner (0, 0) to the root gives the place on the screen that a click needs.
            XTranslateCoordinates(d, w, root, 0, 0, &icon.x, &icon.y, &ignored);
            result.push_back(icon);
        }
    }
    return result;
}

std::optional<VirtualDesktop::EmbeddedWindow> VirtualDesktop::waitForTrayIcon(pid_t pid,
                                                                               std::chrono::milliseconds timeout) {
    std::optional<EmbeddedWindow> found;
    // The return value can be ignored: found is filled just when the condition held, so a time-out
    // leaves it empty.
    pollUntil(timeout, [&] {
        for (const auto& icon : trayIcons()) {
            // An icon can already be embedded while it is unmapped or has no size yet, and such a
            // window could not be clicked.
            if (icon.pid == pid && icon.viewable && icon.width > 0 && icon.height > 0) {
                found = icon;
                return true;
            }
        }
        return false;
    }, 20ms);
    return found;
}

std::vector<unsigned long> VirtualDesktop::stackingOrder() {
    Display* d = connection();
    XSync(d, False);
    auto children = subwindows(d, DefaultRootWindow(d));
    return {children.begin(), children.end()};
}

// Climbs from parent to parent until the next one up is the root. A window directly below the root
// is returned itself, while the root, whose parent is 0, and a window that vanished both give 0.
unsigned long VirtualDesktop::topLevelOf(unsigned long window) {
    Display* d = connection();
    const Window root = DefaultRootWindow(d);
    Window current = window;
    while (current != 0) {
        Window rootReturn = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, current, &rootReturn, &parent, &children, &count)) return 0;
        if (children) XFree(children);
        if (parent == root) return current;
        current = parent;
    }
    return 0;
}

std::size_t VirtualDesktop::distinctColours(int x, int y, int width, int height) {
    Display* d = connection();
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    // A rectangle reaching beyond the screen ends up here: the server refuses it, the error
    // handler swallows the error, and XGetImage returns null.
    if (!image) throw std::runtime_error("VirtualDesktop: cannot read the screen");
    std::unordered_set<unsigned long> colours;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) colours.insert(XGetPixel(image, column, row));
    }
    XDestroyImage(image);
    return colours.size();
}

std::optional<ExitStatus> VirtualDesktop::quitFromTrayMenu(TestProcess& program, const EmbeddedWindow& icon) {
    // The icon may be embedded before it takes clicks: try again until the
    // menu took the keys.
    std::optional<ExitStatus> status;
    for (int attempt = 0; attempt < 10 && !status; ++attempt) {
        // Aims at the middle of the icon: one at x 1160 with a width of 32 is clicked at 1176.
        runProcess({"xdotool", "mousemove", std::to_string(icon.x + icon.width / 2),
                    std::to_string(icon.y + icon.height / 2), "click", "1"},
                   10s);
        std::this_thread::sleep_for(1s);
        runProcess({"xdotool", "key", "Up", "Return"}, 10s);
        // The wait doubles as the test of success. A program that ignores all ten attempts costs
        // at least 60 s, 1 s for the menu and 5 s here per attempt, before the empty result is
        // returned.
        status = program.wait(5s);
    }
    return status;
}

} // namespace voxlet::test
