/*
 * Gives the two hot keys their default combinations and brings releases from X grabs, the portal
 * or kglobalaccel to one callback. install() stores missing defaults and registers the handlers,
 * then follow() opens the road the current routes name. Later route values reach follow() through
 * the event loop. A portal that bound nothing is recorded as a fact in the shared routes state,
 * and the value published from it can name the next road.
 */
#include "Voxlet/Desktop/Routes/HotKeyRoutes.hpp"

#include "Voxlet/Desktop/KeyCodeTable.hpp"
#include "Voxlet/Desktop/Routes/PortalHotKeys.hpp"
#include "Voxlet/Desktop/Routes/SessionRoutesState.hpp"
#include "Voxlet/Desktop/Wayland/KdeHotKeys.hpp"
#include "Voxlet/Desktop/X11/HotKeyRegistrar.hpp"

#include "VoxletCore/Foundation/TimingMarks.hpp"
#include "VoxletCore/Foundation/VLog.hpp"

#include <QCoreApplication>
#include <QMetaObject>

namespace voxlet::app {

namespace {

// For key 5, sway gives Command+Option+5, while an unnamed or other desktop falls out of the
// switch and gives Command+5.
std::uint64_t defaultModifiers(DesktopKind desktop) {
    switch (desktop) {
    case DesktopKind::gnome:
    case DesktopKind::kde:
    // The wlroots compositors' sample configurations bind Super+digit to
    // their workspaces.
    case DesktopKind::sway:
    case DesktopKind::hyprland:
    case DesktopKind::river: return KeyCodeTable::commandFlag | KeyCodeTable::optionFlag;
    case DesktopKind::unnamed:
    case DesktopKind::other: break;
    }
    return KeyCodeTable::commandFlag;
}

} // namespace

HotKey HotKeyRoutes::readSelectionDefault(DesktopKind desktop) {
    return HotKey{KeyCodeTable::key6, defaultModifiers(desktop)};
}
HotKey HotKeyRoutes::listenDefault(DesktopKind desktop) { return HotKey{KeyCodeTable::key5, defaultModifiers(desktop)}; }
HotKey HotKeyRoutes::readSelectionDefault() const { return readSelectionDefault(routes_->current()->probe.kind()); }
HotKey HotKeyRoutes::listenDefault() const { return listenDefault(routes_->current()->probe.kind()); }

HotKeyRoutes::HotKeyRoutes(std::shared_ptr<SessionRoutesState> routes, const X11Session* x11,
                           SettingsStore& settings)
    : routes_(std::move(routes)), settings_(settings),
      registrar_(std::make_unique<HotKeyRegistrar>(x11 ? std::optional(*x11) : std::nullopt, settings)) {
    if (routes_->current()->wayland()) registrar_->leaveReadingsToTheSession();
}

HotKeyRoutes::~HotKeyRoutes() {
    *alive_ = false;
    // Both go while the registrar and released_ still exist: the portal road holds a reference to
    // the registrar, and kglobalaccel's callback calls released_, which is declared after kde_ and
    // would otherwise be destroyed first.
    kde_.reset();
    portal_.reset();
}

void HotKeyRoutes::registerOn(HotKeyRegistrar& registrar, DesktopKind desktop, Released released) {
    if (!registrar.shortcut("readSelection")) registrar.setShortcut("readSelection", readSelectionDefault(desktop));
    if (!registrar.shortcut("listen")) registrar.setShortcut("listen", listenDefault(desktop));
    registrar.onKeyUp("readSelection", [released] { released("readSelection"); });
    registrar.onKeyUp("listen", [released] { released("listen"); });
    TimingMarks::mark("hotkeys.grabbed");
}

void HotKeyRoutes::install(Released released) {
    released_ = std::move(released);
    registerOn(*registrar_, routes_->current()->probe.kind(), [this](const std::string& name) { released_(name); });
    // Comes after registerOn, because the portal road offers the registrar's names with their
    // stored shortcuts as they stand when it binds.
    follow(*routes_->current());
    // A new reading, or a road that bound nothing, may name another road.
    routes_->subscribe([this, alive = std::weak_ptr<bool>(alive_)](const SessionRoutes& value) {
        auto* application = QCoreApplication::instance();
        if (!application) return;
        // Queued, so follow() runs on the application's thread and not inside the call that
        // published the value. The value is copied for that later run, and the weak pointer turns
        // the run into nothing if this object has gone meanwhile.
        QMetaObject::invokeMethod(
            application,
            [this, alive, value] {
                if (alive.lock()) follow(value);
            },
            Qt::QueuedConnection);
    });
}

void HotKeyRoutes::follow(const SessionRoutes& value) {
    if (!released_) return;
    // A road is opened once and kept: when the value moves on to another road portal_ stays set,
    // so a later value naming the portal again does not bind a second time.
    if (value.hotKeys == SessionRoutes::HotKeys::globalShortcutsPortal && !portal_) {
        portal_ = std::make_unique<PortalHotKeys>(*registrar_);
        portal_->fellBack = [routes = std::weak_ptr(routes_)] {
            auto state = routes.lock();
            if (!state) return;
            state->learn([](SessionFacts& facts) { facts.globalShortcutsBoundNothing = true; });
            vlog(VLogLevel::info, "HotKeys: The GlobalShortcuts portal bound no shortcut; {}",
                 describe(state->current()->hotKeys));
        };
        portal_->bind();
    }
    if (value.hotKeys == SessionRoutes::HotKeys::kglobalaccel && !kde_) {
        kde_ = std::make_unique<KdeHotKeys>(settings_, [this](const std::string& name) { released_(name); });
        // On failure kde_ stays set too, so later values do not try kglobalaccel again.
        if (!kde_->bind(listenDefault(), readSelectionDefault())) {
            vlog(VLogLevel::warning, "{}", "HotKeys: kglobalaccel took neither hot key");
        }
    }
}

} // namespace voxlet::app
