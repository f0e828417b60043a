/*
 * Expands one list of rows into the enum of node kinds, its count, the record declarations and the
 * traits that join a record type to its kind. Each expansion defines a small macro, hands it to
 * the list and undefines it again, so a row's name, record and string stay in step. The records
 * are only declared here, which lets OrgNode.hpp constrain its templates on them before their
 * fields are known. From a record type the kind is found at compile time through OrgRecordKind;
 * from a kind held at run time, the two functions at the end convert to and from its string.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace voxlet::org {

// The 55 kinds of node of an Org tree, in alphabetical order of their case
// names: (case name, record name without the Org prefix, kind string). Every
// per-kind table of the library is expanded from this one list.
#define VOXLET_ORG_NODE_KINDS(X)                                   \
    X(babelCall, BabelCall, "babel-call")                          \
    X(bold, Bold, "bold")                                          \
    X(centerBlock, CenterBlock, "center-block")                    \
    X(citation, Citation, "citation")                              \
    X(citationReference, CitationReference, "citation-reference")  \
    X(clock, Clock, "clock")                                       \
    X(code, Code, "code")                                          \
    X(comment, Comment, "comment")                                 \
    X(commentBlock, CommentBlock, "comment-block")                 \
    X(diarySexp, DiarySexp, "diary-sexp")                          \
    X(document, Document, "document")                              \
    X(drawer, Drawer, "drawer")                                    \
    X(dynamicBlock, DynamicBlock, "dynamic-block")                 \
    X(entity, Entity, "entity")                                    \
    X(exampleBlock, ExampleBlock, "example-block")                 \
    X(exportBlock, ExportBlock, "export-block")                    \
    X(exportSnippet, ExportSnippet, "export-snippet")              \
    X(fixedWidth, FixedWidth, "fixed-width")                       \
    X(footnoteDefinition, FootnoteDefinition, "footnote-definition") \
    X(footnoteReference, FootnoteReference, "footnote-reference")  \
    X(headline, Headline, "headline")                              \
    X(horizontalRule, HorizontalRule, "horizontal-rule")           \
    X(inlineBabelCall, InlineBabelCall, "inline-babel-call")       \
    X(inlineSrcBlock, InlineSrcBlock, "inline-src-block")          \
    X(italic, Italic, "italic")                                    \
    X(item, Item, "item")                                          \
    X(keyword, Keyword, "keyword")                                 \
    X(latexEnvironment, LatexEnvironment, "latex-environment")     \
    X(latexFragment, LatexFragment, "latex-fragment")              \
    X(lineBreak, LineBreak, "line-break")                          \
    X(link, Link, "link")                                          \
    X(list, List, "list")                                          \
    X(macro, Macro, "macro")                                       \
    X(nodeProperty, NodeProperty, "node-property")                 \
    X(paragraph, Paragraph, "paragraph")                           \
    X(planning, Planning, "planning")                              \
    X(propertyDrawer, PropertyDrawer, "property-drawer")           \
    X(quoteBlock, QuoteBlock, "quote-block")                       \
    X(radioTarget, RadioTarget, "radio-target")                    \
    X(section, Section, "section")                                 \
    X(specialBlock, SpecialBlock, "special-block")                 \
    X(srcBlock, SrcBlock, "src-block")                             \
    X(statisticsCookie, StatisticsCookie, "statistics-cookie")     \
    X(strikethrough, Strikethrough, "strikethrough")               \
    X(subscript, Subscript, "subscript")                           \
    X(superscript, Superscript, "superscript")                     \
    X(table, Table, "table")                                       \
    X(tableCell, TableCell, "table-cell")                          \
    X(tableRow, TableRow, "table-row")                             \
    X(target, Target, "target")                                    \
    X(text, Text, "text")                                          \
    X(timestamp, Timestamp, "timestamp")                           \
    X(underline, Underline, "underline")                           \
    X(verbatim, Verbatim, "verbatim")                              \
    X(verseBlock, VerseBlock, "verse-block")

// Values follow the order of the list from 0: babelCall is 0, bold is 1 and verseBlock is 54, well
// within a byte. A row inserted in the middle shifts the number of every later kind, so a table
// indexed by the number must be expanded from the same list.
enum class OrgNodeKind : std::uint8_t {
#define VOXLET_ORG_KIND_CASE(name, Record, string) name,
    VOXLET_ORG_NODE_KINDS(VOXLET_ORG_KIND_CASE)
#undef VOXLET_ORG_KIND_CASE
};

// Each row adds one +1, so the initialiser reads 0 +1 +1 and so on until the lone semicolon closes
// it.
inline constexpr std::size_t orgNodeKindCount = 0
#define VOXLET_ORG_KIND_COUNT(name, Record, string) +1
    VOXLET_ORG_NODE_KINDS(VOXLET_ORG_KIND_COUNT)
#undef VOXLET_ORG_KIND_COUNT
    ;
// A row added or removed stops the build until this number is changed too, a reminder that a new
// row also needs its record defined.
static_assert(orgNodeKindCount == 55);

// The records, one per kind.
#define VOXLET_ORG_KIND_DECLARE(name, Record, string) struct Org##Record;
// A declaration is enough for signatures such as the std::optional<OrgHeadline> that asHeadline
// returns; a caller of it needs the complete record.
VOXLET_ORG_NODE_KINDS(VOXLET_ORG_KIND_DECLARE)
#undef VOXLET_ORG_KIND_DECLARE

// The kind a record type belongs to: OrgRecordKind<OrgSrcBlock>::value is
// OrgNodeKind::srcBlock.
template <class Record>
struct OrgRecordKind;
// The primary template has no body, so for a type outside the list OrgNodeRecord is simply false.
// The match is exact: const OrgText has no specialisation, which is why OrgNode's constructor
// strips const and references before it looks up the kind.
#define VOXLET_ORG_KIND_TRAIT(name, Record, string)                          \
    template <>                                                              \
    struct OrgRecordKind<Org##Record> {                                      \
        static constexpr OrgNodeKind value = OrgNodeKind::name;              \
        static constexpr std::string_view kindString = string;               \
    };
VOXLET_ORG_NODE_KINDS(VOXLET_ORG_KIND_TRAIT)
#undef VOXLET_ORG_KIND_TRAIT

template <class T>
concept OrgNodeRecord = requires { OrgRecordKind<T>::value; };

// The kind string ("src-block", "table-row", "strikethrough"): the case name
// in kebab case. It is also the "type" of the node in the JSON tree form.
std::string_view kindString(OrgNodeKind kind) noexcept;

// The kind whose kind string is exactly the given text (case-sensitive).
std::optional<OrgNodeKind> orgNodeKind(std::string_view kindString) noexcept;

} // namespace voxlet::org
