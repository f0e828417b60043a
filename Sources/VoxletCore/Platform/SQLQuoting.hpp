#pragma once

#include <string>
#include <string_view>

namespace voxlet {

// The text between two quote characters, inner ones doubled: an SQL
// identifier or an FTS5 string with '"', an SQL text literal with '\''.
inline std::string enclosedInQuotes(std::string_view text, char quote) {
    std::string out;
    out.reserve(text.size() + 2);
    out += quote;
    for (char c : text) {
        out += c;
        if (c == quote) out += quote;
    }
    out += quote;
    return out;
}

inline std::string quoteIdentifier(std::string_view identifier) { return enclosedInQuotes(identifier, '"'); }

} // namespace voxlet
