#include "VoxletCore/Foundation/EmojiUtils.hpp"

#include "Base/UTF8.hpp"

#include <unicode/uchar.h>

namespace voxlet {

namespace {

bool isStripped(UChar32 scalar) {
    return u_hasBinaryProperty(scalar, UCHAR_EMOJI_PRESENTATION) || scalar == 0x200D || scalar == 0x20E3 ||
           (scalar >= 0xFE00 && scalar <= 0xFE0F);
}

} // namespace

std::string EmojiUtils::stripEmojis(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (std::size_t offset = 0; offset < text.size();) {
        if (static_cast<unsigned char>(text[offset]) < 0x80) {  // no ASCII character is stripped: a run goes whole
            std::size_t end = offset + 1;
            while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80) ++end;
            kept.append(text.substr(offset, end - offset));
            offset = end;
            continue;
        }
        const UTF8Step step = decodeUTF8At(text, offset);
        if (!step.valid || !isStripped(static_cast<UChar32>(step.scalar))) kept.append(text.substr(offset, step.length));
        offset += step.length;
    }
    return kept;
}

} // namespace voxlet
