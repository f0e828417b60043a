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

} // namespace voxlet
