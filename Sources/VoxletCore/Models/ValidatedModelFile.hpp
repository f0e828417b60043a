#pragma once

#include "VoxletCore/Export.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace voxlet {

// A model file's identity between two checks: its size, content
// modification date and file number (inode).
struct VOXLET_CORE_EXPORT ModelFileFingerprint {
    std::int64_t size = 0;
    std::optional<std::chrono::system_clock::time_point> modificationDate;
    std::optional<std::uint64_t> fileNumber;
    friend bool operator==(const ModelFileFingerprint&, const ModelFileFingerprint&) = default;
};

// A file whose digest matched `expectedMD5` (an MD5, or a SHA-256 or git blob
// id in the text form of ContentDigest) while it had `fingerprint`.
struct VOXLET_CORE_EXPORT ValidatedModelFile {
    std::string expectedMD5;
    ModelFileFingerprint fingerprint;
    friend bool operator==(const ValidatedModelFile&, const ValidatedModelFile&) = default;
};

} // namespace voxlet
