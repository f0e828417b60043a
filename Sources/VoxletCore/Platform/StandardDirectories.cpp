#include "VoxletCore/Platform/StandardDirectories.hpp"

#include "VoxletCore/Platform/ProcessInfo.hpp"

#include <cerrno>
#include <map>
#include <mutex>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace voxlet {

namespace {

std::optional<fs::path> absoluteVariable(const char* name) {
    auto value = ProcessInfo::environmentValue(name);
    if (!value || value->empty()) return std::nullopt;
    fs::path path(*value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

// A folder that exists, is no link, belongs to this user and is closed to
// everyone else; one of ours with wider rights is narrowed.
bool isPrivateFolder(const fs::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return false;
    return true;
}

bool makePrivateFolder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return isPrivateFolder(folder);
}

} // namespace

std::optional<fs::path> StandardDirectories::homeDirectory() {
    if (auto home = ProcessInfo::environmentValue("HOME"); home && !home->empty()) {
        return fs::path(*home);
    }
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] != '\0') {
        return fs::path(found->pw_dir);
    }
    return std::nullopt;
}

std::optional<fs::path> StandardDirectories::configHome() {
    if (auto path = absoluteVariable("XDG_CONFIG_HOME")) return path;
    if (auto home = homeDirectory()) return *home / ".config";
    return std::nullopt;
}

std::optional<fs::path> StandardDirectories::cacheHome() {
    if (auto path = absoluteVariable("XDG_CACHE_HOME")) return path;
    if (auto home = homeDirectory()) return *home / ".cache";
    return std::nullopt;
}

std::optional<fs::path> StandardDirectories::dataHome() {
    if (auto path = absoluteVariable("XDG_DATA_HOME")) return path;
    if (auto home = homeDirectory()) return *home / ".local" / "share";
    return std::nullopt;
}

fs::path StandardDirectories::temporaryDirectory() {
    const std::string uid = std::to_string(::getuid());
    std::vector<fs::path> candidates;
    if (auto runtime = absoluteVariable("XDG_RUNTIME_DIR"); runtime && isPrivateFolder(*runtime)) {
        candidates.push_back(*runtime / "voxlet");
    }
    const fs::path base = absoluteVariable("TMPDIR").value_or(fs::path("/tmp"));
    candidates.push_back(base / ("voxlet-" + uid));

    for (const auto& candidate : candidates) {
        if (makePrivateFolder(candidate)) return candidate;
    }

    // Someone else holds the usual name: use a fresh private folder, the same
    // one for the rest of the process while it stays usable.
    static std::mutex mutex;
    static std::map<fs::path, fs::path> fallbacks;
    std::lock_guard lock(mutex);
    if (auto it = fallbacks.find(base); it != fallbacks.end() && isPrivateFolder(it->second)) {
        return it->second;
    }
    std::string pattern = (base / ("voxlet-" + uid + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) {
        fallbacks[base] = fs::path(pattern);
        return fs::path(pattern);
    }
    return base;
}

} // namespace voxlet
