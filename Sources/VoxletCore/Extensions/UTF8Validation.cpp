#include "VoxletCore/Extensions/UTF8Validation.hpp"

#include <unicode/utf8.h>

#include <algorithm>

namespace voxlet {

bool isValidUTF8(std::string_view bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const int64_t length = static_cast<int64_t>(bytes.size());
    int64_t offset = 0;
    while (offset < length) {
        // Plain ASCII runs are the common case: skip them a byte at a time
        // without decoding.
        if (data[offset] < 0x80) {
            ++offset;
            continue;
        }
        // U8_NEXT works on 32-bit offsets; decode from a window.
        const int32_t window = static_cast<int32_t>(std::min<int64_t>(length - offset, 4));
        int32_t position = 0;
        UChar32 c = 0;
        U8_NEXT(data + offset, position, window, c);
        if (c < 0) {
            return false;
        }
        offset += position;
    }
    return true;
}

std::string replacingInvalidUTF8(std::string bytes) {
    if (isValidUTF8(bytes)) return bytes;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const int64_t length = static_cast<int64_t>(bytes.size());
    std::string repaired;
    repaired.reserve(bytes.size() + 8);
    int64_t offset = 0;
    while (offset < length) {
        if (data[offset] < 0x80) {
            repaired += static_cast<char>(data[offset++]);
            continue;
        }
        const int32_t window = static_cast<int32_t>(std::min<int64_t>(length - offset, 4));
        int32_t position = 0;
        UChar32 c = 0;
        U8_NEXT(data + offset, position, window, c);
        if (c < 0) {
            repaired += "\xEF\xBF\xBD";
        } else {
            repaired.append(bytes, static_cast<std::size_t>(offset), static_cast<std::size_t>(position));
        }
        offset += position;
    }
    return repaired;
}

} // namespace voxlet
