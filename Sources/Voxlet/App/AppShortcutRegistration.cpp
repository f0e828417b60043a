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

void installDesktopRoute(SettingsStore& settings, std::function<void(AppShortcutEvent)> publish) {
    auto* application = QCoreApplication::instance();
    if (!application || !SessionProbe::waylandSession(SessionProbe::processEnvironment())) return;
    concurrency::ioExecutor().post([application, &settings, publish = std::move(publish)] {
        if (SessionRoutes::choose(SessionProbe::current()).hotKeys != SessionRoutes::HotKeys::kglobalaccel) return;
        QMetaObject::invokeMethod(
            application,
            [application, &settings, publish] {
                static std::unique_ptr<KdeHotKeys> kde;
                kde = std::make_unique<KdeHotKeys>(settings, [publish](const std::string& name) {
                    publish(name == "listen" ? AppShortcutEvent::listen : AppShortcutEvent::readSelection);
                });
                kde->bind(listenDefault(), readSelectionDefault());
                QObject::connect(application, &QCoreApplication::aboutToQuit, [] { kde.reset(); });
            },
            Qt::QueuedConnection);
    });
}

} // namespace voxlet::app::AppShortcutRegistration
