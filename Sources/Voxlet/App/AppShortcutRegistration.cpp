#include "Voxlet/App/AppShortcutRegistration.hpp"

#include "Voxlet/Desktop/Routes/HotKeyRoutes.hpp"

#include <string>
#include <utility>

namespace voxlet::app::AppShortcutRegistration {

void install(HotKeyRoutes& hotKeys, std::function<void(AppShortcutEvent)> publish) {
    hotKeys.install([publish = std::move(publish)](const std::string& name) {
        publish(name == "listen" ? AppShortcutEvent::listen : AppShortcutEvent::readSelection);
    });
}

} // namespace voxlet::app::AppShortcutRegistration
