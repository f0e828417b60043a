#include "Voxlet/App/AppShortcutRegistration.hpp"

#include "Voxlet/Desktop/X11/HotKeyRegistrar.hpp"
#include "Voxlet/Desktop/KeyCodeTable.hpp"
#include "Voxlet/Desktop/SessionProbe.hpp"
#include "Voxlet/Desktop/Wayland/CompositorBindings.hpp"

#include "VoxletCore/Foundation/TimingMarks.hpp"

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

} // namespace voxlet::app::AppShortcutRegistration
