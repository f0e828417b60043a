#include "Voxlet/Desktop/Routes/DesktopServices.hpp"

#include "Voxlet/Desktop/Routes/DesktopServicesPrivate.hpp"
#include "Voxlet/Desktop/Routes/PortalKeyRoute.hpp"
#include "Voxlet/Desktop/Routes/SessionRoutesState.hpp"
#include "Voxlet/Desktop/TerminalRules.hpp"
#include "Voxlet/Desktop/Wayland/DataControlClipboard.hpp"
#include "Voxlet/Desktop/Wayland/DataControlPasteboard.hpp"
#include "Voxlet/Desktop/Wayland/ForegroundToplevel.hpp"
#include "Voxlet/Desktop/Wayland/VirtualKeyboardPoster.hpp"
#include "Voxlet/Desktop/X11/DesktopApplications.hpp"
#include "Voxlet/Desktop/X11/QtPasteboard.hpp"
#include "Voxlet/Desktop/X11/SystemEventPoster.hpp"

#include "Concurrency/IOExecutor.hpp"

#include "VoxletCore/Foundation/VLog.hpp"

#include <QDBusConnection>
#include <QDBusServiceWatcher>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <utility>

namespace voxlet::app {

namespace {

// XTest on the program's X connection: keys go at once.
class XTestKeyRoute final : public KeyRoute {
public:
    explicit XTestKeyRoute(const X11Session& session) : poster_(SystemEventPoster::live(session)) {}
    EventPosting& keys() override { return poster_; }
    concurrency::Task<bool> ready(std::int32_t) override { co_return true; }

private:
    SystemEventPoster poster_;
};

// The compositor's virtual keyboard: nothing to ask; the seat gets the device
// (and the target its keymap) at the hot key, before the first key goes, and
// keys wait for the hot key's own release.
class VirtualKeyboardKeyRoute final : public KeyRoute {
public:
    VirtualKeyboardKeyRoute(concurrency::Clock& clock, const HotKeyReleaseWait& release)
        : clock_(clock), release_(release) {}
    EventPosting& keys() override { return poster_; }
    void hotKeyFired() override {
        concurrency::ioExecutor().post([poster = &poster_] { poster->prepare(); });
    }
    concurrency::Task<bool> ready(std::int32_t) override {
        co_await release_.passed(clock_);
        co_return true;
    }

private:
    concurrency::Clock& clock_;
    const HotKeyReleaseWait& release_;
    VirtualKeyboardPoster poster_;
};

// The data-control client, where the routes send the selections through it;
// none where the compositor does not answer with it.
std::shared_ptr<DataControlClipboard> dataControlRoute(const SessionRoutes& routes) {
    if (routes.selections != SessionRoutes::Selections::dataControl) return nullptr;
    std::shared_ptr<DataControlClipboard> client = DataControlClipboard::connect();
    if (client) vlog(VLogLevel::info, "{}", "DesktopServices: the clipboard and PRIMARY go through " + client->protocol());
    return client;
}

// The short name the kernel keeps for a process ("foot", "xdg-desktop-por").
std::string processName(std::int32_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The portal's own dialogs (its GNOME, KDE and GTK backends) and this program
// are never where a transcript goes, whatever the accessibility bus still
// names after the dialog closed.
bool neverATarget(std::int32_t pid) {
    if (pid == ::getpid()) return true;
    return processName(pid).rfind("xdg-desktop-por", 0) == 0;
}

// Whether the process `pid` may be the one behind the compositor's activated
// window of app id `appId` ("foot", "org.gnome.TextEditor"): the process's
// name is the app id or its last part, or the app id holds it.
bool mayOwnWindow(std::int32_t pid, const std::string& appId) {
    const auto name = lowered(processName(pid));
    if (name.empty()) return false;
    const auto id = lowered(appId);
    const auto dot = id.rfind('.');
    const auto last = dot == std::string::npos ? id : id.substr(dot + 1);
    // The kernel keeps 15 bytes of a process's name.
    return id == name || last == name || last.substr(0, 15) == name ||
           (name.size() >= 3 && id.find(name) != std::string::npos);
}

std::unique_ptr<QObject> watchBus(std::weak_ptr<SessionRoutesState> routes) {
    auto watcher = std::make_unique<QDBusServiceWatcher>();
    watcher->setConnection(QDBusConnection::sessionBus());
    watcher->setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
    for (const auto* name : {"org.freedesktop.portal.Desktop", "org.kde.kglobalaccel", "org.gnome.Shell",
                             "org.kde.StatusNotifierWatcher"}) {
        watcher->addWatchedService(QString::fromLatin1(name));
    }
    QObject::connect(watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, watcher.get(),
                     [routes](const QString& name, const QString&, const QString&) {
                         vlog(VLogLevel::info, "Session: {} changed on the bus; the routes are read again",
                              name.toStdString());
                         if (auto state = routes.lock()) state->readAgain();
                     });
    return watcher;
}

} // namespace

std::unique_ptr<DesktopServices> DesktopServices::make(std::shared_ptr<SessionRoutesState> routes, Options options) {
    const auto value = routes->current();
    auto x11 = value->probe.displayConnects ? X11Session::current() : std::nullopt;
    if (!x11 && !value->wayland()) return nullptr;
    return std::unique_ptr<DesktopServices>(new DesktopServices(
        std::make_unique<DesktopServicesPrivate>(std::move(routes), std::move(x11), std::move(options))));
}

DesktopServices::DesktopServices(std::unique_ptr<DesktopServicesPrivate> d) : d_(std::move(d)) {}
DesktopServices::~DesktopServices() = default;

TextExtractionService& DesktopServices::textExtraction() { return *d_->textExtractionService; }
ClipboardService& DesktopServices::clipboard() { return *d_->clipboardService; }
WorkspaceProviding& DesktopServices::workspace() { return d_->workspace; }
SessionRoutesState& DesktopServices::routes() { return *d_->routes; }
const X11Session* DesktopServices::x11() const { return d_->x11 ? &*d_->x11 : nullptr; }

DesktopServicesPrivate::DesktopServicesPrivate(std::shared_ptr<SessionRoutesState> routesState,
                                               std::optional<X11Session> x11Session, DesktopServices::Options opts)
    : routes(std::move(routesState)),
      x11(std::move(x11Session)),
      options(std::move(opts)),
      accessibility([this] { return routes->current()->trusted(); }, [this] { return frontPID(); }),
      frontWindowLookup(x11 ? &*x11 : nullptr) {
    const auto value = routes->current();
    const bool wayland = value->wayland();
    dataControl = dataControlRoute(*value);
    if (dataControl) {
        clipboard = std::make_unique<DataControlPasteboard>(dataControl, WaylandSelection::clipboard);
        primary = std::make_unique<DataControlPasteboard>(dataControl, WaylandSelection::primary);
    } else {
        clipboard = std::make_unique<QtPasteboard>(QClipboard::Clipboard);
        primary = std::make_unique<QtPasteboard>(QClipboard::Selection);
    }
    if (wayland) toplevels = ForegroundToplevel::connect();

    keys = std::make_unique<PostedKeyRoutes>(
        routes,
        [this](SessionRoutes::PostedKeys route) -> std::unique_ptr<KeyRoute> {
            switch (route) {
            case SessionRoutes::PostedKeys::xtest:
                if (x11) return std::make_unique<XTestKeyRoute>(*x11);
                return nullptr;
            case SessionRoutes::PostedKeys::virtualKeyboard:
                return std::make_unique<VirtualKeyboardKeyRoute>(clock, release);
            case SessionRoutes::PostedKeys::remoteDesktopPortal:
                return std::make_unique<PortalKeyRoute>(
                    PortalKeyRoute::Parts{routes, &clock, &release, [this] { return frontPID(); },
                                          options.portalGrantFile});
            case SessionRoutes::PostedKeys::none: return nullptr;
            }
            return nullptr;
        },
        clock);

    TextExtractionService::Dependencies d;
    d.pasteboard = clipboard.get();
    d.clock = &clock;
    d.eventPoster = keys.get();
    d.axService = std::make_shared<AccessibilityExtractionService>(accessibility);
    d.accessibilityExecutor = &accessibility.executor();
    d.clipboardTemporaryDirectory = options.snapshotBase;
    d.targetApplication = [this, wayland] {
        auto target = frontWindowLookup.captureTarget();
        return target || !wayland ? target : waylandTarget();
    };
    d.targetExecutor = &frontWindowLookup.executor();
    d.frontmostPID = [this] { return frontPID(); };
    d.primarySelection = [this]() -> std::optional<std::string> {
        auto text = primary->string(PasteboardType::plainText);
        if (text && text->empty()) return std::nullopt;
        return text;
    };
    d.primaryNeedsTarget = value->primaryNeedsNamedTarget;
    // On X11 PRIMARY's owner is known; XWayland's bridge owns it for every
    // Wayland program, so there the target rule above stands alone.
    if (!wayland && x11) {
        d.primaryOwnerPID = [session = *x11]() -> std::optional<std::int32_t> {
            return session.selectionOwnerPID("PRIMARY");
        };
    }
    d.keysReady = [this](std::int32_t pid) { return keys->ready(pid); };
    d.trustChecker = [this] { return routes->current()->trusted(); };
    // There is no system prompt here: what is missing (an X11 session or its
    // XTEST extension, a portal, a road for the hot keys, a refusal in this
    // run) is said in the log each time; the guidance alert is the capture's
    // own (a dictation goes on to the clipboard without one).
    d.permissionRequester = [this] {
        vlog(VLogLevel::warning, "Desktop: {}; the Permissions page says what this desktop needs",
             routes->current()->missing());
    };
    d.accessibilityGuidance = [this] {
        if (options.accessibilityGuidance) options.accessibilityGuidance(workspace);
    };
    textExtractionService = std::make_unique<TextExtractionService>(std::move(d));
    // Connected now, so the first Read finds the focus events already followed.
    accessibility.start();

    clipboardService = std::make_unique<ClipboardService>(ClipboardService::Dependencies{
        clipboard.get(), textExtractionService.get(), keys.get(), &clock, [this] { return frontPID(); },
        [this, wayland] {
            auto target = x11 ? DesktopApplications::insertTarget(*x11) : std::nullopt;
            return target || !wayland ? target : waylandTarget();
        },
        [this](std::int32_t pid) { return keys->ready(pid); }});

    if (wayland) busWatch = watchBus(routes);
}

DesktopServicesPrivate::~DesktopServicesPrivate() = default;

std::optional<std::int32_t> DesktopServicesPrivate::frontPID() {
    if (x11) {
        if (auto pid = DesktopApplications::frontmostPID(*x11)) return pid;
    }
    if (!routes->current()->wayland()) return std::nullopt;
    const auto target = waylandTarget();
    if (!target) return std::nullopt;
    return target->pid;
}

std::optional<TargetApplication> DesktopServicesPrivate::waylandTarget() {
    const auto front = toplevels ? toplevels->front() : std::nullopt;
    auto pid = accessibility.focusedProcess();
    if (pid && neverATarget(*pid)) pid.reset();
    // Where the compositor tells the activated window, an accessibility
    // answer that names another process is not the target.
    if (pid && front && !mayOwnWindow(*pid, front->appId)) pid.reset();
    if (!pid) {
        // A window only the compositor names: its app id tells a terminal
        // (no copy keys; its own paste key).
        if (!front) return std::nullopt;
        return toplevelTarget(*front);
    }
    TargetApplication target;
    target.pid = *pid;
    // A Wayland window has no class: a terminal is told by its
    // pseudo-terminal.
    target.holdsPseudoTerminal = TerminalRules::holdsPseudoTerminal(*pid);
    return target;
}

void DesktopServices::handOverClipboard() {
    if (auto* x11 = dynamic_cast<QtPasteboard*>(d_->clipboard.get())) x11->handOverToClipboardManager();
    if (auto* wayland = dynamic_cast<DataControlPasteboard*>(d_->clipboard.get())) wayland->handOver();
}

void DesktopServices::hotKeyFired() {
    d_->release.fired();
    d_->keys->hotKeyFired();
}

} // namespace voxlet::app
