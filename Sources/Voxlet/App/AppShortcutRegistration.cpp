#include "Voxlet/App/AppShortcutRegistration.hpp"

#include "Voxlet/Desktop/X11/HotKeyRegistrar.hpp"
#include "Voxlet/Desktop/KeyCodeTable.hpp"

#include "VoxletCore/Foundation/TimingMarks.hpp"

namespace voxlet::app::AppShortcutRegistration {

HotKey readSelectionDefault() { return HotKey{KeyCodeTable::key6, KeyCodeTable::commandFlag}; }
HotKey listenDefault() { return HotKey{KeyCodeTable::key5, KeyCodeTable::commandFlag}; }

void install(HotKeyRegistrar& registrar, std::function<void(AppShortcutEvent)> publish) {
    if (!registrar.shortcut("readSelection")) registrar.setShortcut("readSelection", readSelectionDefault());
    if (!registrar.shortcut("listen")) registrar.setShortcut("listen", listenDefault());
    registrar.onKeyUp("readSelection", [publish] { publish(AppShortcutEvent::readSelection); });
    registrar.onKeyUp("listen", [publish] { publish(AppShortcutEvent::listen); });
    TimingMarks::mark("hotkeys.grabbed");
}

} // namespace voxlet::app::AppShortcutRegistration
