#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrgCore/Tree/OrgEnums.hpp"
#include "OrgCore/Tree/OrgJSON.hpp"
#include "OrgCore/Tree/OrgRecords.hpp"

namespace voxlet::org {

// The stateless reading steps shared by every reader of the JSON tree form.
// map is the member map of a node object, key a JSON key, context the
// reader's context name ("headline", "date", "affiliated entry", ...), which
// leads every message. Every failure throws OrgError::malformedTree.
//
// A required field fails when its key is missing ("<context>: missing required
// field \"<key>\"") and when its value, null included, is not of the accepted
// form ("<context>.<key>: expected <form>, got <value>"). An optional field is
// absent when the key is missing or holds null.
struct ASTDecode {
    using Map = OrgJSON::Object;

    // Node objects nested deeper than this are refused instead of recursed.
    static constexpr std::size_t maxDepth = 1000;
    // Counts (blank lines, headline levels) outside 0...maxCount are refused.
    // The parser's own counts have no smaller cap (a paragraph may be
    // followed by any number of blank lines, a headline may have any number
    // of stars), so the bound is what 32 bits hold, and every tree the parser
    // makes reads back.
    static constexpr std::int64_t maxCount = 4294967295;

    static const Map& object(const OrgJSON& value, std::string_view context);
    static void expectType(const Map& map, std::string_view kind);
    static const OrgJSON& require(const Map& map, std::string_view key, std::string_view context);

    static std::string string(const Map& map, std::string_view key, std::string_view context);
    static std::optional<std::string> stringOpt(const Map& map, std::string_view key, std::string_view context);
    static std::int64_t int_(const Map& map, std::string_view key, std::string_view context);
    static std::optional<std::int64_t> intOpt(const Map& map, std::string_view key, std::string_view context);
    // A required integer from 0 to maxCount.
    static std::int64_t count(const Map& map, std::string_view key, std::string_view context);
    static bool bool_(const Map& map, std::string_view key, std::string_view context);
    static std::vector<std::string> stringArray(const Map& map, std::string_view key, std::string_view context);
    static std::optional<std::vector<std::string>> stringArrayOpt(const Map& map, std::string_view key,
                                                                  std::string_view context);
    static std::vector<OrgNode> nodeArray(const Map& map, std::string_view key, std::string_view context);
    static std::optional<std::vector<OrgNode>> nodeArrayOpt(const Map& map, std::string_view key,
                                                            std::string_view context);

    // An array of complete node objects of one kind, each read by Record's
    // reader ("item" for a list's children, "table-row" for a table's).
    template <OrgNodeRecord Record>
    static std::vector<Record> nestedList(const Map& map, std::string_view key, std::string_view context) {
        const auto& elements = nestedListElements(map, key, context);
        std::vector<Record> records;
        records.reserve(elements.size());
        for (const auto& element : elements) records.push_back(Record::fromJSON(element));
        return records;
    }

    template <OrgEnumeration E>
    static E enumValue(const Map& map, std::string_view key, std::string_view context) {
        const OrgJSON& value = require(map, key, context);
        return enumFrom<E>(value, key, context);
    }

    template <OrgEnumeration E>
    static std::optional<E> enumValueOpt(const Map& map, std::string_view key, std::string_view context) {
        const OrgJSON* value = optionalValue(map, key);
        if (value == nullptr) return std::nullopt;
        return enumFrom<E>(*value, key, context);
    }

    static std::optional<OrgAffiliated> affiliatedOpt(const Map& map, std::string_view key,
                                                      std::string_view context);

    // The message parts, for readers with rules of their own.
    [[noreturn]] static void wrongForm(std::string_view context, std::string_view key, std::string_view expected,
                                       const OrgJSON& value);
    // The value under the key, or null when the key is missing or holds null.
    static const OrgJSON* optionalValue(const Map& map, std::string_view key) noexcept;
    // The debug text of a value as messages show it (cut when very long).
    static std::string shown(const OrgJSON& value);

private:
    static const OrgJSON::Array& nestedListElements(const Map& map, std::string_view key, std::string_view context);

    template <OrgEnumeration E>
    static E enumFrom(const OrgJSON& value, std::string_view key, std::string_view context) {
        if (const auto* text = value.stringValue()) {
            if (auto parsed = fromRawValue<E>(*text)) return *parsed;
        }
        wrongForm(context, key, "one of " + std::string(OrgEnumTraits<E>::name), value);
    }
};

} // namespace voxlet::org
