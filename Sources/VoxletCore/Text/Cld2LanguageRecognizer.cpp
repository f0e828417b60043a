#include "VoxletCore/Text/LanguageRecognizing.hpp"

#include <cstdio> // cld2's header uses it without including it
#include <cld2/public/compact_lang_det.h>

#include <climits>

namespace voxlet {

std::string Cld2LanguageRecognizer::bcp47Code(std::string_view cld2Code) {
    if (cld2Code.empty() || cld2Code == "un" || cld2Code == "xxx" || cld2Code == "xx" || cld2Code.starts_with("xx-")) {
        return "und";
    }
    if (cld2Code == "iw") return "he";
    if (cld2Code == "in") return "id";
    if (cld2Code == "ji") return "yi";
    if (cld2Code == "jw") return "jv";
    if (cld2Code == "mo") return "ro";
    return std::string(cld2Code);
}

LanguageRecognition Cld2LanguageRecognizer::recognize(std::string_view text, int maximumHypotheses) const {
    CLD2::Language top[3] = {CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE};
    int percent[3] = {0, 0, 0};
    int textBytes = 0;
    bool reliable = false;
    // CLD2 takes an int length: a longer text is judged by its first 2 GiB.
    const int length = text.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(text.size());
    const CLD2::Language dominant =
        CLD2::ExtDetectLanguageSummary(text.data(), length, true, top, percent, &textBytes, &reliable);
    LanguageRecognition result;
    result.dominantLanguage = bcp47Code(CLD2::LanguageCode(dominant));
    for (int i = 0; i < 3 && static_cast<int>(result.hypotheses.size()) < maximumHypotheses; ++i) {
        if (top[i] == CLD2::UNKNOWN_LANGUAGE || percent[i] <= 0) continue;
        result.hypotheses.push_back({bcp47Code(CLD2::LanguageCode(top[i])), percent[i] / 100.0});
    }
    return result;
}

const Cld2LanguageRecognizer& Cld2LanguageRecognizer::shared() {
    static const Cld2LanguageRecognizer recognizer;
    return recognizer;
}

} // namespace voxlet
