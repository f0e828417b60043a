/*
 * Locates the installation through the /proc/self/exe link and reads texts from its Info.plist.
 * Each path builds on the one before, so a failed link read leaves the relative folder
 * "share/voxlet".
 */
#include "VoxletCore/Platform/MainBundle.hpp"

#include "VoxletCore/Platform/PropertyList.hpp"

namespace fs = std::filesystem;

namespace voxlet::MainBundle {

fs::path executablePath() {
    std::error_code ec;
    auto path = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : path;
}

// For example, /opt/v/bin/app gives /opt/v/bin, then /opt/v.
fs::path installPrefix() { return executablePath().parent_path().parent_path(); }

fs::path resourceDirectory() { return installPrefix() / "share" / "voxlet"; }

std::optional<std::string> infoString(std::string_view key) {
    const auto info = PropertyList::readStringDictionary(resourceDirectory() / "Info.plist");
    if (!info) return std::nullopt;
    auto it = info->find(std::string(key));
    if (it == info->end()) return std::nullopt;
    return it->second;
}

} // namespace voxlet::MainBundle
