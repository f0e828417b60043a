#pragma once

// Library-internal access to the storage of nodes, and the enumeration of
// every node a value holds. Not part of the offered surface.

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "OrgCore/Tree/detail/OrgFields.hpp"
#include "OrgCore/Tree/OrgRecords.hpp"

namespace voxlet::org {

struct OrgNodeAccess {
    static bool isUnique(const OrgNode& node) noexcept { return node.record_ && node.record_.use_count() == 1; }
    static bool isEmpty(const OrgNode& node) noexcept { return !node.record_; }
    static bool sameStorage(const OrgNode& a, const OrgNode& b) noexcept { return a.record_ == b.record_; }
    static void release(OrgNode& node) noexcept { node.record_.reset(); }

    // Calls f with the record as a mutable reference. Only for a node that
    // no one else holds (isUnique), or whose record is being released.
    template <class F>
    static decltype(auto) visitMutable(OrgNode& node, F&& f) {
        switch (node.kind_) {
#define VOXLET_ORG_MUTABLE_CASE(name, Record, string) \
    case OrgNodeKind::name:                           \
        return std::forward<F>(f)(*static_cast<Org##Record*>(node.record_.get()));
            VOXLET_ORG_NODE_KINDS(VOXLET_ORG_MUTABLE_CASE)
#undef VOXLET_ORG_MUTABLE_CASE
        }
        __builtin_unreachable();
    }

    static auto& storage(OrgAffiliated::Value& value) noexcept { return value.storage_; }
};

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {
    using Element = T;
};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
    using Wrapped = T;
};

// Whether a value of type T can hold an OrgNode anywhere inside it.
template <class T>
constexpr bool mayHoldNodes() {
    using U = std::remove_const_t<T>;
    if constexpr (std::is_same_v<U, OrgNode>) {
        return true;
    } else if constexpr (IsVector<U>::value) {
        return mayHoldNodes<typename IsVector<U>::Element>();
    } else if constexpr (IsOptional<U>::value) {
        return mayHoldNodes<typename IsOptional<U>::Wrapped>();
    } else if constexpr (std::is_same_v<U, OrgAffiliated> || std::is_same_v<U, OrgAffiliated::Caption> ||
                         std::is_same_v<U, OrgTable::Flavour>) {
        return true;
    } else if constexpr (HasFields<U>) {
        // A record can hold nodes when one of its fields can.
        return std::apply(
            [](const auto&... fields) {
                return (mayHoldNodes<typename std::decay_t<decltype(fields)>::ValueType>() || ...);
            },
            Fields<U>::list);
    } else {
        return false;
    }
}

// Calls f(node) for every node held anywhere in the value (records held by
// value, affiliated captions and table rows included), in field order. With
// a const value f receives const OrgNode&, else OrgNode&.
template <class T, class F>
void eachNode(T& value, F& f) {
    using U = std::remove_const_t<T>;
    if constexpr (!mayHoldNodes<U>()) {
        return;
    } else if constexpr (std::is_same_v<U, OrgNode>) {
        f(value);
    } else if constexpr (IsVector<U>::value) {
        for (auto& element : value) eachNode(element, f);
    } else if constexpr (IsOptional<U>::value) {
        if (value) eachNode(*value, f);
    } else if constexpr (std::is_same_v<U, OrgAffiliated>) {
        for (auto& entry : value.entries) {
            if constexpr (std::is_const_v<T>) {
                if (const auto* captions = entry.value.captionsValue()) eachNode(*captions, f);
            } else {
                auto& storage = OrgNodeAccess::storage(entry.value);
                if (auto* captions = std::get_if<2>(&storage)) eachNode(*captions, f);
            }
        }
    } else if constexpr (std::is_same_v<U, OrgAffiliated::Caption>) {
        eachNode(value.long_, f);
        eachNode(value.short_, f);
    } else if constexpr (std::is_same_v<U, OrgTable::Flavour>) {
        if (auto* org = std::get_if<OrgTable::OrgFlavour>(&value)) eachNode(org->rows, f);
    } else {
        static_assert(HasFields<U>);
        forEachField<U>([&](const auto& field) { eachNode(value.*(field.member), f); });
    }
}

} // namespace detail
} // namespace voxlet::org
