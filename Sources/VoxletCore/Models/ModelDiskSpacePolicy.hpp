#pragma once

#include "VoxletCore/Export.hpp"

#include <cstdint>

namespace voxlet {

// Free space against what a download needs.
struct VOXLET_CORE_EXPORT ModelDiskSpaceRequirement {
    std::int64_t availableBytes = 0;
    std::int64_t requiredBytes = 0;

    bool hasSufficientSpace() const noexcept { return availableBytes >= requiredBytes; }
    // requiredBytes in units of 2^30, unrounded.
    double requiredGigabytes() const noexcept { return static_cast<double>(requiredBytes) / 1073741824.0; }

    friend bool operator==(const ModelDiskSpaceRequirement&, const ModelDiskSpaceRequirement&) = default;
};

// How many bytes of free space a download needs before it may start: what is
// left to download, room to unpack an archive, and a reserve that must stay
// free. Sums saturate at the 64-bit limits, so sizes from outside (manifest
// sizes, the free-space probe) can never wrap into a small requirement.
struct VOXLET_CORE_EXPORT ModelDiskSpacePolicy {
    std::int64_t reserveBytes = 0;
    double extractionOverheadMultiplier = 1.0;

    ModelDiskSpacePolicy(std::int64_t reserveBytes, double extractionOverheadMultiplier)
        : reserveBytes(reserveBytes), extractionOverheadMultiplier(extractionOverheadMultiplier) {}

    // The policy of the model store: a 512 MiB reserve and multiplier 2.0.
    static ModelDiskSpacePolicy standard();

    ModelDiskSpaceRequirement requirement(std::int64_t availableBytes, std::int64_t remainingDownloadBytes,
                                          std::int64_t compressedArchiveBytes) const;

    friend bool operator==(const ModelDiskSpacePolicy&, const ModelDiskSpacePolicy&) = default;
};

} // namespace voxlet
