#pragma once

// What the two member lists of the store layer (a client's operations, a
// state's or an action's fields) are checked against: the members of the
// struct they describe. A list entry names its member as a template
// argument (`static constexpr auto member`), so the checks need only the
// list's type.

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace voxlet::app::detail {

// Stands for an initialiser of any member type; never made.
struct AnyMember { template <class T> operator T() const; };

// How many members the aggregate T has: the most initialisers it takes.
template <class T, std::size_t... Given>
constexpr std::size_t countMembers(std::index_sequence<Given...>) {
    if constexpr (requires { T{(static_cast<void>(Given), AnyMember{})..., AnyMember{}}; }) {
        return countMembers<T>(std::make_index_sequence<sizeof...(Given) + 1>{});
    } else {
        return sizeof...(Given);
    }
}

template <class T>
constexpr std::size_t memberCount() {
    return countMembers<T>(std::make_index_sequence<0>{});
}

template <class A, class B>
constexpr bool sameMember() {
    if constexpr (std::is_same_v<decltype(A::member), decltype(B::member)>) {
        return A::member == B::member;
    } else {
        return false;
    }
}

template <class List, std::size_t... I>
constexpr bool entriesAreDistinct(std::index_sequence<I...>) {
    const auto timesListed = [](auto one) {
        using One = std::tuple_element_t<decltype(one)::value, List>;
        return (std::size_t{0} + ... + (sameMember<One, std::tuple_element_t<I, List>>() ? 1 : 0));
    };
    return ((timesListed(std::integral_constant<std::size_t, I>{}) == 1) && ...);
}

// Whether a list (a std::tuple of entries) names each member of T once and
// leaves none out. T must be an aggregate.
template <class T, class List>
constexpr bool listCoversMembers() {
    constexpr std::size_t listed = std::tuple_size_v<List>;
    return memberCount<T>() == listed && entriesAreDistinct<List>(std::make_index_sequence<listed>{});
}

// Member pointer parts: the struct and the member's type.
template <class M>
struct MemberPointer;
template <class S, class T>
struct MemberPointer<T S::*> {
    using Struct = S;
    using Type = T;
};

} // namespace voxlet::app::detail
