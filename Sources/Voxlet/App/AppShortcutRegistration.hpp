#pragma once

#include "Voxlet/Logic/Lifecycle/AppShortcutEvent.hpp"

#include <functional>

namespace voxlet::app {

class HotKeyRoutes;

// Installs the two global hot keys and publishes their key-up events.
namespace AppShortcutRegistration {

// Stores each default only where no shortcut is stored yet, then publishes
// each hot key's release as its event, from every road the session binds
// them on (HotKeyRoutes). Main actor.
void install(HotKeyRoutes& hotKeys, std::function<void(AppShortcutEvent)> publish);

} // namespace AppShortcutRegistration

} // namespace voxlet::app
