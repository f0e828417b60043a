#include "Voxlet/Desktop/DesktopServices.hpp"

#include "Voxlet/Desktop/SessionRoutes.hpp"
#include "Voxlet/Desktop/TerminalRules.hpp"
#include "Voxlet/Desktop/Wayland/DataControlPasteboard.hpp"
#include "Voxlet/Desktop/X11/DesktopApplications.hpp"

#include "Concurrency/IOExecutor.hpp"

#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Platform/DefaultFileManager.hpp"

#include <QMetaObject>

namespace voxlet::app {

namespace {

// The restore token kept in `file`, if any (a token is a short line).
std::optional<std::string> loadGrant(const std::filesystem::path& file) {
    if (file.empty()) return std::nullopt;
    try {
        const auto bytes = DefaultFileManager::shared().contentsOfFile(file, 4096);
        return std::string(bytes.begin(), bytes.end());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void saveGrant(const std::filesystem::path& file, const std::string& token) {
    if (file.empty()) return;
    try {
        DefaultFileManager::shared().writeAtomically(file, std::vector<std::uint8_t>(token.begin(), token.end()), 0600);
    } catch (const std::exception& error) {
        vlog(VLogLevel::warning, "DesktopServices: The portal's grant could not be kept: {}", error.what());
    }
}

// The data-control client, where the routes send the selections through it:
// connected first (a compositor's answer is what says it offers
// data-control), kept only when the rule chooses that road.
std::shared_ptr<DataControlClipboard> dataControlRoute(const SessionProbe::Environment& environment) {
    SessionProbe session;
    session.wayland = true;
    session.desktop = environment("XDG_CURRENT_DESKTOP").value_or("");
    session.displayConnects = true;
    if (session.onDesktop("GNOME")) return nullptr;
    std::shared_ptr<DataControlClipboard> client = DataControlClipboard::connect();
    session.globals.dataControl = client != nullptr;
    if (SessionRoutes::selectionsFor(session) != SessionRoutes::Selections::dataControl) return nullptr;
    vlog(VLogLevel::info, "{}", "DesktopServices: the clipboard and PRIMARY go through " + client->protocol());
    return client;
}

// The keys of the posted-keys route the session's probe chose, asked at each
// call (the probe is read off the GUI thread at start; by the first key it
// has long been read).
class RoutedKeys final : public EventPosting {
public:
    RoutedKeys(EventPosting& portal, EventPosting& virtualKeyboard) : portal_(portal), virtualKeyboard_(virtualKeyboard) {}

    std::optional<KeyEvent> makeKeyEvent(std::uint16_t virtualKeyCode, bool keyDown) override {
        return chosen().makeKeyEvent(virtualKeyCode, keyDown);
    }
    concurrency::Task<bool> post(KeyEvent event) override { return chosen().post(event); }

private:
    EventPosting& chosen() {
        const auto route = SessionRoutes::choose(SessionProbe::current()).postedKeys;
        return route == SessionRoutes::PostedKeys::virtualKeyboard ? virtualKeyboard_ : portal_;
    }

    EventPosting& portal_;
    EventPosting& virtualKeyboard_;
};

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

std::unique_ptr<DesktopServices> DesktopServices::make(std::filesystem::path snapshotBase,
                                                       AccessibilityGuidance accessibilityGuidance) {
    auto session = X11Session::current();
    const bool wayland = SessionProbe::waylandSession(SessionProbe::processEnvironment());
    if (!session && !wayland) return nullptr;
    return std::unique_ptr<DesktopServices>(
        new DesktopServices(std::move(session), wayland, std::move(snapshotBase), std::move(accessibilityGuidance)));
}

DesktopServices::DesktopServices(std::optional<X11Session> x11, bool onWayland, std::filesystem::path snapshotBase,
                                 AccessibilityGuidance accessibilityGuidance)
    : session(x11),
      wayland(onWayland),
      extractionEventPoster(x11 ? SystemEventPoster::live(*x11) : SystemEventPoster::live()),
      clipboardEventPoster(x11 ? SystemEventPoster::live(*x11) : SystemEventPoster::live()),
      accessibility([x11] { return sessionTrusted(x11 ? &*x11 : nullptr); }, [this] { return frontPID(); }),
      frontWindowLookup(x11 ? &*x11 : nullptr) {
    if (wayland) {
        dataControl = dataControlRoute(SessionProbe::processEnvironment());
        toplevels = ForegroundToplevel::connect();
    }
    if (dataControl) {
        clipboard = std::make_unique<DataControlPasteboard>(dataControl, WaylandSelection::clipboard);
        primary = std::make_unique<DataControlPasteboard>(dataControl, WaylandSelection::primary);
    } else {
        clipboard = std::make_unique<QtPasteboard>(QClipboard::Clipboard);
        primary = std::make_unique<QtPasteboard>(QClipboard::Selection);
    }
    EventPosting* keys = &clipboardEventPoster;
    EventPosting* copyKeys = &extractionEventPoster;
    if (wayland) {
        // Asks nothing until the first hot key; the probe says then whether
        // the portal has a keyboard at all.
        RemoteDesktopPortal::Options options;
        options.log = [](const std::string& line) { vlog(VLogLevel::info, "{}", line); };
        options.loadToken = [this] { return loadGrant(portalGrantFile); };
        options.saveToken = [this](const std::string& token) { saveGrant(portalGrantFile, token); };
        remoteDesktop = std::make_unique<RemoteDesktopPortal>(std::move(options));
        portalEventPoster = std::make_unique<PortalEventPoster>(*remoteDesktop);
        virtualKeyboardPoster = std::make_unique<VirtualKeyboardPoster>();
        waylandKeys = std::make_unique<RoutedKeys>(*portalEventPoster, *virtualKeyboardPoster);
        keys = copyKeys = waylandKeys.get();
    }
    TextExtractionService::Dependencies d;
    d.pasteboard = clipboard.get();
    d.clock = &clock;
    d.eventPoster = copyKeys;
    d.axService = std::make_shared<AccessibilityExtractionService>(accessibility);
    d.accessibilityExecutor = &accessibility.executor();
    d.clipboardTemporaryDirectory = std::move(snapshotBase);
    d.targetApplication = [this] {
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
    d.primaryNeedsTarget = wayland;
    // On X11 PRIMARY's owner is known; XWayland's bridge owns it for every
    // Wayland program, so there the target rule above stands alone.
    if (!wayland && x11) {
        d.primaryOwnerPID = [x11]() -> std::optional<std::int32_t> { return x11->selectionOwnerPID("PRIMARY"); };
    }
    d.keysReady = [this](std::int32_t pid) { return keysReady(pid); };
    d.trustChecker = [x11] { return sessionTrusted(x11 ? &*x11 : nullptr); };
    // There is no system prompt to show here: what is missing is an X11
    // session or its XTEST extension, or the portal, which the guidance
    // explains.
    d.permissionRequester = [] {};
    d.accessibilityGuidance = [this, guidance = std::move(accessibilityGuidance)] {
        if (guidance) guidance(workspace);
    };
    textExtractionService = std::make_unique<TextExtractionService>(std::move(d));
    // Connected now, so the first Read finds the focus events already followed.
    accessibility.start();

    clipboardService = std::make_unique<ClipboardService>(ClipboardService::Dependencies{
        clipboard.get(), textExtractionService.get(), keys, &clock, [this] { return frontPID(); },
        [this, x11] {
            auto target = x11 ? DesktopApplications::insertTarget(*x11) : std::nullopt;
            return target || !wayland ? target : waylandTarget();
        },
        [this](std::int32_t pid) { return keysReady(pid); }});
}

std::optional<std::int32_t> DesktopServices::frontPID() {
    if (session) {
        if (auto pid = DesktopApplications::frontmostPID(*session)) return pid;
    }
    if (!wayland) return std::nullopt;
    if (auto pid = accessibility.focusedProcess()) return pid;
    const auto front = toplevels ? toplevels->front() : std::nullopt;
    if (!front) return std::nullopt;
    return toplevelTarget(*front).pid;
}

std::optional<TargetApplication> DesktopServices::waylandTarget() {
    const auto pid = accessibility.focusedProcess();
    if (!pid) {
        // A window only the compositor names: its app id tells a terminal
        // (no copy keys; its own paste key).
        const auto front = toplevels ? toplevels->front() : std::nullopt;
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
    if (auto* x11 = dynamic_cast<QtPasteboard*>(clipboard.get())) x11->handOverToClipboardManager();
    if (auto* wayland = dynamic_cast<DataControlPasteboard*>(clipboard.get())) wayland->handOver();
}

void DesktopServices::hotKeyFired() {
    lastHotKey_ = nowMs();
    if (!remoteDesktop) return;
    const auto consent = remoteDesktop->consent();
    if (consent != RemoteDesktopPortal::Consent::notAsked && consent != RemoteDesktopPortal::Consent::closed) return;
    // The probe ran at start; where the portal has no keyboard nothing is
    // asked (read off the GUI thread, then asked on it).
    auto* portal = remoteDesktop.get();
    auto* virtualKeyboard = virtualKeyboardPoster.get();
    concurrency::ioExecutor().post([portal, virtualKeyboard] {
        const auto& probe = SessionProbe::current();
        const auto route = SessionRoutes::choose(probe).postedKeys;
        // The seat has the virtual keyboard (and the target its keymap)
        // before the first key goes.
        if (route == SessionRoutes::PostedKeys::virtualKeyboard) virtualKeyboard->prepare();
        if (route != SessionRoutes::PostedKeys::remoteDesktopPortal) return;
        const auto version = probe.portal.remoteDesktopVersion.value_or(1);
        QMetaObject::invokeMethod(portal, [portal, version] { portal->open(version); }, Qt::QueuedConnection);
    });
}

concurrency::Task<bool> DesktopServices::keysReady(std::int32_t pid) {
    if (!remoteDesktop) co_return true;
    using Consent = RemoteDesktopPortal::Consent;
    const auto poll = std::chrono::milliseconds(50);
    // The probe has long been read by the time anything is pasted.
    const auto route = SessionRoutes::choose(SessionProbe::current()).postedKeys;
    if (route == SessionRoutes::PostedKeys::virtualKeyboard) {
        // Nothing to ask; only the hot key's own release to wait for.
        while (nowMs() - lastHotKey_.load() < hotKeyReleaseWait.count()) co_await clock.sleep(poll);
        co_return true;
    }
    // Where the portal has no keyboard either, no key can be posted.
    if (route != SessionRoutes::PostedKeys::remoteDesktopPortal) co_return false;
    // A paste before any hot key (a test, the tray) asks too.
    if (remoteDesktop->consent() == Consent::notAsked || remoteDesktop->consent() == Consent::closed) hotKeyFired();
    const auto asked = nowMs();
    while (nowMs() - asked < std::chrono::milliseconds(consentWait).count()) {
        const auto consent = remoteDesktop->consent();
        if (consent == Consent::granted || consent == Consent::refused) break;
        co_await clock.sleep(poll);
    }
    if (remoteDesktop->consent() != Consent::granted) co_return false;
    // The hot key's own release: not seen on the command route.
    while (nowMs() - lastHotKey_.load() < hotKeyReleaseWait.count()) co_await clock.sleep(poll);
    // The consent dialog took the focus; it must come back to the target.
    const auto waited = nowMs();
    while (frontPID() != pid) {
        if (nowMs() - waited > std::chrono::milliseconds(focusReturnWait).count()) {
            vlog(VLogLevel::warning, "Keys: the focus did not come back to the target; no key is posted");
            co_return false;
        }
        co_await clock.sleep(poll);
    }
    co_return true;
}

} // namespace voxlet::app
