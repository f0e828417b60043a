#pragma once

// <cstddef> first: Qt's meta-object compiler reads this header for the
// program's Q_OBJECT classes, and cannot read <concepts> before a header
// that brings in the library's configuration.
#include <cstddef>

#include <chrono>
#include <concepts>
#include <map>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "Voxlet/Logic/Composable/detail/MemberList.hpp"

namespace voxlet::app {

// Text dumps of states and actions, one value or field per line, so that a
// failing test can show a line-by-line difference.
//
// Standard values (numbers, Booleans, text, optionals, variants, sequences,
// maps, pairs, durations, smart pointers), empty structs (an action case
// without payload) and the core's text-valued enums (`rawValue()`) print by
// themselves. A struct with fields lists them once, in order:
//
//     struct State {
//         int count = 0;
//         bool isTimerOn = false;
//         bool operator==(const State&) const = default;
//         static constexpr auto fields() {
//             return std::make_tuple(field<&State::count>("count"), field<&State::isTimerOn>("isTimerOn"));
//         }
//     };
//
// and the list must name every member once (checked when the struct is
// first described). A struct that cannot hold the list (another library's)
// has it in `describedFields(std::type_identity<T>)` beside it, found by
// argument-dependent lookup. A field may be printed through a function of
// its value: `field<&State::since>("since").printedAs(describeDate)`.
// A type may instead give its whole text, `std::string describeValue(const T&)`,
// or write its fields itself, `void describeFields(FieldWriter&, const T&)`.
//
// A feature's state and action cases declare their equality and their dump
// with VOXLET_VALUE and define both in the feature's .cpp, from the same
// field list, with VOXLET_VALUE_DEFINITION: a unit that only passes the value
// on then instantiates none of its members' comparisons and dumps.
//
//     struct State {
//         int count = 0;
//         VOXLET_VALUE(State);
//         static constexpr auto fields() { return std::make_tuple(field<&State::count>("count")); }
//     };
//     VOXLET_VALUE_DEFINITION(CounterFeature::State)     // in the .cpp, inside namespace voxlet::app
class FieldWriter;

// One entry of a field list: the member and the name it prints under.
template <auto Member, class Printer = std::nullptr_t>
struct Field {
    static constexpr auto member = Member;
    std::string_view name;
    Printer printer{};

    template <class P>
    constexpr Field<Member, P> printedAs(P print) const {
        return Field<Member, P>{name, print};
    }

    template <class T>
    decltype(auto) printed(const T& value) const {
        if constexpr (std::is_same_v<Printer, std::nullptr_t>) {
            return (value.*Member);
        } else {
            return printer(value.*Member);
        }
    }
};

template <auto Member>
constexpr Field<Member> field(std::string_view name) {
    return Field<Member>{name};
}

namespace detail {

std::string cleanTypeName(std::string_view prettyFunction);
std::string quoted(std::string_view text);
// Indents every line but the first by two spaces.
std::string indentTail(std::string_view text);
std::string joinBlock(std::string_view open, const std::vector<std::string>& items, std::string_view close);

template <class T>
std::string rawTypeName() {
    return cleanTypeName(__PRETTY_FUNCTION__);
}

template <class T>
concept HasDescribeFields = requires(FieldWriter& out, const T& value) { describeFields(out, value); };
template <class T>
concept HasDescribeValue = requires(const T& value) {
    { describeValue(value) } -> std::convertible_to<std::string>;
};
template <class T>
concept HasRawValue = requires(const T& value) {
    { value.rawValue() } -> std::convertible_to<std::string_view>;
};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVariant : std::false_type {};
template <class... T>
struct IsVariant<std::variant<T...>> : std::true_type {};
template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};
template <class T>
struct IsDuration : std::false_type {};
template <class R, class P>
struct IsDuration<std::chrono::duration<R, P>> : std::true_type {};
template <class T>
struct IsSmartPointer : std::false_type {};
template <class T>
struct IsSmartPointer<std::shared_ptr<T>> : std::true_type {};
template <class T, class D>
struct IsSmartPointer<std::unique_ptr<T, D>> : std::true_type {};

template <class T>
inline constexpr bool alwaysFalse = false;

template <class T>
concept HasFieldList = requires { T::fields(); } || requires { describedFields(std::type_identity<T>{}); };

template <class T>
constexpr auto fieldListOf() {
    if constexpr (requires { T::fields(); }) {
        return T::fields();
    } else {
        return describedFields(std::type_identity<T>{});
    }
}

} // namespace detail

