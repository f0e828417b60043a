#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace voxlet {
class SettingsStore;
}

namespace voxlet::app {

// A stored global shortcut: a key code and modifier flags of the settings
// format (see KeyCodeTable).
struct HotKey {
    std::uint16_t keyCode = 0;
    std::uint64_t modifierFlags = 0;

    bool operator==(const HotKey&) const = default;

    // The stored text, "keyCode:modifierFlags" ("23:1048576").
    std::string storedText() const;
    static std::optional<HotKey> fromStoredText(std::string_view text);
    // The settings key of a named shortcut ("KeyboardShortcuts_listen").
    static std::string settingsKey(std::string_view name);
    // The shortcut stored under a name; none when none is stored (or the
    // stored text is not one).
    static std::optional<HotKey> storedIn(const SettingsStore& settings, std::string_view name);
};

} // namespace voxlet::app
