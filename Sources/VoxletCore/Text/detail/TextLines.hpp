#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Small line and ASCII helpers of the text-preparation code.
namespace voxlet::text_detail {

// The text split at every "\n" (an empty text gives one empty line).
inline std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

inline std::vector<std::string_view> splitOn(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + separator.size();
    }
}

template <typename Pieces>
std::string joined(const Pieces& pieces, std::string_view separator) {
    std::string result;
    bool first = true;
    for (const auto& piece : pieces) {
        if (!first) result.append(separator);
        first = false;
        result.append(piece);
    }
    return result;
}

// ASCII case mapping: every marker and keyword compared this way is ASCII.
inline std::string asciiUpper(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return result;
}
inline std::string asciiLower(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}
inline bool startsWithNoCase(std::string_view text, std::string_view upperPrefix) {
    if (text.size() < upperPrefix.size()) return false;
    for (std::size_t i = 0; i < upperPrefix.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upperPrefix[i]) return false;
    }
    return true;
}
inline bool equalsNoCase(std::string_view text, std::string_view upper) {
    return text.size() == upper.size() && startsWithNoCase(text, upper);
}
inline bool isASCIILetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isASCIIDigit(char32_t c) { return c >= '0' && c <= '9'; }

// Punctuation that closes a sentence for the renderers: . ! ? : ; ,
inline bool isSentenceEnd(char32_t c) {
    return c == '.' || c == '!' || c == '?' || c == ':' || c == ';' || c == ',';
}

} // namespace voxlet::text_detail
