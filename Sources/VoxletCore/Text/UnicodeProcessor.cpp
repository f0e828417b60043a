#include "VoxletCore/Text/UnicodeProcessor.hpp"

#include "Base/UTF8.hpp"
#include "VoxletCore/Extensions/StringReplacing.hpp"
#include "VoxletCore/Foundation/TTSLanguagePolicy.hpp"
#include "VoxletCore/Onnx/LengthToMask.hpp"
#include "VoxletCore/Text/TextScalars.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace voxlet {

namespace {

std::u32string compatibilityDecomposed(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    if (U_FAILURE(status) || nfkd == nullptr) return decodeUTF8(text);
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    const icu::UnicodeString decomposed = nfkd->normalize(source, status);
    if (U_FAILURE(status)) return decodeUTF8(text);
    std::u32string scalars;
    scalars.reserve(static_cast<std::size_t>(decomposed.length()));
    for (int32_t i = 0; i < decomposed.length(); i = decomposed.moveIndex32(i, 1)) {
        scalars.push_back(static_cast<char32_t>(decomposed.char32At(i)));
    }
    return scalars;
}

bool isRemovedEmoji(char32_t c) {
    return (c >= 0x2600 && c <= 0x27BF) || (c >= 0x1F1E6 && c <= 0x1F1FF) || (c >= 0x1F300 && c <= 0x1F64F) ||
           (c >= 0x1F680 && c <= 0x1FAFF);
}

std::u32string removeEmojis(std::u32string text) {
    text.erase(std::remove_if(text.begin(), text.end(), isRemovedEmoji), text.end());
    return text;
}

char32_t replacedCharacter(char32_t c) {
    switch (c) {
    case U'\u2013': case U'\u2014':
        return U'-';
    case U'\u201C': case U'\u201D':
        return U'"';
    case U'\u2018': case U'\u2019': case U'`':
        return U'\'';
    case U'_': case U'[': case U']': case U'|': case U'/': case U'#': case U'\u2192': case U'\u2190':
        return U' ';
    default:
        return c;
    }
}

std::string handleSpecialCharacters(std::u32string text) {
    text.erase(std::remove_if(text.begin(), text.end(), [](char32_t c) { return c == U'\u00A9' || c == U'\\'; }),
               text.end());
    std::string result = encodeUTF8(text);
    result = replacingOccurrences(result, "@", " at ");
    result = replacingOccurrences(result, "e.g.,", "for example, ");
    result = replacingOccurrences(result, "i.e.,", "that is, ");
    return result;
}

bool isTightMark(char c) { return c == ',' || c == '.' || c == '!' || c == '?' || c == ';' || c == ':' || c == '\''; }

// " ," and the six like it, each replaced in one left-to-right pass: a space
// goes only when the mark follows it directly, so of two spaces before a mark
// only the last goes. The marks never create one another's pairs, so one pass
// serves all seven.
std::string removingSpaceBeforePunctuation(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ' && i + 1 < text.size() && isTightMark(text[i + 1])) continue;
        result.push_back(text[i]);
    }
    return result;
}

// Pairs of the mark reduced until none remain: every run becomes one mark.
std::string collapsingRepeats(std::string_view text, char mark) {
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        if (c == mark && !result.empty() && result.back() == mark) continue;
        result.push_back(c);
    }
    return result;
}

std::string collapseWhitespace(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    bool inWhiteSpace = false;
    for (std::size_t offset = 0; offset < text.size();) {
        const UTF8Step step = decodeUTF8At(text, offset);
        if (text_detail::isWhiteSpace(step.scalar)) {
            if (!inWhiteSpace) result.push_back(' ');
            inWhiteSpace = true;
        } else {
            result.append(text.substr(offset, step.length));
            inWhiteSpace = false;
        }
        offset += step.length;
    }
    return std::string(text_detail::trimmedWhiteSpace(result));
}

bool isClosingMark(char32_t c) {
    switch (c) {
    case U'.': case U'!': case U'?': case U';': case U':': case U',': case U'\'': case U'"':
    case U'\u201C': case U'\u201D': case U'\u2018': case U'\u2019': case U')': case U']': case U'}':
    case U'\u2026': case U'\u3002': case U'\u300D': case U'\u300F': case U'\u3011': case U'\u3009':
    case U'\u300B': case U'\u203A': case U'\u00BB':
        return true;
    default:
        return false;
    }
}

} // namespace

std::string preprocessText(std::string_view input, std::string_view lang) {
    std::u32string scalars = removeEmojis(compatibilityDecomposed(replacingInvalidUTF8(std::string(input))));
    std::transform(scalars.begin(), scalars.end(), scalars.begin(), replacedCharacter);
    std::string text = handleSpecialCharacters(std::move(scalars));
    text = removingSpaceBeforePunctuation(text);
    text = collapsingRepeats(text, '"');
    text = collapsingRepeats(text, '\'');
    text = collapseWhitespace(text);
    if (!text.empty() && !isClosingMark(text_detail::lastScalar(text))) text.push_back('.');

    const std::string code = TTSLanguagePolicy::normalized(replacingInvalidUTF8(std::string(lang)));
    return "<" + code + ">" + text + "</" + code + ">";
}

std::string normalizeTextForTTS(std::string_view text, std::string_view lang) { return preprocessText(text, lang); }

UnicodeProcessor::UnicodeProcessor(std::vector<std::int64_t> indexer) : indexer_(std::move(indexer)) {}

UnicodeProcessor::Encoded UnicodeProcessor::call(const std::vector<std::string>& texts,
                                                 const std::vector<std::string>& languages) const {
    std::vector<std::u32string> processed;
    processed.reserve(texts.size());
    std::vector<std::int64_t> lengths;
    lengths.reserve(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        processed.push_back(decodeUTF8(preprocessText(texts[i], i < languages.size() ? languages[i] : "en")));
        lengths.push_back(static_cast<std::int64_t>(processed.back().size()));
    }
    const std::int64_t padded = lengths.empty() ? 0 : *std::max_element(lengths.begin(), lengths.end());

    Encoded encoded;
    encoded.textIds.reserve(processed.size());
    for (const std::u32string& text : processed) {
        std::vector<std::int64_t> row(static_cast<std::size_t>(padded), 0);
        for (std::size_t k = 0; k < text.size(); ++k) {
            const std::size_t value = text[k];
            row[k] = value < indexer_.size() ? indexer_[value] : -1;
        }
        encoded.textIds.push_back(std::move(row));
    }
    encoded.textMask = lengthToMask(lengths, padded);
    return encoded;
}

} // namespace voxlet
