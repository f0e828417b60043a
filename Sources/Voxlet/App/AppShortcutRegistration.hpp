#pragma once

#include "Voxlet/Desktop/HotKey.hpp"
#include "Voxlet/Logic/Lifecycle/AppShortcutEvent.hpp"

#include <functional>

namespace voxlet::app {

class HotKeyRegistrar;

// Installs the two global hot keys and publishes their key-up events.
namespace AppShortcutRegistration {

// Super+6 and Super+5 (stored as the Command flag, which maps to Super).
HotKey readSelectionDefault();
HotKey listenDefault();

// Stores each default only where no shortcut is stored yet, then registers
// a key-up handler per name that publishes its event. Main actor.
void install(HotKeyRegistrar& registrar, std::function<void(AppShortcutEvent)> publish);

} // namespace AppShortcutRegistration

} // namespace voxlet::app
