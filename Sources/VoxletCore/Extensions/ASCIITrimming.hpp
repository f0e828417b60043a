#pragma once

#include <string_view>

namespace voxlet {

// `text` without the ASCII white space (space, tab, line feed, carriage
// return, form feed, vertical tab) at either end; other bytes are kept.
inline std::string_view trimmedASCIIWhitespace(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

} // namespace voxlet
