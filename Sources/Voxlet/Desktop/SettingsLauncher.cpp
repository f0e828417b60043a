/*
 * Picks and starts the program that shows a permission's settings, or opens a guide page instead.
 * open() asks target() for the choice, which feeds this process's XDG_CURRENT_DESKTOP and PATH to
 * choose(). A chosen program goes to startDetached(), and a failure there leads back to the guide.
 * Nothing is kept between calls, so a program installed meanwhile is found the next time.
 */
#include "Voxlet/Desktop/SettingsLauncher.hpp"

#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Platform/ProcessReaper.hpp"
#include "VoxletCore/Platform/ProcessSpawn.hpp"

#include <cstdlib>
#include <system_error>
#include <unistd.h>

namespace voxlet::app {

namespace SettingsLauncher {

namespace {

// Whole entries, case included: "ubuntu:GNOME" lists "GNOME" but not "gnome". An empty list
// matches nothing.
bool desktopListed(std::string_view list, std::string_view desktop) {
    while (!list.empty()) {
        const auto colon = list.find(':');
        const auto entry = list.substr(0, colon);
        if (entry == desktop) return true;
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
    }
    return false;
}

} // namespace

Target choose(PermissionGuidance::SettingsPane pane, std::string_view currentDesktop, const PathLookup& findOnPath) {
    // The table's order is the preference: the first entry that fits the pane and the desktop and
    // is installed wins. An entry without a desktop fits them all, so a general one placed first
    // would hide the specific ones.
    for (const auto& entry : PermissionGuidance::settingsPrograms) {
        if (entry.pane != pane) continue;
        if (!entry.desktop.empty() && !desktopListed(currentDesktop, entry.desktop)) continue;
        // An empty look-up function counts as nothing installed, which leads to the guide.
        const auto path = findOnPath ? findOnPath(entry.program) : std::nullopt;
        if (!path) continue;
        Target target;
        target.arguments.push_back(path->string());
        if (!entry.argument.empty()) target.arguments.emplace_back(entry.argument);
        return target;
    }
    // The URL may be empty too; open() then returns false.
    return Target{{}, std::string(PermissionGuidance::guideURL(pane))};
}

std::optional<std::filesystem::path> findOnPath(std::string_view program) {
    // A name with a slash would be a path of its own and bypass the PATH search.
    if (program.empty() || program.find('/') != std::string_view::npos) return std::nullopt;
    const char* variable = std::getenv("PATH");
    std::string_view path = variable ? variable : "";
    while (!path.empty()) {
        const auto colon = path.find(':');
        const auto folder = path.substr(0, colon);
        // Empty entries, which a shell takes as the current folder, are skipped:
        // "/usr/local/bin::/usr/bin" searches two folders.
        if (!folder.empty()) {
            auto candidate = std::filesystem::path(folder) / program;
            std::error_code error;
            // Folders usually pass the X_OK test as well, hence the check for a regular file. The
            // error_code form makes an unreadable folder a miss, not an exception.
            if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        if (colon == std::string_view::npos) break;
        path.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

Target target(PermissionGuidance::SettingsPane pane) {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    return choose(pane, desktop ? desktop : "", findOnPath);
}

bool startDetached(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return false;
    const auto setsid = findOnPath("setsid");
    if (!setsid) {
        vlog(VLogLevel::error, "{}", "SettingsLauncher: setsid not found; cannot start " + arguments.front());
        return false;
    }
    ProcessSpawn spawn;
    spawn.executable = *setsid;
    // The list includes argv[0], so the options begin at the second element: {"setsid", "-f",
    // program, argument}.
    spawn.arguments = {"setsid", "-f"};
    spawn.arguments.insert(spawn.arguments.end(), arguments.begin(), arguments.end());
    spawn.standardInputFromNull = true;
    try {
        const int pid = spawn.spawn();
        // setsid forks the program into its own session and exits at once.
        ProcessReaper::shared().watch(pid, -1, -1, [](ProcessReaper::Outcome) {});
        // True means that setsid was started. Its outcome is dropped by the empty callback, so a
        // program that fails afterwards is not noticed here.
        return true;
    } catch (const std::system_error& error) {
        VLog::shared()->log(std::string("SettingsLauncher: could not start ") + arguments.front() + ": " + error.what(),
                           VLogLevel::error, VLogCategory::app);
        return false;
    }
}

bool open(PermissionGuidance::SettingsPane pane, WorkspaceProviding& workspace) {
    const auto chosen = target(pane);
    if (!chosen.arguments.empty()) {
        if (startDetached(chosen.arguments)) return true;
        const auto guide = PermissionGuidance::guideURL(pane);
        return !guide.empty() && workspace.open(std::string(guide));
    }
    return !chosen.url.empty() && workspace.open(chosen.url);
}

} // namespace SettingsLauncher

} // namespace voxlet::app
