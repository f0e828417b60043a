#include "Voxlet/Logic/Session/detail/SpeakLanguageDecision.hpp"

#include "VoxletCore/Foundation/TTSLanguagePolicy.hpp"

#include <QLocale>
#include <QString>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace voxlet::app::detail {

namespace {

std::string_view trimmed(std::string_view text) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

std::string cleaned(std::string_view text) {
    std::string out(trimmed(text));
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The first non-empty piece before a "-", or the whole text when there is none.
std::string_view firstPiece(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() && text[start] == '-') ++start;
    if (start == text.size()) return text;
    const std::size_t end = text.find('-', start);
    return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

bool isSupported(std::string_view code) {
    const auto& codes = TTSLanguagePolicy::availableCodes();
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 32> displayNames{{
    {"en", "English"},    {"ko", "Korean"},     {"ja", "Japanese"},  {"ar", "Arabic"},     {"bg", "Bulgarian"},
    {"cs", "Czech"},      {"da", "Danish"},     {"de", "German"},    {"el", "Greek"},      {"es", "Spanish"},
    {"et", "Estonian"},   {"fi", "Finnish"},    {"fr", "French"},    {"hi", "Hindi"},      {"hr", "Croatian"},
    {"hu", "Hungarian"},  {"id", "Indonesian"}, {"it", "Italian"},   {"lt", "Lithuanian"}, {"lv", "Latvian"},
    {"nl", "Dutch"},      {"pl", "Polish"},     {"pt", "Portuguese"}, {"ro", "Romanian"},  {"ru", "Russian"},
    {"sk", "Slovak"},     {"sl", "Slovenian"},  {"sv", "Swedish"},   {"tr", "Turkish"},    {"uk", "Ukrainian"},
    {"vi", "Vietnamese"}, {"na", "Language-agnostic"},
}};

} // namespace

std::string ttsCodeFromDetectedBCP47(std::string_view tag) {
    const std::string clean = cleaned(tag);
    if (clean.empty()) return {};
    const std::string piece(firstPiece(clean));
    if (piece == "na" || !isSupported(piece)) return {};
    return piece;
}

std::string speakLanguageDisplayName(std::string_view codeOrTag) {
    const std::string_view input = trimmed(codeOrTag);
    const std::string code = ttsCodeFromDetectedBCP47(input);
    for (const auto& [known, name] : displayNames) {
        if (!code.empty() && known == code) return std::string(name);
    }
    const std::string piece(firstPiece(input));
    const QLocale locale(QString::fromStdString(piece));
    if (locale.language() != QLocale::C && locale.language() != QLocale::AnyLanguage) {
        return QLocale::languageToString(locale.language()).toStdString();
    }
    return std::string(input);
}

SpeakLanguageDecision resolveSpeakLanguage(const LanguageDetectionResult& detection, std::string_view preference) {
    switch (detection.kind()) {
    case LanguageDetectionResult::Kind::detected: {
        std::string code = ttsCodeFromDetectedBCP47(detection.code());
        if (!code.empty()) return SpeakLanguageDecision::allow(std::move(code));
        return SpeakLanguageDecision::unsupported(speakLanguageDisplayName(detection.code()));
    }
    case LanguageDetectionResult::Kind::predominantlyEnglish: return SpeakLanguageDecision::allow("en");
    case LanguageDetectionResult::Kind::ambiguous: break;
    }
    std::string code = cleaned(preference);
    return SpeakLanguageDecision::allow(isSupported(code) ? std::move(code) : std::string("en"));
}

} // namespace voxlet::app::detail
