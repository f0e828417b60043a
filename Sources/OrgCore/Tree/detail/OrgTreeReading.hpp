#pragma once

// What both readers of the JSON tree form share, the one through OrgJSON and
// the one straight from text: the count of nested nodes (one per thread, so a
// reading that passes from one reader to the other still counts every level)
// and the reading of one field from a node's member map.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "OrgCore/Tree/detail/ASTDecode.hpp"
#include "OrgCore/Tree/OrgError.hpp"
#include "OrgCore/Tree/detail/OrgFields.hpp"
#include "OrgCore/Tree/detail/OrgNodeAccess.hpp"
#include "OrgCore/Tree/OrgRecords.hpp"

namespace voxlet::org::detail {

// The reader recurses once per node level; a tree from outside may be of any
// depth, so the nesting is counted per thread and refused past the limit.
inline thread_local std::size_t readingDepth = 0;

class NestingGuard {
public:
    explicit NestingGuard(std::string_view context) {
        if (readingDepth >= ASTDecode::maxDepth) {
            throw OrgError::malformedTree(std::string(context) + ": nested deeper than " +
                                          std::to_string(ASTDecode::maxDepth) + " nodes");
        }
        ++readingDepth;
    }
    ~NestingGuard() { --readingDepth; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
};

template <class T>
constexpr bool isEnum = std::is_enum_v<T>;

template <class Record, class T>
T readField(const ASTDecode::Map& map, const Field<Record, T>& field, std::string_view context) {
    const std::string_view key = field.key;
    if constexpr (std::is_same_v<T, std::string>) {
        return ASTDecode::string(map, key, context);
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
        return ASTDecode::stringOpt(map, key, context);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return field.rule == FieldRule::count ? ASTDecode::count(map, key, context)
                                              : ASTDecode::int_(map, key, context);
    } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
        return ASTDecode::intOpt(map, key, context);
    } else if constexpr (std::is_same_v<T, bool>) {
        return ASTDecode::bool_(map, key, context);
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        return ASTDecode::stringArray(map, key, context);
    } else if constexpr (std::is_same_v<T, std::optional<std::vector<std::string>>>) {
        return ASTDecode::stringArrayOpt(map, key, context);
    } else if constexpr (std::is_same_v<T, std::vector<OrgNode>>) {
        return ASTDecode::nodeArray(map, key, context);
    } else if constexpr (std::is_same_v<T, std::optional<std::vector<OrgNode>>>) {
        return ASTDecode::nodeArrayOpt(map, key, context);
    } else if constexpr (IsVector<T>::value) {
        return ASTDecode::nestedList<typename IsVector<T>::Element>(map, key, context);
    } else if constexpr (isEnum<T>) {
        return ASTDecode::enumValue<T>(map, key, context);
    } else if constexpr (std::is_same_v<T, std::optional<OrgAffiliated>>) {
        return ASTDecode::affiliatedOpt(map, key, context);
    } else if constexpr (IsOptional<T>::value) {
        using Wrapped = typename IsOptional<T>::Wrapped;
        if constexpr (isEnum<Wrapped>) {
            return ASTDecode::enumValueOpt<Wrapped>(map, key, context);
        } else {
            // A timestamp, date or repeater object, or null.
            const OrgJSON* value = ASTDecode::optionalValue(map, key);
            if (value == nullptr) return std::nullopt;
            return Wrapped::fromJSON(*value);
        }
    } else {
        static_assert(std::is_same_v<T, OrgTable::Flavour>);
        // The flavour is told by which of "children" and "value" is present,
        // a key holding null counting as present.
        const bool hasChildren = map.contains("children");
        const bool hasValue = map.contains("value");
        if (hasChildren && hasValue) {
            throw OrgError::malformedTree("table: carries both children and value; the schema's oneOf permits exactly one");
        }
        if (!hasChildren && !hasValue) throw OrgError::malformedTree("table: has neither children nor value");
        if (hasChildren) return OrgTable::OrgFlavour{ASTDecode::nestedList<OrgTableRow>(map, "children", context)};
        return OrgTable::TableElFlavour{ASTDecode::string(map, "value", context)};
    }
}

} // namespace voxlet::org::detail
