#include "Voxlet/Logic/Help/HelpClient.hpp"

#include "Voxlet/Desktop/DesktopWorkspace.hpp"
#include "Voxlet/Desktop/HotKey.hpp"
#include "Voxlet/Desktop/HotKeyDescription.hpp"
#include "Voxlet/Desktop/HotKeyReadings.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"

#include "Concurrency/MainActor.hpp"

namespace voxlet::app {

HelpClient HelpClient::live(std::shared_ptr<Config> config) {
    HelpClient client;
    client.openURL = [](std::string url) {
        concurrency::MainActor::executor().post([url = std::move(url)] { DesktopWorkspace().open(url); });
    };
    client.shortcutDescriptions = [config = std::move(config)] {
        const auto describe = [&config](std::string_view name) -> std::optional<std::string> {
            const auto key = HotKey::storedIn(config->defaults(), name);
            if (!key) return std::nullopt;
            // What the desktop bound, as it names it, where it says.
            if (auto bound = HotKeyReadings::shared().boundAs(name)) return bound;
            return hotKeyDescription(*key);
        };
        const auto taken = [](std::string_view name) {
            return HotKeyReadings::shared().of(name) == HotKeyReading::refused;
        };
        return ShortcutDescriptions{describe(Constants::HotKeys::readSelection.identifier),
                                    describe(Constants::HotKeys::listen.identifier),
                                    taken(Constants::HotKeys::readSelection.identifier),
                                    taken(Constants::HotKeys::listen.identifier)};
    };
    return client;
}

} // namespace voxlet::app
