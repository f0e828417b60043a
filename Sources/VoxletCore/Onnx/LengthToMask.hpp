#pragma once

#include "VoxletCore/Export.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace voxlet {

// The padding mask of a batch for the onnx models: per length one channel
// holding one row of `maxLen` floats (the largest length when none is given),
// 1 below the length and 0 after it; shape lengths x 1 x maxLen. Negative
// lengths count as 0. The padded length is capped at `kMaxMaskLength`, far
// above any model input, so a wild value cannot size a huge allocation.
inline constexpr std::int64_t kMaxMaskLength = std::int64_t{1} << 22;

VOXLET_CORE_EXPORT std::vector<std::vector<std::vector<float>>> lengthToMask(const std::vector<std::int64_t>& lengths,
                                                                             std::optional<std::int64_t> maxLen = std::nullopt);

} // namespace voxlet
