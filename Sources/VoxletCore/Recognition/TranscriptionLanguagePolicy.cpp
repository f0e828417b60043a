/*
 * Orders the languages for a picker, settles which code to use when the current one may not be
 * offered, and finds English names for codes. The functions keep no state of their own; sorting
 * and naming lean on ICU, with plain fallbacks when it fails or knows no name.
 */
#include "VoxletCore/Recognition/TranscriptionLanguagePolicy.hpp"

#include "Base/UTF8.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <optional>

namespace voxlet {

namespace {

// The name in NFC, as Unicode scalars: comparing these orders by code point
// of the canonical form.
std::u32string canonicalScalars(const std::string& name) {
    // Normalising makes two spellings of one name compare equal: "e" followed by U+0301 becomes
    // U+00E9. If ICU reports a failure, the name is decoded as it stands, so sorting still works.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return decodeUTF8(name);
    // Invalid UTF-8 is replaced before ICU sees the text.
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(replacingInvalidUTF8(name));
    const icu::UnicodeString normalized = nfc->normalize(source, status);
    if (U_FAILURE(status)) return decodeUTF8(name);
    std::string utf8;
    normalized.toUTF8String(utf8);
    return decodeUTF8(utf8);
}

} // namespace

namespace TranscriptionLanguagePolicy {

std::vector<TranscriptionLanguage> sortedForPicker(const std::vector<TranscriptionLanguage>& languages) {
    std::optional<TranscriptionLanguage> automatic;
    std::optional<TranscriptionLanguage> english;
    std::vector<std::pair<std::u32string, TranscriptionLanguage>> rest;
    for (const auto& language : languages) {
        if (language.code == autoCode) {
            automatic = language;
        } else if (language.code == englishCode) {
            english = language;
        } else {
            rest.emplace_back(canonicalScalars(language.name), language);
        }
    }
    // Only the keys are compared, so equal names keep their input order. Code-point order is not
    // alphabetical for accented letters: "Zulu" (U+005A) comes before "Éwé" (U+00C9).
    std::stable_sort(rest.begin(), rest.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<TranscriptionLanguage> sorted;
    // An upper bound: repeated "auto" or "en" entries collapse into one.
    sorted.reserve(languages.size());
    if (automatic) sorted.push_back(std::move(*automatic));
    if (english) sorted.push_back(std::move(*english));
    for (auto& entry : rest) sorted.push_back(std::move(entry.second));
    return sorted;
}

std::string resolvedCode(const std::string& current, const std::vector<std::string>& available) {
    const auto offers = [&](std::string_view code) {
        return std::find(available.begin(), available.end(), code) != available.end();
    };
    // With "fr" current and "de", "en" offered, the first two tests fail and the result is "en".
    if (offers(current)) return current;
    if (offers(autoCode)) return std::string(autoCode);
    if (offers(englishCode)) return std::string(englishCode);
    if (!available.empty()) return available.front();
    return current;
}

} // namespace TranscriptionLanguagePolicy

std::string englishLanguageName(const std::string& code) {
    const auto capitalised = [&] {
        std::string text = code;
        // Works on ASCII letters alone and leaves other bytes untouched: "EN-us" becomes "En-us".
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c >= 'A' && c <= 'Z' && i > 0) text[i] = static_cast<char>(c - 'A' + 'a');
            if (c >= 'a' && c <= 'z' && i == 0) text[i] = static_cast<char>(c - 'a' + 'A');
        }
        return text;
    };
    if (code.empty()) return code;
    const icu::Locale locale(code.c_str());
    if (locale.isBogus() || locale.getLanguage()[0] == '\0') return capitalised();
    icu::UnicodeString name;
    // Asks for the language part only, so "pt_BR" gives "Portuguese" without the region.
    locale.getDisplayLanguage(icu::Locale::getEnglish(), name);
    std::string utf8;
    name.toUTF8String(utf8);
    // ICU hands back the code itself when it knows no name.
    if (utf8.empty() || utf8 == locale.getLanguage() || utf8 == code) return capitalised();
    return utf8;
}

} // namespace voxlet
