#include "VoxletCore/Extensions/UTF8Validation.hpp"

#include <unicode/utf8.h>

#include <algorithm>

namespace voxlet {

UTF8Step decodeUTF8(std::string_view bytes, std::size_t offset) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data()) + offset;
    if (data[0] < 0x80) return {data[0], 1, true};
    // U8_NEXT works on 32-bit offsets; decode from a window of one sequence.
    const int32_t window = static_cast<int32_t>(std::min<std::size_t>(bytes.size() - offset, 4));
    int32_t position = 0;
    UChar32 c = 0;
    U8_NEXT(data, position, window, c);
    if (c < 0) return {0, static_cast<std::size_t>(position), false};
    return {static_cast<char32_t>(c), static_cast<std::size_t>(position), true};
}

bool isValidUTF8(std::string_view bytes) {
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        // Plain ASCII runs are the common case: skip them without decoding.
        if (static_cast<unsigned char>(bytes[offset]) < 0x80) {
            ++offset;
            continue;
        }
        const UTF8Step step = decodeUTF8(bytes, offset);
        if (!step.valid) return false;
        offset += step.length;
    }
    return true;
}

std::string replacingInvalidUTF8(std::string bytes) {
    if (isValidUTF8(bytes)) return bytes;
    std::string repaired;
    repaired.reserve(bytes.size() + 8);
    for (std::size_t offset = 0; offset < bytes.size();) {
        const UTF8Step step = decodeUTF8(bytes, offset);
        if (step.valid) {
            repaired.append(bytes, offset, step.length);
        } else {
            repaired += "\xEF\xBF\xBD";
        }
        offset += step.length;
    }
    return repaired;
}

} // namespace voxlet
