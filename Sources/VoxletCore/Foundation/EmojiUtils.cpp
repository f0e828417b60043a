#include "VoxletCore/Foundation/EmojiUtils.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace voxlet {

namespace {

bool isStripped(UChar32 scalar) {
    return u_hasBinaryProperty(scalar, UCHAR_EMOJI_PRESENTATION) || scalar == 0x200D || scalar == 0x20E3 ||
           (scalar >= 0xFE00 && scalar <= 0xFE0F);
}

} // namespace

std::string EmojiUtils::stripEmojis(std::string_view text) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::int64_t length = static_cast<std::int64_t>(text.size());
    std::string kept;
    kept.reserve(text.size());
    std::int64_t offset = 0;
    while (offset < length) {
        if (data[offset] < 0x80) {
            kept += static_cast<char>(data[offset++]);
            continue;
        }
        // U8_NEXT takes 32-bit offsets; decode from a window of one sequence.
        const std::int32_t window = static_cast<std::int32_t>(std::min<std::int64_t>(length - offset, 4));
        std::int32_t position = 0;
        UChar32 scalar = 0;
        U8_NEXT(data + offset, position, window, scalar);
        if (scalar < 0 || !isStripped(scalar)) kept.append(text.substr(static_cast<std::size_t>(offset), position));
        offset += position;
    }
    return kept;
}

} // namespace voxlet
