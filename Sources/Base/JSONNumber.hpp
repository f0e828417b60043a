#pragma once

// The text of a JSON number, for the readers on simdjson: simdjson 3.0.1
// misreads some numbers of more than 19 significant digits (its slow path),
// so those are read again from their text, correctly rounded as the
// reference reader's strtod rounds them.

#include <charconv>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string_view>
#include <system_error>

namespace voxlet {

// The digits of a number's text before its exponent; the text may run on
// into blanks and what follows (a raw token).
inline std::size_t jsonNumberDigits(std::string_view token) {
    std::size_t digits = 0;
    for (const char c : token) {
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c != '-' && c != '.') {
            break;
        }
    }
    return digits;
}

// The double a number's text stands for, given a number the parser has
// checked and read as `parsed`: the parser's value when it can be trusted,
// else the text's, correctly rounded; none when that is out of range.
inline std::optional<double> jsonNumberValue(std::string_view token, double parsed) {
    if (jsonNumberDigits(token) <= 19) return parsed;
    double value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error != std::errc() || end == token.data() || !std::isfinite(value)) return std::nullopt;
    return value;
}

} // namespace voxlet
