#pragma once

#include "Voxlet/Desktop/Routes/HotKeyRoutes.hpp"
#include "Voxlet/Logic/Lifecycle/AppShortcutEvent.hpp"

#include <functional>
#include <string>

namespace voxlet::app::test {

// The program's registration of the two hot keys on X grabs, with the
// defaults of a session that names no desktop, each release published as its
// event.
inline void installHotKeys(HotKeyRegistrar& registrar, std::function<void(AppShortcutEvent)> publish) {
    HotKeyRoutes::registerOn(registrar, DesktopKind::unnamed, [publish = std::move(publish)](const std::string& name) {
        publish(name == "listen" ? AppShortcutEvent::listen : AppShortcutEvent::readSelection);
    });
}

} // namespace voxlet::app::test
