#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace voxlet::app {

// Launch at login on an XDG desktop: a ".desktop" entry in the user's
// autostart folder ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart),
// named like the installed application entry.
namespace AutostartEntry {

inline constexpr const char* fileName = "com.voxlet.Voxlet.desktop";
// The name earlier versions wrote, beside it in the same folder.
inline constexpr const char* legacyFileName = "voxlet.desktop";

// The entry's path; none when no folder can be named, and none under a
// test run (`isRunningTests`) whose XDG_CONFIG_HOME is not set (a test never
// writes into a real user's folders).
std::optional<std::filesystem::path> path(bool isRunningTests);

// The values of the keys a desktop writes into an entry to switch it off
// (`Hidden`, `X-GNOME-Autostart-enabled`), as the user's entry holds them;
// absent where it has none.
struct Switches {
    std::optional<std::string> hidden;
    std::optional<std::string> gnomeEnabled;
};

// The entry's text for a program path (quoted as the desktop entry format
// asks, and named again in `TryExec`, so that a desktop skips the entry once
// the program is gone), with the switches given (`X-GNOME-Autostart-enabled`
// is "true" unless given).
std::string contents(const std::filesystem::path& program, const Switches& switches = {});

// Whether the entry starts the program at login: it exists and its
// "[Desktop Entry]" group does not turn it off (`Hidden=true`, which the
// desktops write when the user switches an entry off, or
// `X-GNOME-Autostart-enabled=false`). An entry that cannot be read is off.
bool isEnabled(const std::filesystem::path& entry);

// Whether Voxlet wrote the entry: its "[Desktop Entry]" group has
// `Name=Voxlet` and an `Exec` whose program's file name is "voxlet". A
// user's own entry under the same name (another program, or Voxlet run
// through a wrapper script) is not.
bool isWrittenByVoxlet(const std::filesystem::path& entry);

// Writes (atomically: a temporary file renamed over it, so an entry the
// desktop turned off is on again) or removes the entry; either way an entry
// of the earlier name that Voxlet wrote goes, so that no two start the
// program. Throws (a file-manager error or std::filesystem::filesystem_error)
// when the folder cannot be written; removing an entry that is not there is
// no failure.
void setEnabled(const std::filesystem::path& entry, bool enabled, const std::filesystem::path& program);

enum class Update { none, moved, rewritten };
// At every start, for the running program's path: an entry of the earlier
// name that Voxlet wrote becomes `entry` (when both exist, `entry` is kept
// and the earlier one goes), keeping the user's switches; an entry whose
// `Exec` names an absolute path that no longer exists (a moved build, a
// package installed since) is written again for `program`, keeping them too;
// one for a program that is there but without `TryExec` (written by an
// earlier version) is written again with it, for the same program.
// Entries Voxlet did not write are left alone. Throws as `setEnabled`.
Update update(const std::filesystem::path& entry, const std::filesystem::path& program);

} // namespace AutostartEntry

} // namespace voxlet::app
