#include "Voxlet/Desktop/SystemSounds.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>

namespace voxlet::app::SystemSounds {

namespace fs = std::filesystem;

const std::vector<Entry>& table() {
    // The names of the feedback sounds and of their fallbacks, each on an
    // event that says the same thing on this desktop: an error, a warning, a
    // task done, a small notice, a going-away, a plain bell.
    static const std::vector<Entry> entries{
        {"alert_error-01", "dialog-error"},
        {"Basso", "dialog-warning"},
        {"Pebble", "complete"},
        {"Bottle", "message"},
        {"state-change_confirm-down", "device-removed"},
        {"Morse", "bell"},
    };
    return entries;
}

std::optional<std::string_view> event(std::string_view name) {
    for (const auto& entry : table()) {
        if (entry.name == name) return entry.event;
    }
    return std::nullopt;
}

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

bool isRegularFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

} // namespace

std::vector<fs::path> themeFolders() {
    std::vector<fs::path> folders;
    // Relative entries are ignored, as the base directory rules say.
    const std::string home = environment("XDG_DATA_HOME");
    if (!home.empty() && fs::path(home).is_absolute()) {
        folders.push_back(fs::path(home) / "sounds");
    } else if (const std::string user = environment("HOME"); !user.empty()) {
        folders.push_back(fs::path(user) / ".local/share/sounds");
    }
    std::string dirs = environment("XDG_DATA_DIRS");
    if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const fs::path folder(dirs.substr(start, end - start));
        if (folder.is_absolute()) folders.push_back(folder / "sounds");
        start = end + 1;
    }
    return folders;
}

std::optional<fs::path> themeFile(std::string_view event, const std::vector<fs::path>& folders) {
    for (const auto& folder : folders) {
        for (const char* extension : {".oga", ".ogg", ".wav"}) {
            const fs::path candidate = folder / "freedesktop" / "stereo" / (std::string(event) + extension);
            if (isRegularFile(candidate)) return candidate;
        }
    }
    return std::nullopt;
}

std::vector<fs::path> files(std::string_view name, const fs::path& resources, const std::vector<fs::path>& folders) {
    std::vector<fs::path> found;
    const auto named = event(name);
    if (!named) return found;
    if (auto theme = themeFile(*named, folders)) found.push_back(std::move(*theme));
    fs::path standIn = resources / "sounds" / (std::string(*named) + ".wav");
    if (isRegularFile(standIn)) found.push_back(std::move(standIn));
    return found;
}

} // namespace voxlet::app::SystemSounds
