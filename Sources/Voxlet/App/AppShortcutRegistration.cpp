#include "Voxlet/App/AppShortcutRegistration.hpp"

#include "Voxlet/Desktop/X11/HotKeyRegistrar.hpp"
#include "Voxlet/Desktop/KeyCodeTable.hpp"
#include "Voxlet/Desktop/SessionProbe.hpp"
#include "Voxlet/Desktop/SessionRoutes.hpp"
#include "Voxlet/Desktop/Wayland/CompositorBindings.hpp"
#include "Voxlet/Desktop/Wayland/KdeHotKeys.hpp"

#include "VoxletCore/Foundation/TimingMarks.hpp"

#include "Concurrency/IOExecutor.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include <cstdlib>
#include <utility>

namespace voxlet::app::AppShortcutRegistration {

namespace {

std::uint64_t defaultModifiers(std::string_view desktop) {
    // The wlroots compositors' sample configurations bind Super+digit to
    // their workspaces.
    const bool bindsSuperDigits = SessionProbe::listsDesktop(desktop, "GNOME") ||
                                  SessionProbe::listsDesktop(desktop, "KDE") ||
                                  CompositorBindings::syntaxFor(desktop).has_value();
    return bindsSuperDigits ? KeyCodeTable::commandFlag | KeyCodeTable::optionFlag : KeyCodeTable::commandFlag;
}

} // namespace

std::string_view currentDesktop() {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    return desktop ? desktop : "";
}

HotKey readSelectionDefault(std::string_view desktop) { return HotKey{KeyCodeTable::key6, defaultModifiers(desktop)}; }
HotKey listenDefault(std::string_view desktop) { return HotKey{KeyCodeTable::key5, defaultModifiers(desktop)}; }

void install(HotKeyRegistrar& registrar, std::function<void(AppShortcutEvent)> publish) {
    if (!registrar.shortcut("readSelection")) registrar.setShortcut("readSelection", readSelectionDefault());
    if (!registrar.shortcut("listen")) registrar.setShortcut("listen", listenDefault());
    registrar.onKeyUp("readSelection", [publish] { publish(AppShortcutEvent::readSelection); });
    registrar.onKeyUp("listen", [publish] { publish(AppShortcutEvent::listen); });
    TimingMarks::mark("hotkeys.grabbed");
}

namespace {

// KDE's global shortcuts, kept until the application quits; and the pair
// waiting for the GlobalShortcuts portal to bind nothing. GUI thread.
std::unique_ptr<KdeHotKeys>& kdeHotKeys() {
    static std::unique_ptr<KdeHotKeys> kde;
    return kde;
}
std::function<void()>& waitingForPortal() {
    static std::function<void()> bind;
    return bind;
}

bool routedToKde() { return SessionRoutes::ofProcess().hotKeys == SessionRoutes::HotKeys::kglobalaccel; }

void bindKde(SettingsStore& settings, const std::function<void(AppShortcutEvent)>& publish) {
    auto& kde = kdeHotKeys();
    kde = std::make_unique<KdeHotKeys>(settings, [publish](const std::string& name) {
        publish(name == "listen" ? AppShortcutEvent::listen : AppShortcutEvent::readSelection);
    });
    kde->bind(listenDefault(), readSelectionDefault());
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { kdeHotKeys().reset(); });
}

} // namespace

void installDesktopRoute(SettingsStore& settings, std::function<void(AppShortcutEvent)> publish) {
    auto* application = QCoreApplication::instance();
    if (!application || !SessionProbe::waylandSession(SessionProbe::processEnvironment())) return;
    concurrency::ioExecutor().post([application, &settings, publish = std::move(publish)] {
        const auto& probe = SessionProbe::current();
        // kglobalaccel now, or once the portal has bound nothing.
        const bool later = SessionRoutes::choose(probe).hotKeys == SessionRoutes::HotKeys::globalShortcutsPortal &&
                           SessionRoutes::afterGlobalShortcuts(probe) == SessionRoutes::HotKeys::kglobalaccel;
        if (!later && !routedToKde()) return;
        QMetaObject::invokeMethod(
            application,
            [&settings, publish] {
                // The portal may have given up meanwhile.
                if (routedToKde()) {
                    bindKde(settings, publish);
                } else {
                    waitingForPortal() = [&settings, publish] { bindKde(settings, publish); };
                }
            },
            Qt::QueuedConnection);
    });
}

void globalShortcutsBoundNothing() {
    if (auto bind = std::exchange(waitingForPortal(), nullptr)) bind();
}

} // namespace voxlet::app::AppShortcutRegistration
