#include "VoxletCore/Foundation/TTSLanguagePolicy.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace voxlet::TTSLanguagePolicy {

const std::vector<std::string>& availableCodes() {
    static const std::vector<std::string> codes{
        "en", "ko", "ja", "ar", "bg", "cs", "da", "de", "el", "es", "et", "fi", "fr", "hi", "hr", "hu",
        "id", "it", "lt", "lv", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "tr", "uk", "vi", "na",
    };
    return codes;
}

std::string normalized(std::string_view code) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(code.data(), static_cast<int32_t>(code.size())));
    int32_t start = 0;
    int32_t end = text.length();
    while (start < end && u_hasBinaryProperty(text.char32At(start), UCHAR_WHITE_SPACE)) {
        start = text.moveIndex32(start, 1);
    }
    while (end > start) {
        const int32_t previous = text.moveIndex32(end, -1);
        if (!u_hasBinaryProperty(text.char32At(previous), UCHAR_WHITE_SPACE)) break;
        end = previous;
    }
    icu::UnicodeString cleaned(text, start, end - start);
    cleaned.toLower(icu::Locale::getRoot());
    std::string result;
    cleaned.toUTF8String(result);

    const auto& codes = availableCodes();
    if (std::find(codes.begin(), codes.end(), result) != codes.end()) return result;
    return "en";
}

int maxChunkLength(std::string_view code) {
    const std::string language = normalized(code);
    return language == "ko" || language == "ja" ? 120 : 300;
}

} // namespace voxlet::TTSLanguagePolicy
