#include "VoxletCore/Extensions/UnusedFileName.hpp"

namespace voxlet {

std::filesystem::path unusedFileName(const std::filesystem::path& folder, const std::string& stem,
                                     const std::string& extension,
                                     const std::function<bool(const std::filesystem::path&)>& isTaken, int& repeat) {
    for (;; ++repeat) {
        std::string name = stem;
        if (repeat > 0) name += "-" + std::to_string(repeat);
        auto path = folder / (name + extension);
        if (!isTaken(path)) return path;
    }
}

} // namespace voxlet