// The type's name as written, without the project's namespaces
// ("CounterFeature::Tick").
template <class T>
std::string typeName() {
    return detail::rawTypeName<T>();
}

template <class T>
std::string describe(const T& value);

// Collects a struct's fields for describe().
class FieldWriter {
public:
    template <class V>
    FieldWriter& field(std::string_view name, const V& value) {
        return described(name, describe(value));
    }
    // A field whose value is already described.
    FieldWriter& described(std::string_view name, const std::string& text) {
        items_.push_back(std::string(name) + ": " + text);
        return *this;
    }

    const std::vector<std::string>& items() const noexcept { return items_; }

private:
    std::vector<std::string> items_;
};

// A struct's dump from its field list: what describe() prints for it, and
// what VOXLET_VALUE_DEFINITION's describeValue answers.
template <class V>
std::string describeFieldList(const V& value) {
    constexpr auto list = detail::fieldListOf<V>();
    static_assert(detail::listCoversMembers<V, std::remove_const_t<decltype(list)>>(),
                  "the field list and the struct disagree: name every member once");
    FieldWriter out;
    std::apply([&](const auto&... fields) { (out.field(fields.name, fields.printed(value)), ...); }, list);
    return detail::joinBlock(typeName<V>() + "(", out.items(), ")");
}

template <class T>
std::string describe(const T& value) {
    using V = std::remove_cvref_t<T>;
    if constexpr (detail::HasDescribeValue<V>) {
        return describeValue(value);
    } else if constexpr (detail::HasFieldList<V>) {
        return describeFieldList(value);
    } else if constexpr (detail::HasDescribeFields<V>) {
        FieldWriter out;
        describeFields(out, value);
        return detail::joinBlock(typeName<V>() + "(", out.items(), ")");
    } else if constexpr (std::is_same_v<V, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_same_v<V, char>) {
        return detail::quoted(std::string_view(&value, 1));
    } else if constexpr (std::is_integral_v<V>) {
        return fmt::format("{}", value);
    } else if constexpr (std::is_floating_point_v<V>) {
        return fmt::format("{}", value);
    } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
        return detail::quoted(std::string_view(value));
    } else if constexpr (std::is_enum_v<V>) {
        return typeName<V>() + "(" +
               fmt::format("{}", static_cast<long long>(static_cast<std::underlying_type_t<V>>(value))) + ")";
    } else if constexpr (detail::HasRawValue<V>) {
        return typeName<V>() + "." + std::string(std::string_view(value.rawValue()));
    } else if constexpr (std::is_same_v<V, std::monostate> || std::is_same_v<V, std::nullopt_t>) {
        return "none";
    } else if constexpr (detail::IsOptional<V>::value) {
        return value ? describe(*value) : std::string("none");
    } else if constexpr (detail::IsVariant<V>::value) {
        return std::visit([](const auto& alternative) { return describe(alternative); }, value);
    } else if constexpr (detail::IsPair<V>::value) {
        return describe(value.first) + ": " + describe(value.second);
    } else if constexpr (detail::IsDuration<V>::value) {
        return fmt::format("{}s", std::chrono::duration<double>(value).count());
    } else if constexpr (detail::IsSmartPointer<V>::value) {
        return value ? describe(*value) : std::string("null");
    } else if constexpr (std::ranges::range<const V>) {
        std::vector<std::string> items;
        for (const auto& item : value) {
            items.push_back(describe(item));
        }
        return detail::joinBlock("[", items, "]");
    } else if constexpr (std::is_empty_v<V>) {
        return typeName<V>() + "()";
    } else {
        static_assert(detail::alwaysFalse<V>,
                      "give this type a describeFields(FieldWriter&, const T&) (or describeValue) next to it");
        return {};
    }
}

} // namespace voxlet::app

// Declares, inside the struct `Type`, its == and its dump (see above).
#define VOXLET_VALUE(Type)                                                                                     \
    bool operator==(const Type&) const;                                                                        \
    friend std::string describeValue(const Type&)

// Defines them, member by member from the field list, in the feature's .cpp
// (inside namespace voxlet::app; `Type` qualified: `CounterFeature::State`).
#define VOXLET_VALUE_DEFINITION(Type)                                                                          \
    bool Type::operator==(const Type&) const = default;                                                        \
    std::string describeValue(const Type& value) { return describeFieldList(value); }
