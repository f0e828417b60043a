/*
 * Gives the node kinds their data as plain structs, two of them by way of included headers, and
 * completes OrgNode::visit, which picks the struct by a node's kind. A record enters a tree by
 * being wrapped in an OrgNode; after that it is read through getIf or visit, and a change means
 * editing a copy and wrapping that. Child nodes share storage when copied, but lists, property
 * drawers, tables and table rows hold their parts as records, so copying one of those copies the
 * parts as well. Such a part is defined before the record that holds it, which fixes some of the
 * order below.
 */
#pragma once

// The records of the 55 node kinds. Every record is a plain value: its fields
// are public and assignable; `span` is always the last field and starts
// absent. Records are aggregates, so they are built with their fields in
// declaration order, or with designated initialisers:
//   OrgHeadline{.level = 1, .trueLevel = 1, .title = {OrgText{"Tasks"}}}
// Two records are equal when every field is (strings by canonical
// equivalence); span and affiliated keywords take part.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "OrgCore/Tree/OrgAffiliated.hpp"
#include "OrgCore/Tree/OrgDocument.hpp"
#include "OrgCore/Tree/OrgEnums.hpp"
#include "OrgCore/Tree/OrgNode.hpp"
#include "OrgCore/Tree/OrgSpan.hpp"
#include "OrgCore/Tree/OrgTimestamp.hpp"

namespace voxlet::org {

// The reading and writing of the JSON tree form, and equality, for one record.
#define VOXLET_ORG_RECORD_OPERATIONS(Record)    \
    OrgJSON toJSON() const;                     \
    static Record fromJSON(const OrgJSON& json); \
    friend bool operator==(const Record& a, const Record& b);

using OrgNodes = std::vector<OrgNode>;

struct OrgBabelCall {
    std::string value{};
    std::int64_t postBlank = 0;
    std::optional<OrgAffiliated> affiliated{};
    std::optional<OrgSpan> span{};
    // The macro declares only member, static and friend functions, so the struct stays an
    // aggregate; a constructor or a private field would take brace initialisation away. It brings
    // its own semicolons.
    VOXLET_ORG_RECORD_OPERATIONS(OrgBabelCall)
};

struct OrgBold {
    // Copying the record copies one reference per child: with three children, three references,
    // however much lies below them.
    OrgNodes children{};
    std::int64_t postBlank = 0;
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgBold)
};

struct OrgCenterBlock {
    OrgNodes children{};
    std::int64_t postBlank = 0;
    std::optional<OrgAffiliated> affiliated{};
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgCenterBlock)
};

struct OrgCitation {
    std::optional<std::string> style{};
    // An absent prefix and a present one without nodes are different states, so test the optional
    // before reading the nodes. The children below are nodes of any kind; the type does not
    // restrict them as OrgList does.
    std::optional<OrgNodes> prefix{};
    std::optional<OrgNodes> suffix{};
    OrgNodes children{};
    std::int64_t postBlank = 0;
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgCitation)
};

struct OrgCitationReference {
    std::string key{};
    std::optional<OrgNodes> prefix{};
    std::optional<OrgNodes> suffix{};
    std::int64_t postBlank = 0;
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgCitationReference)
};

struct OrgClock {
    // The timestamp is a record inside this one and not a node, so copying the clock copies it,
    // and OrgTimestamp must be complete here.
    std::optional<OrgTimestamp> value{};
    std::optional<std::string> duration{};
    std::int64_t postBlank = 0;
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgClock)
};

// In positional form, OrgCode{"x", 2} sets value and postBlank and leaves span absent; plainText
// then gives x followed by two spaces.
struct OrgCode {
    std::string value{};
    std::int64_t postBlank = 0;
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgCode)
};

struct OrgComment {
    std::string value{};
    std::int64_t postBlank = 0;
    std::optional<OrgAffiliated> affiliated{};
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgComment)
};

struct OrgCommentBlock {
    std::string value{};
    std::int64_t postBlank = 0;
    std::optional<OrgAffiliated> affiliated{};
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgCommentBlock)
};

struct OrgDiarySexp {
    std::string value{};
    std::int64_t postBlank = 0;
    std::optional<OrgAffiliated> affiliated{};
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgDiarySexp)
};

