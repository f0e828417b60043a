#pragma once

#include "Voxlet/Desktop/HotKey.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet::app {

// The command route of the hot keys on GNOME: custom shortcuts of the
// desktop's media-keys settings (gnome-settings-daemon), each a name, a
// command and a binding, that run `voxlet --toggle-listen` and `voxlet
// --read-selection`. Voxlet's entries live at paths of their own below the
// custom-keybindings folder, so writing them again replaces them and removing
// them leaves the user's own entries as they were. Written only when the user
// asks (setup, the General page); blocking (GSettings), never on a hot path.
namespace GnomeCustomShortcuts {

inline constexpr std::string_view listSchema = "org.gnome.settings-daemon.plugins.media-keys";
inline constexpr std::string_view entrySchema = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
inline constexpr std::string_view folder = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";

struct Entry {
    std::string name;
    std::string command;
    std::string binding;

    bool operator==(const Entry&) const = default;
};

// The binding text of a hot key as the desktop writes it ("<Super><Alt>5");
// none for a key without a key symbol.
std::optional<std::string> binding(const HotKey& hotKey);

// Voxlet's two entries for the program at `program` and the two hot keys.
std::vector<Entry> entriesFor(const std::string& program, const HotKey& listen, const HotKey& readSelection);

// Whether the desktop's media-keys settings are installed.
bool available();
// Writes the entries at Voxlet's paths and lists them (once each); false
// when the settings are not installed.
bool write(const std::vector<Entry>& entries);
// Voxlet's entries as the desktop holds them, in path order.
std::vector<Entry> written();
// Removes Voxlet's entries and their paths from the list; false when there
// was nothing to remove.
bool remove();

} // namespace GnomeCustomShortcuts

} // namespace voxlet::app
