#include "VoxletCore/Extensions/WordCapitalization.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace voxlet {

std::string capitalizedWords(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    bool atWordStart = true;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t offset = 0;
    while (offset < length) {
        const int32_t start = offset;
        UChar32 c = 0;
        U8_NEXT(bytes, offset, length, c);
        if (c < 0) {
            // Not UTF-8: keep the bytes as they are.
            result.append(text.substr(start, offset - start));
            atWordStart = true;
            continue;
        }
        const bool wordCharacter = u_isalnum(c);
        UChar32 mapped = c;
        if (wordCharacter) {
            mapped = atWordStart ? u_toupper(c) : u_tolower(c);
        }
        atWordStart = !wordCharacter;
        char buffer[U8_MAX_LENGTH];
        int32_t written = 0;
        U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buffer), written, mapped);
        result.append(buffer, written);
    }
    return result;
}

} // namespace voxlet
