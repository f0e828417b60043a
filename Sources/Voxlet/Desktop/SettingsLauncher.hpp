#pragma once

#include "Voxlet/Desktop/WorkspaceProviding.hpp"

#include "VoxletCore/Foundation/PermissionGuidance.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet::app {

// Where a permission's "Open Settings" leads on this desktop: the settings
// program of PermissionGuidance::settingsPrograms that fits the desktop and
// is installed, started detached, else (for posted keys) the guide's section
// on the permission in the browser. The microphone has no guide page.
namespace SettingsLauncher {

// What would be started: the program's full path and its argument (none),
// or, when `arguments` is empty, `url` through the desktop's URL handler;
// neither when no sound settings program is installed.
struct Target {
    std::vector<std::string> arguments;
    std::string url;
    bool operator==(const Target&) const = default;
};

using PathLookup = std::function<std::optional<std::filesystem::path>(std::string_view program)>;

// The choice itself, over XDG_CURRENT_DESKTOP's value (a ":"-separated
// list, "ubuntu:GNOME") and a PATH look-up.
Target choose(PermissionGuidance::SettingsPane pane, std::string_view currentDesktop, const PathLookup& findOnPath);

// The program's executable file in this process's PATH.
std::optional<std::filesystem::path> findOnPath(std::string_view program);

// choose() over this process's environment.
Target target(PermissionGuidance::SettingsPane pane);

// Starts `arguments` in a session of its own through `setsid -f`, whose
// short-lived launcher process the core's reaper waits for; the program
// itself is then no child of ours and outlives us. Whether it started.
bool startDetached(const std::vector<std::string>& arguments);

// Opens the pane: the program when there is one (falling back to the guide
// when it cannot be started), else the guide through `workspace.open`; false
// for the microphone when no program could be started.
bool open(PermissionGuidance::SettingsPane pane, WorkspaceProviding& workspace);

} // namespace SettingsLauncher

} // namespace voxlet::app
