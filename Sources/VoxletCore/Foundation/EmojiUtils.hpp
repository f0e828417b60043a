#pragma once

#include "VoxletCore/Export.hpp"

#include <string>
#include <string_view>

namespace voxlet {

class VOXLET_CORE_EXPORT EmojiUtils {
public:
    EmojiUtils() = delete;

    // The text without its emoji: every Unicode scalar with the property
    // Emoji_Presentation is dropped, and so are U+200D (zero width joiner),
    // U+20E3 (combining enclosing keycap) and U+FE00 to U+FE0F (variation
    // selectors). A scalar that is an emoji only with a selector (a digit,
    // U+2764) stays; only its selector and keycap mark go. Bytes that are
    // not well-formed UTF-8 are kept as they are.
    static std::string stripEmojis(std::string_view text);
};

} // namespace voxlet
