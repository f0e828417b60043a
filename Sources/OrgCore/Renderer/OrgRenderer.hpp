#pragma once

// The Org renderer: the JSON form of an Org tree back to Org text.

#include "OrgCore/Tree/OrgJSON.hpp"
#include "OrgCore/Tree/detail/OrgStrings.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace voxlet::org {

// The Org text of a tree whose root is a "document" node. Throws
// OrgError::malformedTree at the first fault met in reading order; no
// partial text is ever returned.
std::string renderOrg(const OrgJSON& tree);

// A namespace of pure functions: no state is kept between calls. Every
// failure is OrgError::malformedTree whose message opens with the node's
// kind (or a fixed context) and ": ".
//
// A tree from outside may be hostile, so the render is bounded: a node
// nested deeper than maxNesting fails before it is entered, and the text
// never grows past maxOutputBytes.
class OrgRenderer {
public:
    OrgRenderer() = delete;

    static constexpr std::size_t maxNesting = 512;
    static constexpr std::size_t maxOutputBytes = detail::maxTextBytes;

    // Whole trees and the per-kind entries. Each renders into a buffer of its
    // own and returns it whole or throws.
    static std::string renderDocument(const OrgJSON& root);
    static std::string renderElement(const OrgJSON& node);
    static std::string renderObjects(const OrgJSON::Array& objects);
    static std::string renderObject(const OrgJSON& node);

    static std::string renderHeadline(const OrgJSON& node);
    // kind is "quote" or "center"; the prefix goes before the two delimiter
    // lines only.
    static std::string renderGreaterBlock(const OrgJSON& node, std::string_view kind, std::string_view linePrefix);
    // type is the node's "src-block", "example-block", "export-block" or
    // "comment-block".
    static std::string renderLiteralBlock(const OrgJSON& node, std::string_view type, std::string_view linePrefix);
    // A comma in front of every line that the parser would otherwise read
    // as the block's end, a headline, or an escaped line (losing a comma).
    // blockType is the type without "-block". Never fails.
    static std::string escapedBlockValue(std::string_view value, std::string_view blockType);
    static std::string renderAffiliated(const OrgJSON& node, std::string_view context);
    static std::string renderPlanning(const OrgJSON& node);
    static std::string renderClock(const OrgJSON& node);
    // " " before one hour digit ("1:05" to " 1:05"); anything else unchanged.
    static std::string formattedClockDuration(std::string_view duration);

    static std::string renderLink(const OrgJSON& node);
    static std::string renderFootnoteReference(const OrgJSON& node);
    static std::string renderScriptBody(const OrgJSON& node, std::string_view context);
    static std::string renderTimestamp(const OrgJSON& node);
    static std::string renderDate(const OrgJSON& date);
    static std::optional<std::string> renderTimeOrNil(const OrgJSON& date);
    static std::string renderRepeaterAndDelay(const OrgJSON& timestamp);

    static std::string renderList(const OrgJSON& node, std::string_view itemIndent);
    static std::string renderItem(const OrgJSON& node, std::string_view indent);
    static std::string renderTable(const OrgJSON& node);
    static std::string renderTblfm(const OrgJSON& node, std::string_view context);

    // The typed readers through which every member is read. Each message
    // opens with the context; none trims, converts or coerces.
    static const std::string& nodeType(const OrgJSON& node);
    static const OrgJSON::Object& fields(const OrgJSON& node, std::string_view context);
    static const OrgJSON::Array& array(const OrgJSON& node, std::string_view context, std::string_view key);
    static const std::string& string(const OrgJSON& node, std::string_view context, std::string_view key);
    static std::int64_t int_(const OrgJSON& node, std::string_view context, std::string_view key);
    static bool bool_(const OrgJSON& node, std::string_view context, std::string_view key);
    // Null gives nullptr / nullopt; an absent member fails.
    static const std::string* stringOrNull(const OrgJSON& node, std::string_view context, std::string_view key);
    static std::optional<std::int64_t> intOrNull(const OrgJSON& node, std::string_view context, std::string_view key);
    static const OrgJSON::Array* secondaryOrNull(const OrgJSON& node, std::string_view context, std::string_view key);
    // An int that is zero or more (postBlank, preBlank, trueLevel).
    static std::int64_t count(const OrgJSON& node, std::string_view context, std::string_view key);
};

} // namespace voxlet::org
