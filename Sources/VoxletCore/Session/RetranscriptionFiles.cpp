#include "VoxletCore/Session/RetranscriptionFiles.hpp"

#include <string>

namespace voxlet::RetranscriptionFiles {

bool isSafeFilename(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
    return std::filesystem::path(std::string(name)).filename().string() == name;
}

std::optional<std::filesystem::path> retainedRecordingURL(std::string_view filename,
                                                          const std::filesystem::path& directory) {
    if (!isSafeFilename(filename)) return std::nullopt;
    return directory / std::string(filename);
}

} // namespace voxlet::RetranscriptionFiles