// OrgDocument, the record of the `document` kind, is in OrgDocument.hpp.

struct OrgDrawer {
    std::string name{};
    OrgNodes children{};
    std::int64_t postBlank = 0;
    std::optional<OrgAffiliated> affiliated{};
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgDrawer)
};

struct OrgDynamicBlock {
    std::string blockName{};
    std::optional<std::string> arguments{};
    OrgNodes children{};
    std::int64_t postBlank = 0;
    std::optional<OrgAffiliated> affiliated{};
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgDynamicBlock)
};

struct OrgEntity {
    std::string name{};
    bool useBrackets = false;
    std::int64_t postBlank = 0;
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgEntity)
};

struct OrgExampleBlock {
    std::optional<std::string> switches{};
    std::string value{};
    std::int64_t postBlank = 0;
    std::optional<OrgAffiliated> affiliated{};
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgExampleBlock)
};

struct OrgExportBlock {
    // Optional and spelt backend here, but a plain string spelt backEnd in OrgExportSnippet, so
    // generic code cannot use one field name for both.
    std::optional<std::string> backend{};
    std::string value{};
    std::int64_t postBlank = 0;
    std::optional<OrgAffiliated> affiliated{};
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgExportBlock)
};

struct OrgExportSnippet {
    std::string backEnd{};
    std::string value{};
    std::int64_t postBlank = 0;
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgExportSnippet)
};

struct OrgFixedWidth {
    std::string value{};
    std::int64_t postBlank = 0;
    std::optional<OrgAffiliated> affiliated{};
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgFixedWidth)
};

struct OrgFootnoteDefinition {
    std::string label{};
    std::int64_t preBlank = 0;
    OrgNodes children{};
    std::int64_t postBlank = 0;
    std::optional<OrgAffiliated> affiliated{};
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgFootnoteDefinition)
};

// In Org text, [fn:1] has only a label, [fn::note] only a body and [fn:1:note] both, hence the two
// optionals. Nothing here derives inline_ from children, so whoever builds or edits the record
// must keep them in agreement.
struct OrgFootnoteReference {
    std::optional<std::string> label{};
    bool inline_ = false;  // `inline` is a C++ keyword; the JSON key is "inline"
    std::optional<OrgNodes> children{};
    std::int64_t postBlank = 0;
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgFootnoteReference)
};

struct OrgHeadline {
    std::int64_t level = 0;
    std::int64_t trueLevel = 0;
    std::optional<std::string> todo{};
    std::optional<std::string> priority{};
    bool commented = false;
    std::vector<std::string> tags{};
    OrgNodes title{};
    std::int64_t preBlank = 0;
    OrgNodes children{};
    std::int64_t postBlank = 0;
    std::optional<OrgAffiliated> affiliated{};
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgHeadline)
};

struct OrgHorizontalRule {
    std::int64_t postBlank = 0;
    std::optional<OrgAffiliated> affiliated{};
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgHorizontalRule)
};

struct OrgInlineBabelCall {
    std::string value{};
    std::int64_t postBlank = 0;
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgInlineBabelCall)
};

struct OrgInlineSrcBlock {
    std::string language{};
    std::optional<std::string> parameters{};
    std::string value{};
    std::int64_t postBlank = 0;
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgInlineSrcBlock)
};

struct OrgItalic {
    OrgNodes children{};
    std::int64_t postBlank = 0;
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgItalic)
};

// OrgList holds this record by value, yet it is also a kind, so an item can be wrapped as a node.
// A nested list lies in children as a node, so the chain of plain structs ends at each item and
// OrgNode's level-by-level release takes over below it.
struct OrgItem {
    std::string bullet{};
    std::optional<OrgCheckbox> checkbox{};
    std::optional<std::int64_t> counter{};
    std::optional<OrgNodes> tag{};
    std::int64_t preBlank = 0;
    OrgNodes children{};
    std::int64_t postBlank = 0;
    std::optional<OrgAffiliated> affiliated{};
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgItem)
};

struct OrgKeyword {
    std::string key{};
    std::string value{};
    std::int64_t postBlank = 0;
    std::optional<OrgAffiliated> affiliated{};
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgKeyword)
};

