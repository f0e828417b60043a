#pragma once

#include "VoxletCore/Export.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet {

// One tensor of a voice-style file: values nested three deep, the shape, and
// the exporter's element type (read and not used).
struct VOXLET_CORE_EXPORT VoiceStyleComponent {
    std::vector<std::vector<std::vector<float>>> data;
    std::vector<std::int64_t> dims;
    std::string type;

    // The values in reading order (outermost array first), after checking
    // that they fit the shape: every dimension non-negative, their product
    // (overflow-checked) equal to the number of values, and the nested
    // arrays of equal lengths at each level. Throws voxlet::Error (domain
    // "VoiceStyle") naming `what` otherwise.
    std::vector<float> flattenedValues(std::string_view what) const;

    friend bool operator==(const VoiceStyleComponent&, const VoiceStyleComponent&) = default;
};

// The decoded form of one voice-style JSON file.
struct VOXLET_CORE_EXPORT VoiceStyleData {
    VoiceStyleComponent styleTTL; // "style_ttl"
    VoiceStyleComponent styleDP;  // "style_dp"

    // Throws DecodingError when a key is missing or has another type, or the
    // text is not JSON. Other members are ignored.
    static VoiceStyleData decode(std::string_view json);
    std::string encode() const;

    friend bool operator==(const VoiceStyleData&, const VoiceStyleData&) = default;
};

} // namespace voxlet
