#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace voxlet::org {

// The eight enumerations of the Org tree. Each case has one raw string, its
// only external form (the JSON tree form writes and reads it).

enum class OrgCheckbox { on, off, trans };
enum class OrgLinkType { regular, angle, plain };
enum class OrgListKind { ordered, unordered, descriptive };
enum class OrgRangeType { timerange, daterange };
enum class OrgRepType { plus, plusPlus, dotPlus, minus, minusMinus };
enum class OrgRepUnit { h, d, w, m, y };
enum class OrgTableRowKind { standard, rule };
enum class OrgTimestampKind { active, inactive, activeRange, inactiveRange, diary };

// name: the enumeration's name, as messages show it; rawValues: the raw
// string of every case, in declaration order.
template <class E>
struct OrgEnumTraits;

template <>
struct OrgEnumTraits<OrgCheckbox> {
    static constexpr std::string_view name = "OrgCheckbox";
    static constexpr std::array<std::string_view, 3> rawValues{"on", "off", "trans"};
};
template <>
struct OrgEnumTraits<OrgLinkType> {
    static constexpr std::string_view name = "OrgLinkType";
    static constexpr std::array<std::string_view, 3> rawValues{"regular", "angle", "plain"};
};
template <>
struct OrgEnumTraits<OrgListKind> {
    static constexpr std::string_view name = "OrgListKind";
    static constexpr std::array<std::string_view, 3> rawValues{"ordered", "unordered", "descriptive"};
};
template <>
struct OrgEnumTraits<OrgRangeType> {
    static constexpr std::string_view name = "OrgRangeType";
    static constexpr std::array<std::string_view, 2> rawValues{"timerange", "daterange"};
};
template <>
struct OrgEnumTraits<OrgRepType> {
    static constexpr std::string_view name = "OrgRepType";
    static constexpr std::array<std::string_view, 5> rawValues{"+", "++", ".+", "-", "--"};
};
template <>
struct OrgEnumTraits<OrgRepUnit> {
    static constexpr std::string_view name = "OrgRepUnit";
    static constexpr std::array<std::string_view, 5> rawValues{"h", "d", "w", "m", "y"};
};
template <>
struct OrgEnumTraits<OrgTableRowKind> {
    static constexpr std::string_view name = "OrgTableRowKind";
    static constexpr std::array<std::string_view, 2> rawValues{"standard", "rule"};
};
template <>
struct OrgEnumTraits<OrgTimestampKind> {
    static constexpr std::string_view name = "OrgTimestampKind";
    static constexpr std::array<std::string_view, 5> rawValues{"active", "inactive", "active-range",
                                                              "inactive-range", "diary"};
};

template <class E>
concept OrgEnumeration = requires { OrgEnumTraits<E>::rawValues; };

// The raw string of a case.
template <OrgEnumeration E>
constexpr std::string_view rawValue(E value) noexcept {
    return OrgEnumTraits<E>::rawValues[static_cast<std::size_t>(value)];
}

// The case whose raw string equals the text exactly (case-sensitive, no
// trimming); absent for any other text.
template <OrgEnumeration E>
constexpr std::optional<E> fromRawValue(std::string_view text) noexcept {
    const auto& raws = OrgEnumTraits<E>::rawValues;
    for (std::size_t i = 0; i < raws.size(); ++i) {
        if (raws[i] == text) return static_cast<E>(i);
    }
    return std::nullopt;
}

// Every case, in declaration order.
template <OrgEnumeration E>
constexpr auto allCases() noexcept {
    constexpr std::size_t count = OrgEnumTraits<E>::rawValues.size();
    std::array<E, count> cases{};
    for (std::size_t i = 0; i < count; ++i) cases[i] = static_cast<E>(i);
    return cases;
}

} // namespace voxlet::org
