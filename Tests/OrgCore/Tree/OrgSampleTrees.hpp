/*
 * Builds sample trees from nested aggregate literals, from small parts up to a full document. The
 * helpers for timestamps, affiliated keywords, objects and a table each return a fresh value, and
 * documentWithEveryKind puts them together into elements, a section, headlines and the outer
 * document. No state is shared, so a test may call a helper as often as it likes and get an equal
 * tree each time. The round-trip test compares these trees field by field after a pass through
 * JSON, so a value that JSON cannot give back unchanged must stay out of them.
 */
#pragma once

// Typed trees for the tests: one document that holds every one of the 55
// kinds, with every optional field both present and absent somewhere.

#include <string>
#include <vector>

#include "OrgCore/Tree/OrgRecords.hpp"

namespace voxlet::org::samples {

// Lets a plain string stand wherever a node is expected: the OrgText record converts to OrgNode on
// return. The argument is taken by value and moved, so a literal is not copied a second time.
inline OrgNode text(std::string value) { return OrgText{std::move(value)}; }

// A range with both repeater and delay set. The start date fills every optional part (day name,
// hour, minute) and the end date leaves all three empty, so one stamp covers both states of a
// date.
inline OrgTimestamp rangeStamp() {
    return OrgTimestamp{.kind = OrgTimestampKind::activeRange,
                        .rangeType = OrgRangeType::daterange,
                        .start = OrgDate{2024, 3, 1, "Fri", 9, 30},
                        .end = OrgDate{2024, 3, 2, std::nullopt, std::nullopt, std::nullopt},
                        .repeater = OrgRep{OrgRepType::dotPlus, 2, OrgRepUnit::w},
                        .delay = OrgRep{OrgRepType::minusMinus, 1, OrgRepUnit::d},
                        .postBlank = 1};
}

// Sets only the kind and the expression; start, end, repeater and delay keep their empty defaults.
// It is the counterpart of rangeStamp, which has dates but no diarySexp.
inline OrgTimestamp diaryStamp() {
    return OrgTimestamp{.kind = OrgTimestampKind::diary, .diarySexp = "(diary-float t 4 2)"};
}

// Holds one or more entries for each of the four value shapes: text, strings, captions and
// results. Do not add a captions value with no caption in it: it would be written as [], read back
// as an empty strings value, and make the round-trip comparison fail.
inline OrgAffiliated everyAffiliatedCase() {
    using Value = OrgAffiliated::Value;
    // The outer braces open the record, the next pair its entry list, and each inner pair is one
    // key with its value. HEADER may be empty because [] reads back as strings. CAPTION has one
    // caption with a short form and one without, and RESULTS and RESULTS2 do the same for the
    // hash.
    return OrgAffiliated{{
        {"NAME", Value::text("fig:1")},
        {"ATTR_HTML", Value::strings({":width 10", ":alt \"x\""})},
        {"HEADER", Value::strings({})},
        {"CAPTION", Value::captions({{{text("Long "), OrgBold{.children = {text("caption")}}},
                                      std::vector<OrgNode>{text("short")}},
                                     {{text("second")}, std::nullopt}})},
        {"RESULTS", Value::results({"value", "hash"})},
        {"RESULTS2", Value::results({"plain", std::nullopt})},
    }};
}

// Objects of all 24 object kinds and text, in one paragraph.
inline std::vector<OrgNode> everyObject() {
    // Many kinds come twice, once filled in and once sparse, so that both states of an optional
    // field are written and read. The footnote references need three forms: no child list, a
    // filled one and an empty one, since an absent list leaves its key out of the JSON while an
    // empty one writes []. The last text mixes multi-byte UTF-8, quotes, a backslash and a
    // newline, which the JSON text must escape or carry through unchanged.
    return {
        text("plain "),
        OrgBold{.children = {text("bold")}, .postBlank = 1},
        OrgCitation{.style = "author/caps",
                    .prefix = std::vector<OrgNode>{text("see ")},
                    .suffix = std::vector<OrgNode>{text(" p. 3")},
                    .children = {OrgCitationReference{.key = "knuth",
                                                      .prefix = std::vector<OrgNode>{text("pre")},
                                                      .suffix = std::nullopt},
                                 OrgCitationReference{.key = "lamport"}}},
        OrgCitation{},
        OrgCode{.value = "x = 1", .postBlank = 2},
        OrgEntity{.name = "alpha", .useBrackets = true},
        OrgExportSnippet{.backEnd = "html", .value = "<b>"},
        OrgFootnoteReference{.label = "1", .inline_ = false, .children = std::nullopt},
        OrgFootnoteReference{.label = std::nullopt, .inline_ = true, .children = std::vector<OrgNode>{text("anon")}},
        OrgFootnoteReference{.label = "e", .inline_ = true, .children = std::vector<OrgNode>{}},
        OrgInlineBabelCall{.value = "f(x=1)"},
        OrgInlineSrcBlock{.language = "python", .parameters = ":results raw", .value = "print(1)"},
        OrgInlineSrcBlock{.language = "sh", .value = "ls"},
        OrgItalic{.children = {text("it")}},
        OrgLatexFragment{.value = "\\(x^2\\)"},
        OrgLineBreak{.postBlank = 0},
        OrgLink{.linkType = OrgLinkType::regular,
                .pathType = "https",
                .path = "//example.org",
                .description = std::vector<OrgNode>{text("site")}},
        OrgLink{.linkType = OrgLinkType::plain, .pathType = "fuzzy", .path = "target"},
        OrgMacro{.value = "{{{date}}}"},
        OrgRadioTarget{.children = {text("radio")}},
        OrgStatisticsCookie{.value = "[1/3]", .affiliated = OrgAffiliated{}},
        OrgStatisticsCookie{.value = "[50%]"},
        OrgStrikethrough{.children = {text("gone")}},
        OrgSubscript{.useBrackets = true, .children = {text("i")}},
        OrgSuperscript{.useBrackets = false, .children = {text("2")}},
        OrgTarget{.value = "anchor"},
        OrgTimestamp{rangeStamp()},
        OrgTimestamp{diaryStamp()},
        OrgTimestamp{.kind = OrgTimestampKind::inactive, .start = OrgDate{2020, 1, 2}},
        OrgUnderline{.children = {text("under")}},
        OrgVerbatim{.value = "=v=", .postBlank = 1},
        text("caf\xC3\xA9 \xE2\x9C\x93 \"quoted\" \\ back\nnew line"),
    };
}

// The table with rows, a formula line and a name. The other tables in documentWithEveryKind leave
// tblfm and affiliated absent.
inline OrgTable orgTable() {
    OrgTableRow header{.kind = OrgTableRowKind::standard,
                       .children = {OrgTableCell{.children = {text("a")}}, OrgTableCell{.children = {}}}};
    // A rule row has no cells. Its kind is what tells it from a standard row whose cell list
    // happens to be empty.
    OrgTableRow rule{.kind = OrgTableRowKind::rule, .children = {}};
    // The flavour decides which key the table writes: OrgFlavour gives "children" with the rows,
    // TableElFlavour gives "value" with the raw text. A table holds one of the two, never both.
    return OrgTable{.flavour = OrgTable::OrgFlavour{{header, rule}},
                    .tblfm = std::vector<std::string>{"$2=$1*2"},
                    .affiliated = OrgAffiliated{{{"NAME", OrgAffiliated::Value::text("t")}}}};
}

// Builds from the inside out, because each literal copies the nodes it is given: items first, then
// elements, section, headlines and document. The round-trip test counts the distinct type names in
// the result against orgNodeKindCount, so removing the last node of some kind makes that count
// fall short.
inline OrgDocument documentWithEveryKind() {
    using Value = OrgAffiliated::Value;
    const OrgNode paragraph = OrgParagraph{.children = everyObject(), .postBlank = 1, .affiliated = everyAffiliatedCase()};
    // The two items are opposites. This one has a checkbox, a counter and a child but no tag;
    // termItem has a tag but none of those three. They stay OrgItem because a list accepts no
    // other kind as a child.
    const OrgItem checkedItem{.bullet = "1.",
                              .checkbox = OrgCheckbox::trans,
                              .counter = 3,
                              .tag = std::nullopt,
                              .preBlank = 0,
                              .children = {OrgParagraph{.children = {text("first")}}}};
    const OrgItem termItem{.bullet = "-",
                           .tag = std::vector<OrgNode>{text("term")},
                           .preBlank = 1,
                           .children = {},
                           .postBlank = 1,
                           .affiliated = OrgAffiliated{}};
    // As with the objects, filled and bare forms stand side by side, such as the full OrgClock and
    // OrgClock{}. The clock's duration is a plain string: "1:00" is typed in to match 9:00 to
    // 10:00, not worked out from the dates. A nested OrgDocument is included because a document is
    // also a node kind that may sit in a node list.
    const std::vector<OrgNode> elements{
        OrgBabelCall{.value = "setup()", .affiliated = OrgAffiliated{{{"NAME", Value::text("call")}}}},
        OrgCenterBlock{.children = {OrgParagraph{.children = {text("centred")}}}},
        OrgClock{.value = OrgTimestamp{.kind = OrgTimestampKind::inactiveRange,
                                       .rangeType = OrgRangeType::timerange,
                                       .start = OrgDate{2024, 1, 1, "Mon", 9, 0},
                                       .end = OrgDate{2024, 1, 1, "Mon", 10, 0}},
                 .duration = "1:00"},
        OrgClock{},
        OrgComment{.value = "a comment"},
        OrgCommentBlock{.value = "hidden\n"},
        OrgDiarySexp{.value = "%%(diary-anniversary 1 1 2000)"},
        OrgDrawer{.name = "LOGBOOK", .children = {OrgParagraph{.children = {text("log")}}}},
        OrgDynamicBlock{.blockName = "clocktable", .arguments = ":scope file", .children = {}},
        OrgDynamicBlock{.blockName = "empty"},
        OrgExampleBlock{.switches = "-n", .value = "example\n"},
        OrgExampleBlock{.value = "plain\n"},
        OrgExportBlock{.backend = "html", .value = "<p/>\n"},
        OrgExportBlock{.value = "raw\n"},
        OrgFixedWidth{.value = "fixed"},
        OrgFootnoteDefinition{.label = "1", .preBlank = 1, .children = {OrgParagraph{.children = {text("note")}}}},
        OrgHorizontalRule{.postBlank = 2},
        OrgKeyword{.key = "TITLE", .value = "Everything"},
        OrgLatexEnvironment{.value = "\\begin{x}\\end{x}"},
        OrgList{.kind = OrgListKind::ordered, .children = {checkedItem, termItem}},
        OrgList{.kind = OrgListKind::descriptive, .children = {}},
        paragraph,
        OrgPlanning{.scheduled = OrgTimestamp{.kind = OrgTimestampKind::active, .start = OrgDate{2024, 5, 6}},
                    .deadline = std::nullopt,
                    .closed = OrgTimestamp{.kind = OrgTimestampKind::inactive, .start = OrgDate{2024, 5, 7}}},
        OrgPropertyDrawer{.children = {OrgNodeProperty{.key = "ID", .value = "abc"},
                                       OrgNodeProperty{.key = "EMPTY", .value = std::nullopt}}},
        OrgQuoteBlock{.children = {OrgParagraph{.children = {text("quoted")}}}},
        OrgSpecialBlock{.blockType = "note", .parameters = ":x", .children = {}},
        OrgSpecialBlock{.blockType = "aside"},
        OrgSrcBlock{.language = "c", .switches = "-n", .params = ":exports code", .value = "int x;\n"},
        OrgSrcBlock{.value = "bare\n"},
        orgTable(),
        OrgTable{.flavour = OrgTable::TableElFlavour{"+--+\n|a |\n+--+"}},
        OrgTable{.flavour = OrgTable::OrgFlavour{}},
        OrgVerseBlock{.children = {text("verse")}},
        OrgDocument{.children = {text("nested document")}, .postBlank = 1},
    };
    const OrgNode section = OrgSection{.children = elements, .postBlank = 0};
    // Level 2 and trueLevel 3 differ on purpose: in the outer headline both are 1, so a reader or
    // writer that mixed up the two fields would go unnoticed there.
    const OrgNode subHeadline = OrgHeadline{.level = 2,
                                            .trueLevel = 3,
                                            .todo = std::nullopt,
                                            .priority = std::nullopt,
                                            .commented = true,
                                            .tags = {},
                                            .title = {text("Sub")},
                                            .children = {}};
    // Fills the optional fields that subHeadline leaves empty. Its affiliated record is present
    // but has no entries, a state that must survive as [] and not turn into an absent one.
    const OrgNode headline = OrgHeadline{.level = 1,
                                         .trueLevel = 1,
                                         .todo = "TODO",
                                         .priority = "A",
                                         .commented = false,
                                         .tags = {"work", "urgent"},
                                         .title = {text("Everything "), OrgBold{.children = {text("here")}}},
                                         .preBlank = 1,
                                         .children = {section, subHeadline},
                                         .postBlank = 1,
                                         .affiliated = OrgAffiliated{}};
    return OrgDocument{.children = {OrgSection{.children = {OrgKeyword{.key = "TODO", .value = "TODO DONE"}}}, headline},
                       .postBlank = 2};
}

} // namespace voxlet::org::samples