struct OrgLatexEnvironment {
    std::string value{};
    std::int64_t postBlank = 0;
    std::optional<OrgAffiliated> affiliated{};
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgLatexEnvironment)
};

struct OrgLatexFragment {
    std::string value{};
    std::int64_t postBlank = 0;
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgLatexFragment)
};

struct OrgLineBreak {
    std::int64_t postBlank = 0;
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgLineBreak)
};

struct OrgLink {
    OrgLinkType linkType = OrgLinkType::regular;
    std::string pathType{};
    std::string path{};
    // In Org text, [[a]] has no description and [[a][b]] has one; an empty vector would be a third
    // state, a description without nodes.
    std::optional<OrgNodes> description{};
    std::int64_t postBlank = 0;
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgLink)
};

struct OrgList {
    OrgListKind kind = OrgListKind::ordered;
    // The type lets only items in. Copying a list of 100 items copies 100 item records with their
    // strings, while the nodes inside the items stay shared.
    std::vector<OrgItem> children{};
    std::int64_t postBlank = 0;
    std::optional<OrgAffiliated> affiliated{};
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgList)
};

struct OrgMacro {
    std::string value{};
    std::int64_t postBlank = 0;
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgMacro)
};

struct OrgNodeProperty {
    std::string key{};
    // A key without a value is absent here, which differs from an empty string; the plain value of
    // OrgKeyword cannot make that distinction.
    std::optional<std::string> value{};
    std::int64_t postBlank = 0;
    std::optional<OrgAffiliated> affiliated{};
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgNodeProperty)
};

struct OrgParagraph {
    OrgNodes children{};
    std::int64_t postBlank = 0;
    std::optional<OrgAffiliated> affiliated{};
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgParagraph)
};

struct OrgPlanning {
    std::optional<OrgTimestamp> scheduled{};
    std::optional<OrgTimestamp> deadline{};
    std::optional<OrgTimestamp> closed{};
    std::int64_t postBlank = 0;
    std::optional<OrgAffiliated> affiliated{};
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgPlanning)
};

struct OrgPropertyDrawer {
    // A vector and not a map: the order is kept and a key may occur twice, so a lookup must decide
    // which match wins.
    std::vector<OrgNodeProperty> children{};
    std::int64_t postBlank = 0;
    std::optional<OrgAffiliated> affiliated{};
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgPropertyDrawer)
};

struct OrgQuoteBlock {
    OrgNodes children{};
    std::int64_t postBlank = 0;
    std::optional<OrgAffiliated> affiliated{};
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgQuoteBlock)
};

struct OrgRadioTarget {
    OrgNodes children{};
    std::int64_t postBlank = 0;
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgRadioTarget)
};

struct OrgSection {
    OrgNodes children{};
    std::int64_t postBlank = 0;
    std::optional<OrgAffiliated> affiliated{};
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgSection)
};

struct OrgSpecialBlock {
    std::string blockType{};
    std::optional<std::string> parameters{};
    OrgNodes children{};
    std::int64_t postBlank = 0;
    std::optional<OrgAffiliated> affiliated{};
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgSpecialBlock)
};

// The language may be absent here but is a plain string in OrgInlineSrcBlock, and the field called
// params here is called parameters there.
struct OrgSrcBlock {
    std::optional<std::string> language{};
    std::optional<std::string> switches{};
    std::optional<std::string> params{};
    std::string value{};
    std::int64_t postBlank = 0;
    std::optional<OrgAffiliated> affiliated{};
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgSrcBlock)
};

// An object kind that nevertheless carries affiliated keywords.
struct OrgStatisticsCookie {
    std::string value{};
    std::int64_t postBlank = 0;
    std::optional<OrgAffiliated> affiliated{};
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgStatisticsCookie)
};

struct OrgStrikethrough {
    OrgNodes children{};
    std::int64_t postBlank = 0;
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgStrikethrough)
};

struct OrgSubscript {
    bool useBrackets = false;
    OrgNodes children{};
    std::int64_t postBlank = 0;
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgSubscript)
};

struct OrgSuperscript {
    bool useBrackets = false;
    OrgNodes children{};
    std::int64_t postBlank = 0;
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgSuperscript)
};

struct OrgTableCell {
    OrgNodes children{};
    std::int64_t postBlank = 0;
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgTableCell)
};

