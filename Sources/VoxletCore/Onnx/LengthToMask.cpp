#include "VoxletCore/Onnx/LengthToMask.hpp"

#include <algorithm>

namespace voxlet {

std::vector<std::vector<std::vector<float>>> lengthToMask(const std::vector<std::int64_t>& lengths,
                                                          std::optional<std::int64_t> maxLen) {
    std::vector<std::vector<std::vector<float>>> mask;
    if (lengths.empty()) return mask;
    const std::int64_t padded = std::clamp<std::int64_t>(
        maxLen.value_or(*std::max_element(lengths.begin(), lengths.end())), 0, kMaxMaskLength);
    mask.reserve(lengths.size());
    for (const std::int64_t length : lengths) {
        std::vector<float> row(static_cast<std::size_t>(padded), 0.0F);
        std::fill_n(row.begin(), std::clamp<std::int64_t>(length, 0, padded), 1.0F);
        mask.push_back({std::move(row)});
    }
    return mask;
}

} // namespace voxlet
