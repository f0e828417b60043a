#include "VoxletCore/Extensions/WordCapitalization.hpp"

#include "Base/UTF8.hpp"

#include <unicode/uchar.h>

namespace voxlet {

std::string capitalizedWords(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    bool atWordStart = true;
    for (std::size_t offset = 0; offset < text.size();) {
        const UTF8Step step = decodeUTF8At(text, offset);
        if (!step.valid) {
            // Not UTF-8: keep the bytes as they are.
            result.append(text.substr(offset, step.length));
            offset += step.length;
            atWordStart = true;
            continue;
        }
        offset += step.length;
        const auto c = static_cast<UChar32>(step.scalar);
        const bool wordCharacter = u_isalnum(c);
        UChar32 mapped = c;
        if (wordCharacter) {
            mapped = atWordStart ? u_toupper(c) : u_tolower(c);
        }
        atWordStart = !wordCharacter;
        appendUTF8(result, static_cast<char32_t>(mapped));
    }
    return result;
}

} // namespace voxlet