struct OrgTableRow {
    OrgTableRowKind kind = OrgTableRowKind::standard;
    // Nothing ties the number of cells to the row's kind or to the other rows, so code that works
    // by column must check the length of each row.
    std::vector<OrgTableCell> children{};
    std::int64_t postBlank = 0;
    std::optional<OrgAffiliated> affiliated{};
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgTableRow)
};

// The body takes one of two forms, and the variant rules out holding both. The nested structs are
// parts of this record and not kinds: they have no OrgRecordKind, so they cannot be wrapped in a
// node.
struct OrgTable {
    // The body of an Org table: its rows (possibly none).
    struct OrgFlavour {
        std::vector<OrgTableRow> rows;
        friend bool operator==(const OrgFlavour& a, const OrgFlavour& b);
    };
    // The raw text of a table.el table, which has no row structure.
    struct TableElFlavour {
        std::string value;
        friend bool operator==(const TableElFlavour& a, const TableElFlavour& b);
    };
    using Flavour = std::variant<OrgFlavour, TableElFlavour>;

    // Starts as the first alternative, so a default OrgTable has the org flavour with no rows, and
    // rows() then gives a pointer to an empty vector, not null. Swapping the alternatives would
    // change that.
    Flavour flavour{};
    std::optional<std::vector<std::string>> tblfm{};
    std::int64_t postBlank = 0;
    std::optional<OrgAffiliated> affiliated{};
    std::optional<OrgSpan> span{};

    // The rows of the org flavour; null for a table.el table.
    const std::vector<OrgTableRow>* rows() const noexcept {
        // get_if gives null for the other flavour instead of throwing. The pointer returned looks
        // into this record, so it dies with the record or when another flavour is assigned; do not
        // keep it from a temporary table.
        const auto* org = std::get_if<OrgFlavour>(&flavour);
        return org ? &org->rows : nullptr;
    }
    VOXLET_ORG_RECORD_OPERATIONS(OrgTable)
};

struct OrgTarget {
    std::string value{};
    std::int64_t postBlank = 0;
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgTarget)
};

// A run of plain text: the one kind without postBlank.
struct OrgText {
    // Spaces after the text have to be part of this string, since there is no count to hold them.
    // The second positional field is therefore span, where OrgCode has postBlank.
    std::string value{};
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgText)
};

// OrgTimestamp, the record of the `timestamp` kind, is in OrgTimestamp.hpp.

struct OrgUnderline {
    OrgNodes children{};
    std::int64_t postBlank = 0;
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgUnderline)
};

// Has the same fields as OrgCode and differs only in type, and so in kind; a node of one is never
// equal to a node of the other.
struct OrgVerbatim {
    std::string value{};
    std::int64_t postBlank = 0;
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgVerbatim)
};

struct OrgVerseBlock {
    OrgNodes children{};
    std::int64_t postBlank = 0;
    std::optional<OrgAffiliated> affiliated{};
    std::optional<OrgSpan> span{};
    VOXLET_ORG_RECORD_OPERATIONS(OrgVerseBlock)
};

// Defined here, where every record is complete.
template <class F>
decltype(auto) OrgNode::visit(F&& f) const {
    // The casts from void are right only because kind_ and record_ are set and swapped together; a
    // mismatch would read the storage as the wrong struct. A moved-from node has no storage left
    // and must not be visited.
    switch (kind_) {
#define VOXLET_ORG_VISIT_CASE(name, Record, string) \
    case OrgNodeKind::name:                         \
        return std::forward<F>(f)(*static_cast<const Org##Record*>(record_.get()));
        // One case per row, so a newly listed kind is covered here at once. The return type is
        // deduced from all the cases together, so f must return exactly the same type for every
        // record, references included: std::string for one and std::string_view for another does
        // not compile. Only one case runs per call, so f is forwarded at most once.
        VOXLET_ORG_NODE_KINDS(VOXLET_ORG_VISIT_CASE)
#undef VOXLET_ORG_VISIT_CASE
    }
    // Reached only if kind_ holds a number outside the list, such as 55. That is undefined
    // behaviour and not an error a caller can catch, so a number from outside must be checked
    // before it becomes a kind.
    __builtin_unreachable();
}

} // namespace voxlet::org
