#include "VoxletCore/Text/LanguageDetector.hpp"

#include "Base/UTF8.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <array>
#include <memory>

namespace voxlet::LanguageDetector {

namespace {

bool isTrimmable(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c)) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::string_view trimmed(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end) {
        const UTF8Step step = decodeUTF8At(text, begin);
        if (!step.valid || !isTrimmable(step.scalar)) break;
        begin += step.length;
    }
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        const UTF8Step step = decodeUTF8At(text, start);
        if (!step.valid || start + step.length != end || !isTrimmable(step.scalar)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// Whether the text has more than `limit` grapheme clusters; looks at no
// more of it than it needs.
bool hasMoreCharactersThan(std::string_view text, int limit) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status) || !characters) {
        if (utext) utext_close(utext);
        // Without ICU: count scalars instead.
        return decodeUTF8(text).size() > static_cast<std::size_t>(limit);
    }
    characters->setText(utext, status);
    int count = 0;
    characters->first();
    while (characters->next() != icu::BreakIterator::DONE) {
        if (++count > limit) break;
    }
    utext_close(utext);
    return count > limit;
}

constexpr std::array<std::string_view, 9> kSymbols = {"{", "}", "();", "[]", "==", "!=", "=>", "->", "::"};
constexpr std::array<std::string_view, 14> kKeywords = {"func ",  "var ",   "let ",    "import ", "def ",
                                                         "class ", "return ", "void ",   "const ",  "if ",
                                                         "else ",  "struct ", "public ", "private "};

} // namespace

bool looksLikeCode(std::string_view text) {
    bool symbol = false;
    for (const auto s : kSymbols) {
        if (text.find(s) != std::string_view::npos) {
            symbol = true;
            break;
        }
    }
    int keywords = 0;
    for (const auto k : kKeywords) {
        if (text.find(k) != std::string_view::npos) ++keywords;
    }
    return (symbol && keywords >= 1) || keywords >= 3;
}

LanguageDetectionResult detectLanguage(std::string_view text, const LanguageRecognizing& recognizer) {
    const std::string repaired = replacingInvalidUTF8(std::string(text));
    const std::string_view subject = trimmed(repaired);
    if (!hasMoreCharactersThan(subject, 3)) return LanguageDetectionResult::ambiguous();
    if (looksLikeCode(subject)) return LanguageDetectionResult::predominantlyEnglish();
    const auto recognition = recognizer.recognize(subject, 3);
    if (!recognition.dominantLanguage || *recognition.dominantLanguage == "und") {
        return LanguageDetectionResult::ambiguous();
    }
    const std::string& dominant = *recognition.dominantLanguage;
    if (dominant == "en") return LanguageDetectionResult::predominantlyEnglish();
    for (const auto& hypothesis : recognition.hypotheses) {
        if (hypothesis.code == "en" && hypothesis.probability > 0.25) {
            return LanguageDetectionResult::predominantlyEnglish();
        }
    }
    return LanguageDetectionResult::detected(dominant);
}

bool isPredominantlyEnglish(std::string_view text, const LanguageRecognizing& recognizer) {
    return detectLanguage(text, recognizer).kind() != LanguageDetectionResult::Kind::detected;
}

} // namespace voxlet::LanguageDetector
