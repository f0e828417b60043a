/*
 * Turns settings between JSON items, the store's Value and the plain types that callers ask for.
 * An item read from the settings enters through settingsValueOf, and jsonOf takes a Value back to
 * JSON. The lenient converters numberOf, integerOf and booleanOf answer for every Value, with 0 or
 * false where text makes no sense. The converted… functions first refuse what has no sensible
 * reading, then hand the rest to the lenient ones, so both agree on whatever is accepted. Nothing
 * here keeps state, so the calls need no order or lock.
 */
#include "VoxletCore/Platform/detail/SettingsConversions.hpp"

#include "VoxletCore/Extensions/ASCIITrimming.hpp"
#include "VoxletCore/Platform/detail/SettingsJSON.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <type_traits>

using json = nlohmann::json;

namespace voxlet {

namespace {

// Numeric text: optional blanks around an optional sign and a number.
std::string_view numberBody(std::string_view text) {
    text = trimmedASCIIWhitespace(text);
    // std::from_chars takes a leading minus but no plus, so the plus is dropped here: "+5" becomes
    // "5". "+-5" keeps its plus and so fails to parse instead of reading as -5.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    return text;
}

std::optional<double> parseDouble(std::string_view text) {
    text = numberBody(text);
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up, so "12px" is no number, and neither is "1e999", which is out
    // of range. "inf" and "nan" do parse; callers that can't take them check for themselves.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
    const auto body = numberBody(text);
    if (body.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (error == std::errc() && end == body.data() + body.size()) return value;
    return std::nullopt;
}

// Cuts toward zero and clamps at the ends, because casting a double outside the target's range is
// undefined. NaN and the infinities give 0, not a limit.
std::int64_t truncatedInteger(double value) {
    if (!std::isfinite(value)) return 0;
    // As a double this literal rounds up to 2^63, the first value that no longer fits, hence >=
    // and not >.
    if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Text that reads as a number that is finite.
std::optional<double> finiteNumberInText(std::string_view text) {
    const auto number = parseDouble(text);
    if (!number || !std::isfinite(*number)) return std::nullopt;
    return number;
}

} // namespace

namespace settings_detail {

// Keeps one form per number: an unsigned value that fits becomes signed, so 5 compares equal
// whichever way it arrived. Only values above the signed maximum stay unsigned.
SettingsStore::Value canonical(SettingsStore::Value value) {
    if (auto u = std::get_if<std::uint64_t>(&value);
        u && *u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(*u);
    }
    return value;
}

json jsonOf(const SettingsStore::Value& value) {
    return std::visit([](const auto& v) { return json(v); }, value);
}

std::optional<std::string> textOf(const SettingsStore::Value& value) {
    return std::visit(
        [](const auto& v) -> std::optional<std::string> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) return v;
            else if constexpr (std::is_same_v<T, bool>) return std::string(v ? "1" : "0");
            else return fmt::format("{}", v);
        },
        value);
}

double numberOf(const SettingsStore::Value& value) {
    return std::visit(
        [](const auto& v) -> double {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) return parseDouble(v).value_or(0.0);
            else if constexpr (std::is_same_v<T, bool>) return v ? 1.0 : 0.0;
            else return static_cast<double>(v);
        },
        value);
}

std::int64_t integerOf(const SettingsStore::Value& value) {
    return std::visit(
        [](const auto& v) -> std::int64_t {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                // Whole numbers are read exactly first, since a double would turn
                // "9007199254740993" into ...992. The fallback handles "3.9" (3), "1e3" (1000) and
                // digits too long for 64 bits, which clamp.
                if (auto exact = parseInteger(v)) return *exact;
                return truncatedInteger(parseDouble(v).value_or(0.0));
            } else if constexpr (std::is_same_v<T, bool>) {
                return v ? 1 : 0;
            } else if constexpr (std::is_same_v<T, double>) {
                return truncatedInteger(v);
            } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                           ? std::numeric_limits<std::int64_t>::max()
                           : static_cast<std::int64_t>(v);
            } else {
                return v;
            }
        },
        value);
}

