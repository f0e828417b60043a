#include "VoxletCore/Extensions/WhitespaceTrimming.hpp"

#include "Base/UTF8.hpp"

#include <unicode/uchar.h>

namespace voxlet {

std::string_view trimmedWhitespaceAndNewlines(std::string_view text) {
    auto isSpaceAt = [&](std::size_t index, std::size_t& length) {
        const UTF8Step step = decodeUTF8At(text, index);
        length = step.length;
        return step.valid && u_isUWhiteSpace(static_cast<UChar32>(step.scalar));
    };
    std::size_t length = 0;
    while (!text.empty() && isSpaceAt(0, length)) {
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        if (!isSpaceAt(start, length) || start + length != text.size()) {
            break;
        }
        text.remove_suffix(text.size() - start);
    }
    return text;
}

} // namespace voxlet
