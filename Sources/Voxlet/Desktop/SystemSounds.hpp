#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace voxlet::app {

// The named system sounds the program asks for ("Basso", "Pebble"), as this
// desktop plays them: each name stands for an event of the freedesktop sound
// theme ("dialog-error", "complete"), whose file the theme package installs;
// where the theme is missing, the program's own short stand-in of that event
// ("sounds/<event>.wav" in its resources) plays instead.
namespace SystemSounds {

struct Entry {
    std::string_view name;  // as the program asks for it
    std::string_view event; // the freedesktop theme's event
};

// Every name the program plays, with its event.
const std::vector<Entry>& table();

// The event of a name in the table; none for any other name.
std::optional<std::string_view> event(std::string_view name);

// The folders sound themes are looked up in, most important first:
// $XDG_DATA_HOME/sounds (~/.local/share/sounds), then "sounds" in each
// folder of $XDG_DATA_DIRS (/usr/local/share and /usr/share without it).
std::vector<std::filesystem::path> themeFolders();

// The theme's file of an event: "freedesktop/stereo/<event>" with the
// extension "oga", "ogg" or "wav", in the first folder that has one.
std::optional<std::filesystem::path> themeFile(std::string_view event,
                                               const std::vector<std::filesystem::path>& folders);

// The files that may play as the system sound `name`, in the order to try
// them: the theme's file of its event, then the stand-in in `resources`
// ("sounds/<event>.wav"); only those that exist, none for a name outside
// the table.
std::vector<std::filesystem::path> files(std::string_view name, const std::filesystem::path& resources,
                                         const std::vector<std::filesystem::path>& folders);

} // namespace SystemSounds

} // namespace voxlet::app
