/*
 * Binds each record type to a compile-time tuple of key, member pointer and handling rule, so that
 * generic code can walk a record without naming its members. A caller passes a generic callable to
 * forEachField, which hands it one Field after another, and the callable reaches the value in a
 * record through the member pointer. The static_asserts near the end compare every tuple with its
 * record, so a member added to a record stops the build until its list has an entry too.
 * Everything here is constant data or constexpr code, with no state at run time.
 */
#pragma once

// The stored fields of every record, in declaration order, with their JSON
// keys: the one description from which writing, reading, equality and the
// release of deep trees are derived. `span` is not listed: it is never part
// of the JSON tree form, and equality compares it on its own. A table's
// flavour is listed last, where the tree form puts it.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "OrgCore/Tree/OrgNodeKind.hpp"
#include "OrgCore/Tree/OrgRecords.hpp"

namespace voxlet::org::detail {

// How a field departs from the usual treatment of its type. A rule travels with the field, not
// with the type: two integers of the same type can differ, as level (count) and year (plain) may.
// The optional readers of ASTDecode take a missing key and a null alike, so omitWhenAbsent decides
// what is written, not what can be read back.
enum class FieldRule : std::uint8_t {
    plain,
    count,           // a non-negative, capped count (blank lines, levels)
    omitWhenAbsent,  // an absent value leaves the key out instead of writing null
};

// One entry of a list. Each member type gives another Field type, which is why the lists are
// tuples rather than arrays and why code that visits them must be generic. ValueType lets such
// code choose its handling by type at compile time, before it has any record at hand.
template <class Record, class T>
struct Field {
    using RecordType = Record;
    using ValueType = T;
    // A view that owns nothing. The lists pass string literals, which live as long as the program;
    // a key built at run time would have to outlive the list.
    std::string_view key;
    // Names the member, not a value: with a record r it is read or assigned as r.*member. So the
    // same entry serves a const record being written and a mutable one being filled.
    T Record::*member;
    FieldRule rule;
};

// Deduces both the record and the value type from the member pointer, so an entry in a list states
// neither and cannot disagree with the declaration. An entry that names no rule is plain.
template <class Record, class T>
constexpr Field<Record, T> field(std::string_view key, T Record::*member, FieldRule rule = FieldRule::plain) {
    // The braces fill the aggregate by position, so this line must follow the order in which Field
    // declares its members.
    return Field<Record, T>{key, member, rule};
}

// Declared but not defined, so asking for the list of a record that has no specialisation is a
// compile error rather than an empty list. Each specialisation must be visible before its first
// use.
template <class Record>
struct Fields;

// True for a record with a specialisation below. For any other type Fields is incomplete and the
// answer is false instead of an error, so templates can branch on it. Ask only after the
// specialisations have been seen: the answer for one type must not change within a translation
// unit.
template <class Record>
concept HasFields = requires { Fields<Record>::list; };

// The pattern for all the lists that follow. Every postBlank below carries the count rule and
// every affiliated carries omitWhenAbsent; an entry that forgot either would still compile, since
// the checks at the end look at members and not at rules.
template <>
struct Fields<OrgBabelCall> {
    // A static constexpr member is implicitly inline, so the header can be included in many
    // translation units without duplicate definitions. The type has to be auto because it spells
    // out every field's value type.
    static constexpr auto list = std::make_tuple(
        field("value", &OrgBabelCall::value),
        field("postBlank", &OrgBabelCall::postBlank, FieldRule::count),
        field("affiliated", &OrgBabelCall::affiliated, FieldRule::omitWhenAbsent));
};

template <>
struct Fields<OrgBold> {
    static constexpr auto list = std::make_tuple(
        field("children", &OrgBold::children),
        field("postBlank", &OrgBold::postBlank, FieldRule::count));
};

template <>
struct Fields<OrgCenterBlock> {
    static constexpr auto list = std::make_tuple(
        field("children", &OrgCenterBlock::children),
        field("postBlank", &OrgCenterBlock::postBlank, FieldRule::count),
        field("affiliated", &OrgCenterBlock::affiliated, FieldRule::omitWhenAbsent));
};

template <>
struct Fields<OrgCitation> {
    static constexpr auto list = std::make_tuple(
        field("style", &OrgCitation::style),
        field("prefix", &OrgCitation::prefix),
        field("suffix", &OrgCitation::suffix),
        field("children", &OrgCitation::children),
        field("postBlank", &OrgCitation::postBlank, FieldRule::count));
};

template <>
struct Fields<OrgCitationReference> {
    static constexpr auto list = std::make_tuple(
        field("key", &OrgCitationReference::key),
        field("prefix", &OrgCitationReference::prefix),
        field("suffix", &OrgCitationReference::suffix),
        field("postBlank", &OrgCitationReference::postBlank, FieldRule::count));
};

template <>
struct Fields<OrgClock> {
    static constexpr auto list = std::make_tuple(
        field("value", &OrgClock::value),
        field("duration", &OrgClock::duration),
        field("postBlank", &OrgClock::postBlank, FieldRule::count));
};

template <>
struct Fields<OrgCode> {
    static constexpr auto list = std::make_tuple(
        field("value", &OrgCode::value),
        field("postBlank", &OrgCode::postBlank, FieldRule::count));
};

template <>
struct Fields<OrgComment> {
    static constexpr auto list = std::make_tuple(
        field("value", &OrgComment::value),
        field("postBlank", &OrgComment::postBlank, FieldRule::count),
        field("affiliated", &OrgComment::affiliated, FieldRule::omitWhenAbsent));
};

template <>
struct Fields<OrgCommentBlock> {
    static constexpr auto list = std::make_tuple(
        field("value", &OrgCommentBlock::value),
        field("postBlank", &OrgCommentBlock::postBlank, FieldRule::count),
        field("affiliated", &OrgCommentBlock::affiliated, FieldRule::omitWhenAbsent));
};

template <>
struct Fields<OrgDiarySexp> {
    static constexpr auto list = std::make_tuple(
        field("value", &OrgDiarySexp::value),
        field("postBlank", &OrgDiarySexp::postBlank, FieldRule::count),
        field("affiliated", &OrgDiarySexp::affiliated, FieldRule::omitWhenAbsent));
};

template <>
struct Fields<OrgDocument> {
    static constexpr auto list = std::make_tuple(
        field("children", &OrgDocument::children),
        field("postBlank", &OrgDocument::postBlank, FieldRule::count));
};

template <>
struct Fields<OrgDrawer> {
    static constexpr auto list = std::make_tuple(
        field("name", &OrgDrawer::name),
        field("children", &OrgDrawer::children),
        field("postBlank", &OrgDrawer::postBlank, FieldRule::count),
        field("affiliated", &OrgDrawer::affiliated, FieldRule::omitWhenAbsent));
};

template <>
struct Fields<OrgDynamicBlock> {
    static constexpr auto list = std::make_tuple(
        field("blockName", &OrgDynamicBlock::blockName),
        field("arguments", &OrgDynamicBlock::arguments),
        field("children", &OrgDynamicBlock::children),
        field("postBlank", &OrgDynamicBlock::postBlank, FieldRule::count),
        field("affiliated", &OrgDynamicBlock::affiliated, FieldRule::omitWhenAbsent));
};

template <>
struct Fields<OrgEntity> {
    static constexpr auto list = std::make_tuple(
        field("name", &OrgEntity::name),
        field("useBrackets", &OrgEntity::useBrackets),
        field("postBlank", &OrgEntity::postBlank, FieldRule::count));
};

template <>
struct Fields<OrgExampleBlock> {
    static constexpr auto list = std::make_tuple(
        field("switches", &OrgExampleBlock::switches),
        field("value", &OrgExampleBlock::value),
        field("postBlank", &OrgExampleBlock::postBlank, FieldRule::count),
        field("affiliated", &OrgExampleBlock::affiliated, FieldRule::omitWhenAbsent));
};

// The key here is "backend", while the export snippet below uses "backEnd". The two spellings are
// separate parts of the tree form: making them agree would change the keys under which one of the
// two is written and looked up.
template <>
struct Fields<OrgExportBlock> {
    static constexpr auto list = std::make_tuple(
        field("backend", &OrgExportBlock::backend),
        field("value", &OrgExportBlock::value),
        field("postBlank", &OrgExportBlock::postBlank, FieldRule::count),
        field("affiliated", &OrgExportBlock::affiliated, FieldRule::omitWhenAbsent));
};

template <>
struct Fields<OrgExportSnippet> {
    static constexpr auto list = std::make_tuple(
        field("backEnd", &OrgExportSnippet::backEnd),
        field("value", &OrgExportSnippet::value),
        field("postBlank", &OrgExportSnippet::postBlank, FieldRule::count));
};

template <>
struct Fields<OrgFixedWidth> {
    static constexpr auto list = std::make_tuple(
        field("value", &OrgFixedWidth::value),
        field("postBlank", &OrgFixedWidth::postBlank, FieldRule::count),
        field("affiliated", &OrgFixedWidth::affiliated, FieldRule::omitWhenAbsent));
};

// Two counts stand on either side of the children: preBlank and postBlank are separate members,
// and each is held to the range on its own.
template <>
struct Fields<OrgFootnoteDefinition> {
    static constexpr auto list = std::make_tuple(
        field("label", &OrgFootnoteDefinition::label),
        field("preBlank", &OrgFootnoteDefinition::preBlank, FieldRule::count),
        field("children", &OrgFootnoteDefinition::children),
        field("postBlank", &OrgFootnoteDefinition::postBlank, FieldRule::count),
        field("affiliated", &OrgFootnoteDefinition::affiliated, FieldRule::omitWhenAbsent));
};

// The key "inline" and the member inline_ differ because inline is a C++ keyword; the key is free
// text and need not match the member. This is the only list that puts omitWhenAbsent on children,
// so absent children leave no key at all, which keeps them apart from children that are present
// but empty.
template <>
struct Fields<OrgFootnoteReference> {
    static constexpr auto list = std::make_tuple(
        field("label", &OrgFootnoteReference::label),
        field("inline", &OrgFootnoteReference::inline_),
        field("children", &OrgFootnoteReference::children, FieldRule::omitWhenAbsent),
        field("postBlank", &OrgFootnoteReference::postBlank, FieldRule::count));
};

// The longest list, with four counts: level, trueLevel, preBlank and postBlank. Both title and
// children are listed, so code that looks for nested content by walking the fields must not stop
// at children.
template <>
struct Fields<OrgHeadline> {
    static constexpr auto list = std::make_tuple(
        field("level", &OrgHeadline::level, FieldRule::count),
        field("trueLevel", &OrgHeadline::trueLevel, FieldRule::count),
        field("todo", &OrgHeadline::todo),
        field("priority", &OrgHeadline::priority),
        field("commented", &OrgHeadline::commented),
        field("tags", &OrgHeadline::tags),
        field("title", &OrgHeadline::title),
        field("preBlank", &OrgHeadline::preBlank, FieldRule::count),
        field("children", &OrgHeadline::children),
        field("postBlank", &OrgHeadline::postBlank, FieldRule::count),
        field("affiliated", &OrgHeadline::affiliated, FieldRule::omitWhenAbsent));
};

template <>
struct Fields<OrgHorizontalRule> {
    static constexpr auto list = std::make_tuple(
        field("postBlank", &OrgHorizontalRule::postBlank, FieldRule::count),
        field("affiliated", &OrgHorizontalRule::affiliated, FieldRule::omitWhenAbsent));
};

template <>
struct Fields<OrgInlineBabelCall> {
    static constexpr auto list = std::make_tuple(
        field("value", &OrgInlineBabelCall::value),
        field("postBlank", &OrgInlineBabelCall::postBlank, FieldRule::count));
};

template <>
struct Fields<OrgInlineSrcBlock> {
    static constexpr auto list = std::make_tuple(
        field("language", &OrgInlineSrcBlock::language),
        field("parameters", &OrgInlineSrcBlock::parameters),
        field("value", &OrgInlineSrcBlock::value),
        field("postBlank", &OrgInlineSrcBlock::postBlank, FieldRule::count));
};

template <>
struct Fields<OrgItalic> {
    static constexpr auto list = std::make_tuple(
        field("children", &OrgItalic::children),
        field("postBlank", &OrgItalic::postBlank, FieldRule::count));
};

// The counter is plain although it sounds like a count: the 0 to maxCount range is asked for
// preBlank and postBlank alone.
template <>
struct Fields<OrgItem> {
    static constexpr auto list = std::make_tuple(
        field("bullet", &OrgItem::bullet),
        field("checkbox", &OrgItem::checkbox),
        field("counter", &OrgItem::counter),
        field("tag", &OrgItem::tag),
        field("preBlank", &OrgItem::preBlank, FieldRule::count),
        field("children", &OrgItem::children),
        field("postBlank", &OrgItem::postBlank, FieldRule::count),
        field("affiliated", &OrgItem::affiliated, FieldRule::omitWhenAbsent));
};

template <>
struct Fields<OrgKeyword> {
    static constexpr auto list = std::make_tuple(
        field("key", &OrgKeyword::key),
        field("value", &OrgKeyword::value),
        field("postBlank", &OrgKeyword::postBlank, FieldRule::count),
        field("affiliated", &OrgKeyword::affiliated, FieldRule::omitWhenAbsent));
};

template <>
struct Fields<OrgLatexEnvironment> {
    static constexpr auto list = std::make_tuple(
        field("value", &OrgLatexEnvironment::value),
        field("postBlank", &OrgLatexEnvironment::postBlank, FieldRule::count),
        field("affiliated", &OrgLatexEnvironment::affiliated, FieldRule::omitWhenAbsent));
};

template <>
struct Fields<OrgLatexFragment> {
    static constexpr auto list = std::make_tuple(
        field("value", &OrgLatexFragment::value),
        field("postBlank", &OrgLatexFragment::postBlank, FieldRule::count));
};

template <>
struct Fields<OrgLineBreak> {
    static constexpr auto list = std::make_tuple(
        field("postBlank", &OrgLineBreak::postBlank, FieldRule::count));
};

template <>
struct Fields<OrgLink> {
    static constexpr auto list = std::make_tuple(
        field("linkType", &OrgLink::linkType),
        field("pathType", &OrgLink::pathType),
        field("path", &OrgLink::path),
        field("description", &OrgLink::description),
        field("postBlank", &OrgLink::postBlank, FieldRule::count));
};

// The children are items only, not nodes of any kind, so they are read as complete node objects of
// that one kind, as ASTDecode::nestedList does.
template <>
struct Fields<OrgList> {
    static constexpr auto list = std::make_tuple(
        field("kind", &OrgList::kind),
        field("children", &OrgList::children),
        field("postBlank", &OrgList::postBlank, FieldRule::count),
        field("affiliated", &OrgList::affiliated, FieldRule::omitWhenAbsent));
};

template <>
struct Fields<OrgMacro> {
    static constexpr auto list = std::make_tuple(
        field("value", &OrgMacro::value),
        field("postBlank", &OrgMacro::postBlank, FieldRule::count));
};

template <>
struct Fields<OrgNodeProperty> {
    static constexpr auto list = std::make_tuple(
        field("key", &OrgNodeProperty::key),
        field("value", &OrgNodeProperty::value),
        field("postBlank", &OrgNodeProperty::postBlank, FieldRule::count),
        field("affiliated", &OrgNodeProperty::affiliated, FieldRule::omitWhenAbsent));
};

template <>
struct Fields<OrgParagraph> {
    static constexpr auto list = std::make_tuple(
        field("children", &OrgParagraph::children),
        field("postBlank", &OrgParagraph::postBlank, FieldRule::count),
        field("affiliated", &OrgParagraph::affiliated, FieldRule::omitWhenAbsent));
};

template <>
struct Fields<OrgPlanning> {
    static constexpr auto list = std::make_tuple(
        field("scheduled", &OrgPlanning::scheduled),
        field("deadline", &OrgPlanning::deadline),
        field("closed", &OrgPlanning::closed),
        field("postBlank", &OrgPlanning::postBlank, FieldRule::count),
        field("affiliated", &OrgPlanning::affiliated, FieldRule::omitWhenAbsent));
};

template <>
struct Fields<OrgPropertyDrawer> {
    static constexpr auto list = std::make_tuple(
        field("children", &OrgPropertyDrawer::children),
        field("postBlank", &OrgPropertyDrawer::postBlank, FieldRule::count),
        field("affiliated", &OrgPropertyDrawer::affiliated, FieldRule::omitWhenAbsent));
};

template <>
struct Fields<OrgQuoteBlock> {
    static constexpr auto list = std::make_tuple(
        field("children", &OrgQuoteBlock::children),
        field("postBlank", &OrgQuoteBlock::postBlank, FieldRule::count),
        field("affiliated", &OrgQuoteBlock::affiliated, FieldRule::omitWhenAbsent));
};

template <>
struct Fields<OrgRadioTarget> {
    static constexpr auto list = std::make_tuple(
        field("children", &OrgRadioTarget::children),
        field("postBlank", &OrgRadioTarget::postBlank, FieldRule::count));
};

template <>
struct Fields<OrgSection> {
    static constexpr auto list = std::make_tuple(
        field("children", &OrgSection::children),
        field("postBlank", &OrgSection::postBlank, FieldRule::count),
        field("affiliated", &OrgSection::affiliated, FieldRule::omitWhenAbsent));
};

template <>
struct Fields<OrgSpecialBlock> {
    static constexpr auto list = std::make_tuple(
        field("blockType", &OrgSpecialBlock::blockType),
        field("parameters", &OrgSpecialBlock::parameters),
        field("children", &OrgSpecialBlock::children),
        field("postBlank", &OrgSpecialBlock::postBlank, FieldRule::count),
        field("affiliated", &OrgSpecialBlock::affiliated, FieldRule::omitWhenAbsent));
};

template <>
struct Fields<OrgSrcBlock> {
    static constexpr auto list = std::make_tuple(
        field("language", &OrgSrcBlock::language),
        field("switches", &OrgSrcBlock::switches),
        field("params", &OrgSrcBlock::params),
        field("value", &OrgSrcBlock::value),
        field("postBlank", &OrgSrcBlock::postBlank, FieldRule::count),
        field("affiliated", &OrgSrcBlock::affiliated, FieldRule::omitWhenAbsent));
};

template <>
struct Fields<OrgStatisticsCookie> {
    static constexpr auto list = std::make_tuple(
        field("value", &OrgStatisticsCookie::value),
        field("postBlank", &OrgStatisticsCookie::postBlank, FieldRule::count),
        field("affiliated", &OrgStatisticsCookie::affiliated, FieldRule::omitWhenAbsent));
};

template <>
struct Fields<OrgStrikethrough> {
    static constexpr auto list = std::make_tuple(
        field("children", &OrgStrikethrough::children),
        field("postBlank", &OrgStrikethrough::postBlank, FieldRule::count));
};

template <>
struct Fields<OrgSubscript> {
    static constexpr auto list = std::make_tuple(
        field("useBrackets", &OrgSubscript::useBrackets),
        field("children", &OrgSubscript::children),
        field("postBlank", &OrgSubscript::postBlank, FieldRule::count));
};

template <>
struct Fields<OrgSuperscript> {
    static constexpr auto list = std::make_tuple(
        field("useBrackets", &OrgSuperscript::useBrackets),
        field("children", &OrgSuperscript::children),
        field("postBlank", &OrgSuperscript::postBlank, FieldRule::count));
};

// There is no children entry, and the coverage check would refuse one that OrgTable had and this
// list lacked. The checks do not look at order, so nothing but this list keeps flavour behind
// affiliated.
template <>
struct Fields<OrgTable> {
    static constexpr auto list = std::make_tuple(
        field("tblfm", &OrgTable::tblfm),
        field("postBlank", &OrgTable::postBlank, FieldRule::count),
        field("affiliated", &OrgTable::affiliated, FieldRule::omitWhenAbsent),
        field("flavour", &OrgTable::flavour));
};

template <>
struct Fields<OrgTableCell> {
    static constexpr auto list = std::make_tuple(
        field("children", &OrgTableCell::children),
        field("postBlank", &OrgTableCell::postBlank, FieldRule::count));
};

template <>
struct Fields<OrgTableRow> {
    static constexpr auto list = std::make_tuple(
        field("kind", &OrgTableRow::kind),
        field("children", &OrgTableRow::children),
        field("postBlank", &OrgTableRow::postBlank, FieldRule::count),
        field("affiliated", &OrgTableRow::affiliated, FieldRule::omitWhenAbsent));
};

template <>
struct Fields<OrgTarget> {
    static constexpr auto list = std::make_tuple(
        field("value", &OrgTarget::value),
        field("postBlank", &OrgTarget::postBlank, FieldRule::count));
};

// The only node record here without a postBlank entry. Code that walks the fields needs no special
// case for it, but code that names postBlank directly cannot assume that every node has one.
template <>
struct Fields<OrgText> {
    static constexpr auto list = std::make_tuple(
        field("value", &OrgText::value));
};

// Of these fields only diarySexp leaves its key out when absent. An absent value in any of the
// others, such as a timestamp without a repeater, is written as null under its key.
template <>
struct Fields<OrgTimestamp> {
    static constexpr auto list = std::make_tuple(
        field("kind", &OrgTimestamp::kind),
        field("rangeType", &OrgTimestamp::rangeType),
        field("start", &OrgTimestamp::start),
        field("end", &OrgTimestamp::end),
        field("repeater", &OrgTimestamp::repeater),
        field("delay", &OrgTimestamp::delay),
        field("postBlank", &OrgTimestamp::postBlank, FieldRule::count),
        field("diarySexp", &OrgTimestamp::diarySexp, FieldRule::omitWhenAbsent));
};

template <>
struct Fields<OrgUnderline> {
    static constexpr auto list = std::make_tuple(
        field("children", &OrgUnderline::children),
        field("postBlank", &OrgUnderline::postBlank, FieldRule::count));
};

template <>
struct Fields<OrgVerbatim> {
    static constexpr auto list = std::make_tuple(
        field("value", &OrgVerbatim::value),
        field("postBlank", &OrgVerbatim::postBlank, FieldRule::count));
};

template <>
struct Fields<OrgVerseBlock> {
    static constexpr auto list = std::make_tuple(
        field("children", &OrgVerseBlock::children),
        field("postBlank", &OrgVerseBlock::postBlank, FieldRule::count),
        field("affiliated", &OrgVerseBlock::affiliated, FieldRule::omitWhenAbsent));
};

// A part of other records with no postBlank of its own. None of its numbers uses the count rule,
// so a range for month, day, hour or minute has to be enforced by whoever reads them.
template <>
struct Fields<OrgDate> {
    static constexpr auto list = std::make_tuple(
        field("year", &OrgDate::year),
        field("month", &OrgDate::month),
        field("day", &OrgDate::day),
        field("dayname", &OrgDate::dayname),
        field("hour", &OrgDate::hour),
        field("minute", &OrgDate::minute));
};

template <>
struct Fields<OrgRep> {
    static constexpr auto list = std::make_tuple(
        field("type", &OrgRep::type),
        field("value", &OrgRep::value),
        field("unit", &OrgRep::unit));
};

// --- Fields<R> against R ---------------------------------------------------------
// The records and their field lists are written apart, and a member missing
// from a list would silently drop out of the JSON form and of equality. So
// every list is checked against its record: as many entries as the record
// has members (span aside, which no list holds), each naming another member.

// Converts to any member type, so R{AnyMember{}, ...} compiles for up to as
// many initialisers as the aggregate R has members. Never called.
struct AnyMember {
    // Declared without a body, which is enough because it appears only inside a requires
    // expression, where nothing is evaluated. A use that was really evaluated would fail to link.
    template <class T>
    operator T() const;
};

// Counts the members of an aggregate by trying one more initialiser at a time. For a record of two
// members, one and two initialisers compile and three do not, so the recursion ends with two types
// in Given and returns 2. The record must stay an aggregate: with a constructor of its own the
// braces would call that instead. A built-in array member would count once per element, as no
// conversion yields an array.
template <class Record, class... Given>
constexpr std::size_t memberCount() {
    // Must be if constexpr, so that the recursive call is not instantiated once the extra
    // initialiser fails; otherwise the recursion would have no end.
    if constexpr (requires { Record{Given{}..., AnyMember{}}; }) {
        return memberCount<Record, Given..., AnyMember>();
    } else {
        return sizeof...(Given);
    }
}

// Compares numbers only, never which members are meant. The headline lists 11 fields, so if it has
// a span memberCount must find 12. A list that named one member twice and left out another would
// still match, which is why fieldsAreDistinct is asserted beside it.
template <class Record>
constexpr bool fieldsCoverMembers() {
    constexpr std::size_t listed = std::tuple_size_v<std::decay_t<decltype(Fields<Record>::list)>>;
    // Because r.span depends on the template parameter, a record without one yields 0 here instead
    // of an error. The extra 1 presumes that span stays out of the list.
    constexpr std::size_t unlisted = requires(const Record& r) { r.span; } ? 1 : 0;
    return memberCount<Record>() == listed + unlisted;
}

// Compares every field with every field of the same list, itself included, so each must match
// exactly once. If value stood in a list twice, both entries would count 2 and the result would be
// false.
template <class Record>
constexpr bool fieldsAreDistinct() {
    bool distinct = true;
    std::apply(
        [&](const auto&... all) {
            const auto countSame = [&](const auto& one) {
                std::size_t same = 0;
                const auto compare = [&](const auto& other) {
                    // Pointers to members of different types cannot name the same member and in
                    // general cannot be compared at all. The lambda is generic, so for such a pair
                    // the comparison is dropped instead of failing to compile.
                    if constexpr (std::is_same_v<decltype(one.member), decltype(other.member)>) {
                        same += one.member == other.member ? 1 : 0;
                    }
                };
                (compare(all), ...);
                return same;
            };
            ((distinct = distinct && countSame(all) == 1), ...);
        },
        Fields<Record>::list);
    return distinct;
}

// The record's name is turned into text for the messages, so a failed build says which list to
// mend. Keys, rules and order are not covered: a wrong key or a missing count rule passes both
// assertions.
#define VOXLET_ORG_CHECK_FIELDS(Record)                                                                    \
    static_assert(fieldsCoverMembers<Record>(),                                                          \
                  "Fields<" #Record "> and " #Record " disagree: list every member but span, once"); \
    static_assert(fieldsAreDistinct<Record>(), "Fields<" #Record "> names one member of " #Record " twice");
// Adapts the check to the three arguments that the list of node kinds hands over. Only the middle
// one is used, with Org put before it: Bold becomes OrgBold.
#define VOXLET_ORG_CHECK_KIND_FIELDS(name, Record, string) VOXLET_ORG_CHECK_FIELDS(Org##Record)
// Checks every kind in the central list, so a kind added there without a Fields specialisation
// fails to compile here. OrgDate and OrgRep are checked by name; another record of that sort needs
// a line of its own.
VOXLET_ORG_NODE_KINDS(VOXLET_ORG_CHECK_KIND_FIELDS)
VOXLET_ORG_CHECK_FIELDS(OrgDate)
VOXLET_ORG_CHECK_FIELDS(OrgRep)
#undef VOXLET_ORG_CHECK_KIND_FIELDS
#undef VOXLET_ORG_CHECK_FIELDS

// Calls f(field) for every field of the record, in order.
template <class Record, class F>
constexpr void forEachField(F&& f) {
    // The fold over the comma operator runs left to right, which is what guarantees list order:
    // for OrgCode, value and then postBlank. The same f is called each time, so it may gather
    // state across fields; what it returns is discarded, so it cannot end the walk early by a
    // return value. Record cannot be deduced and must be given by the caller.
    std::apply([&](const auto&... fields) { (f(fields), ...); }, Fields<Record>::list);
}

} // namespace voxlet::org::detail
