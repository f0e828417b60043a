#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace voxlet::app {

// Launch at login on an XDG desktop: a ".desktop" entry in the user's
// autostart folder ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart).
namespace AutostartEntry {

inline constexpr const char* fileName = "voxlet.desktop";

// The entry's path; none when no folder can be named, and none under a
// test run (`isRunningTests`) whose XDG_CONFIG_HOME is not set (a test never
// writes into a real user's folders).
std::optional<std::filesystem::path> path(bool isRunningTests);

// The entry's text for a program path (quoted as the desktop entry format
// asks).
std::string contents(const std::filesystem::path& program);

// Whether the entry starts the program at login: it exists and its
// "[Desktop Entry]" group does not turn it off (`Hidden=true`, which the
// desktops write when the user switches an entry off, or
// `X-GNOME-Autostart-enabled=false`). An entry that cannot be read is off.
bool isEnabled(const std::filesystem::path& entry);

// Writes (atomically: a temporary file renamed over it, so an entry the
// desktop turned off is on again) or removes the entry. Throws (a file-manager error or std::filesystem::filesystem_error) when the folder cannot be
// written; removing an entry that is not there is no failure.
void setEnabled(const std::filesystem::path& entry, bool enabled, const std::filesystem::path& program);

} // namespace AutostartEntry

} // namespace voxlet::app