bool booleanOf(const SettingsStore::Value& value) {
    return std::visit(
        [](const auto& v) -> bool {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                const auto text = trimmedASCIIWhitespace(v);
                if (equalsIgnoringCase(text, "true") || equalsIgnoringCase(text, "yes")) return true;
                const auto number = parseDouble(text);
                // NaN differs from 0.0 and would otherwise count as true. So " 2 " is true, while
                // "0.0", "nan" and "on" are false.
                return number && !std::isnan(*number) && *number != 0.0;
            } else if constexpr (std::is_same_v<T, double>) {
                return !std::isnan(v) && v != 0.0;
            } else {
                return v != T{};
            }
        },
        value);
}

// Never rounds or clamps: a negative, a fraction, a boolean or any text gives nothing. 4.0 gives
// 4, 4.5 nothing.
std::optional<std::uint64_t> unsignedOf(const SettingsStore::Value& value) {
    if (auto v = std::get_if<std::int64_t>(&value)) {
        if (*v >= 0) return static_cast<std::uint64_t>(*v);
    } else if (auto u = std::get_if<std::uint64_t>(&value)) {
        return *u;
    } else if (auto d = std::get_if<double>(&value)) {
        // The bound is 2^64, which a double holds exactly; the largest unsigned value would round
        // up to it.
        if (std::isfinite(*d) && *d >= 0.0 && std::floor(*d) == *d && *d < 18446744073709551616.0) {
            return static_cast<std::uint64_t>(*d);
        }
    }
    return std::nullopt;
}

std::optional<bool> convertedBoolean(const SettingsStore::Value& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        const auto trimmed = trimmedASCIIWhitespace(*text);
        // "false" and "no" must be listed here because booleanOf answers false for any unknown
        // word; without them "no" would look as unreadable as "maybe".
        const bool word = equalsIgnoringCase(trimmed, "true") || equalsIgnoringCase(trimmed, "yes") ||
                          equalsIgnoringCase(trimmed, "false") || equalsIgnoringCase(trimmed, "no");
        if (!word && !finiteNumberInText(trimmed)) return std::nullopt;
    } else if (const auto* number = std::get_if<double>(&value); number && std::isnan(*number)) {
        return std::nullopt;
    }
    return booleanOf(value);
}

std::optional<double> convertedNumber(const SettingsStore::Value& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return finiteNumberInText(*text);
    return numberOf(value);
}

std::optional<std::int64_t> convertedInteger(const SettingsStore::Value& value) {
    // Only text can be refused. A finite number beyond the range still passes and is clamped by
    // integerOf.
    if (const auto* text = std::get_if<std::string>(&value); text && !finiteNumberInText(*text)) return std::nullopt;
    return integerOf(value);
}

std::string shortenedJSON(const json& item) {
    constexpr std::size_t limit = 200;
    // Invalid UTF-8 is replaced, as the default handler would throw.
    std::string text = item.dump(-1, ' ', false, json::error_handler_t::replace);
    if (text.size() <= limit) return text;
    // Leaves room for the three dots, then steps back off UTF-8 continuation bytes so that no
    // character is split: one filling bytes 196 to 198 moves the cut from 197 to 196.
    std::size_t cut = limit - 3;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    return text + "...";
}

} // namespace settings_detail

std::optional<SettingsStore::Value> detail::settingsValueOf(const json& item) {
    switch (item.type()) {
    case json::value_t::boolean: return SettingsStore::Value(item.get<bool>());
    case json::value_t::number_integer: return SettingsStore::Value(item.get<std::int64_t>());
    case json::value_t::number_unsigned:
        // The JSON parser marks every non-negative integer as unsigned, so without this step a
        // plain 7 from the file would differ in type from a signed 7.
        return settings_detail::canonical(SettingsStore::Value(item.get<std::uint64_t>()));
    case json::value_t::number_float: return SettingsStore::Value(item.get<double>());
    case json::value_t::string: return SettingsStore::Value(item.get<std::string>());
    // Null, arrays and objects have no Value; SettingsStore::scalar reports such an item as
    // unconvertible.
    default: return std::nullopt;
    }
}

} // namespace voxlet
