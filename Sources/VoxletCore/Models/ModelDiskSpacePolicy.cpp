#include "VoxletCore/Models/ModelDiskSpacePolicy.hpp"

#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Models/detail/ByteCounts.hpp"

#include <cmath>
#include <limits>

namespace voxlet {

using detail::saturatingAdd;

namespace {

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();

// ceil(bytes * multiplier), saturated; a result that is not a number counts
// as the largest requirement.
std::int64_t extractionBytes(std::int64_t archive, double multiplier) {
    const double product = std::ceil(static_cast<double>(archive) * multiplier);
    if (std::isnan(product) || product >= 9223372036854775808.0) {
        return int64Max;
    }
    if (product < -9223372036854775808.0) {
        return int64Min;
    }
    return static_cast<std::int64_t>(product);
}

} // namespace

ModelDiskSpacePolicy ModelDiskSpacePolicy::standard() {
    return {Constants::Models::downloadReserveBytes, Constants::Models::extractionOverheadMultiplier};
}

ModelDiskSpaceRequirement ModelDiskSpacePolicy::requirement(std::int64_t availableBytes,
                                                            std::int64_t remainingDownloadBytes,
                                                            std::int64_t compressedArchiveBytes) const {
    const std::int64_t archive = compressedArchiveBytes > 0 ? compressedArchiveBytes : 0;
    const std::int64_t extraction = extractionBytes(archive, extractionOverheadMultiplier);
    const std::int64_t remaining = remainingDownloadBytes >= 0 ? remainingDownloadBytes : 0;
    const std::int64_t required = saturatingAdd(saturatingAdd(remaining, extraction), reserveBytes);
    return {availableBytes >= 0 ? availableBytes : 0, required};
}

} // namespace voxlet
