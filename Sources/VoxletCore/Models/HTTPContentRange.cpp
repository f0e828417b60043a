/*
 * Parses the value of a partial answer's range header strictly: anything unexpected gives none,
 * never a partly filled range. The text is split at its one slash and one dash, and each number
 * goes through the same digit check.
 */
#include "VoxletCore/Models/HTTPContentRange.hpp"

#include <charconv>
#include <limits>

namespace voxlet {

std::optional<std::int64_t> HTTPContentRange::decimal(std::string_view text) {
    // from_chars alone would accept a leading minus sign and stop quietly at trailing text.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value above the 64-bit limit, such as 9223372036854775808, fails here.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<HTTPContentRange::ByteRange> HTTPContentRange::parse(std::string_view value) {
    constexpr std::string_view prefix = "bytes ";
    if (value.size() < prefix.size()) {
        return std::nullopt;
    }
    // The unit matches in any ASCII letter case, so "Bytes 0-9/10" passes.
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = value[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != prefix[i]) {
            return std::nullopt;
        }
    }
    const std::string_view rest = value.substr(prefix.size());

    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos || rest.find('/', slash + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view range = rest.substr(0, slash);
    const std::string_view totalText = rest.substr(slash + 1);

    const std::size_t dash = range.find('-');
    if (dash == std::string_view::npos || range.find('-', dash + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    const auto start = decimal(range.substr(0, dash));
    const auto end = decimal(range.substr(dash + 1));
    // Refusing the largest value lets a caller compute end + 1 without overflow.
    if (!start || !end || *end < *start || *end == std::numeric_limits<std::int64_t>::max()) {
        return std::nullopt;
    }

    ByteRange result{*start, *end, std::nullopt};
    if (totalText == "*") {
        return result;
    }
    const auto total = decimal(totalText);
    // The end is inclusive: 100-199 needs a total of at least 200.
    if (!total || *total <= *end) {
        return std::nullopt;
    }
    result.total = *total;
    return result;
}

} // namespace voxlet
