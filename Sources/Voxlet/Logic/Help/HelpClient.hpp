#pragma once

#include "Voxlet/Logic/Composable/ClientOperations.hpp"
#include "Voxlet/Logic/Composable/Describe.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace voxlet {
class Config;
}

namespace voxlet::app {

// The display texts of the two hot keys, as this desktop names them
// ("Super+5"); none for a hot key without a stored shortcut. A taken one is
// refused by the session: another program holds the combination.
struct ShortcutDescriptions {
    std::optional<std::string> read;
    std::optional<std::string> listen;
    bool readTaken = false;
    bool listenTaken = false;

    bool operator==(const ShortcutDescriptions&) const = default;
    static constexpr auto fields() {
        return std::make_tuple(field<&ShortcutDescriptions::read>("read"),
                               field<&ShortcutDescriptions::listen>("listen"),
                               field<&ShortcutDescriptions::readTaken>("readTaken"),
                               field<&ShortcutDescriptions::listenTaken>("listenTaken"));
    }
};

// What the Help page (and the setup's quick start) needs of the desktop: web
// pages opened in the browser and the hot keys' texts.
struct HelpClient {
    // Hands the address to the desktop's handler of its scheme on the main
    // actor and returns at once; whether it opened is not reported. Callable
    // from any thread.
    std::function<void(std::string url)> openURL;
    // The stored shortcuts of "readSelection" and "listen", described by the
    // hot-key layer. Main actor.
    std::function<ShortcutDescriptions()> shortcutDescriptions;

    // Reads the shortcuts from the settings store `config` reads (where the
    // hot keys are kept) and opens addresses with the desktop's handler.
    static HelpClient live(std::shared_ptr<Config> config);

    // Unset, and under tests too: a test says what it expects.
    static constexpr TestDefault testDefault = TestDefault::unimplemented;
    static auto operations() {
        return std::make_tuple(operation<&HelpClient::openURL>("openURL"),
                               operation<&HelpClient::shortcutDescriptions>("shortcutDescriptions"));
    }
};

} // namespace voxlet::app
