#pragma once

#include "VoxletCore/Export.hpp"

#include <filesystem>
#include <variant>

namespace voxlet {

// What a decision of FileSystemActor::mutate asks for: move the item to a
// destination (replacing an existing one when `overwrite`), or remove it.
struct VOXLET_CORE_EXPORT IsolatedFileMutation {
    struct Move {
        std::filesystem::path destination;
        bool overwrite = false;
    };
    struct Remove {};

    static IsolatedFileMutation move(std::filesystem::path destination, bool overwrite) {
        return IsolatedFileMutation{Move{std::move(destination), overwrite}};
    }
    static IsolatedFileMutation remove() { return IsolatedFileMutation{Remove{}}; }

    std::variant<Move, Remove> kind;
};

} // namespace voxlet
