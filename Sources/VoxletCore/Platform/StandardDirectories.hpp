#pragma once

#include "VoxletCore/Export.hpp"

#include <filesystem>
#include <optional>

namespace voxlet {

// The user's standard folders on a freedesktop system, resolved from the
// environment at every call (HOME and the XDG base-directory variables).
class VOXLET_CORE_EXPORT StandardDirectories {
public:
    // $HOME, else the home folder of the user's account entry.
    static std::optional<std::filesystem::path> homeDirectory();

    // $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
    static std::optional<std::filesystem::path> configHome();

    // $XDG_CACHE_HOME when it is an absolute path, else ~/.cache.
    static std::optional<std::filesystem::path> cacheHome();

    // $XDG_DATA_HOME when it is an absolute path, else ~/.local/share. This is
    // the folder applications keep their support files in (the support
    // folder of the application is a folder below it).
    static std::optional<std::filesystem::path> dataHome();

    // The process's temporary folder: a folder only this user can enter,
    // "voxlet" below $XDG_RUNTIME_DIR when that is usable, else
    // "voxlet-<uid>" below $TMPDIR (or /tmp). A folder of that name that is a
    // link, belongs to someone else or cannot be made private is never used;
    // a fresh private folder is made in its place. The folder exists when this
    // returns, unless nothing at all could be created (then the base folder
    // itself is returned).
    static std::filesystem::path temporaryDirectory();
};

} // namespace voxlet
