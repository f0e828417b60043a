/*
 * Recognises lists, fixed-width areas and tables in a run of lines and builds their nodes. The
 * line predicates classify one line by its first non-blank scalars. The parse functions take a
 * start line and an exclusive bound hi, and return the node with the index of the line where
 * parsing goes on. A list first finds how far an item reaches, then gives those lines to
 * parseBodyLines, so deeper bullets stay in the item's body. Item tags and table cells go through
 * parseObjects for their inline markup.
 */
#include "OrgCore/Parser/detail/OrgParser.hpp"

#include "OrgCore/Parser/detail/OrgParserLineIndex.hpp"
#include "OrgCore/Parser/detail/OrgParserSupport.hpp"
#include "OrgCore/Parser/detail/OrgParserTree.hpp"

#include <limits>

namespace voxlet::org {

using namespace detail;

// The bullet keeps the blanks that follow it, and contentIndex is the first scalar after them. For
// "  - abc" the indent is 2, the bullet is "- " and contentIndex is 4.
std::optional<OrgParser::BulletMatch> OrgParser::bulletMatch(const Line& line) {
    const auto& t = line.text;
    const std::size_t indent = skipBlanks(t, 0);
    if (indent == t.count()) return std::nullopt;
    std::size_t e = indent;
    bool ordered = false;
    const char32_t c = t[indent];
    // A star needs an indent to be a bullet, because at column 0 it begins a headline in Org.
    if (c == U'-' || c == U'+' || (c == U'*' && indent > 0)) {
        e = indent + 1;
    } else if (isDigit(c)) {
        while (e < t.count() && isDigit(t[e])) ++e;
        // Digits alone do not make a bullet: "12" and "12a" stop here, "12." and "12)" go on.
        if (e >= t.count() || (t[e] != U'.' && t[e] != U')')) return std::nullopt;
        ++e;
        ordered = true;
    } else {
        return std::nullopt;
    }
    BulletMatch m;
    m.indent = indent;
    m.ordered = ordered;
    // A bullet may end its line. The item then has no text of its own there, and contentIndex
    // equals the line's length.
    if (e == t.count()) {
        m.bullet = u32(t, indent, e);
        m.contentIndex = e;
        return m;
    }
    // Without a blank after it the mark is ordinary text, as in "-abc" or "1.5".
    if (!isBlank(t[e])) return std::nullopt;
    const std::size_t content = skipBlanks(t, e);
    m.bullet = u32(t, indent, content);
    m.contentIndex = content;
    return m;
}

namespace {

// Reads a counter such as "[@5]" at p and returns its value with the index after the bracket. A
// single letter counts from a as 1 in either case, so "[@c]" gives 3, while "[@ab]" fails at the
// missing bracket.
std::optional<std::pair<std::int64_t, std::size_t>> counterMatch(const ScalarSlice& t, std::size_t p) {
    // The shortest counter has four scalars, so this length test also keeps the read of t[p + 2]
    // in range.
    if (p + 4 > t.count() || t[p] != U'[' || t[p + 1] != U'@') return std::nullopt;
    std::size_t i = p + 2;
    std::int64_t value = 0;
    if (isDigit(t[i])) {
        while (i < t.count() && isDigit(t[i])) {
            const int d = static_cast<int>(t[i] - U'0');
            // Tested before the multiplication, so value * 10 + d cannot overflow. A number too
            // large rejects the whole counter, which then stays in the item's text.
            if (value > (std::numeric_limits<std::int64_t>::max() - d) / 10) return std::nullopt;
            value = value * 10 + d;
            ++i;
        }
    } else if (isAsciiLetter(t[i])) {
        value = static_cast<std::int64_t>(lowerAscii(t[i]) - U'a') + 1;
        ++i;
    } else {
        return std::nullopt;
    }
    if (i >= t.count() || t[i] != U']') return std::nullopt;
    return std::make_pair(value, i + 1);
}

// A matched box can still have an empty state: "[x]" in lower case is taken off the text but sets
// none. end is the index after the closing bracket.
struct CheckboxMatch {
    std::optional<OrgCheckbox> state;
    std::size_t end;
};

std::optional<CheckboxMatch> checkboxMatch(const ScalarSlice& t, std::size_t p) {
    if (p + 3 > t.count() || t[p] != U'[' || t[p + 2] != U']') return std::nullopt;
    // The box must stand alone: "[X]abc" remains text.
    if (p + 3 < t.count() && !isBlank(t[p + 3])) return std::nullopt;
    switch (t[p + 1]) {
    case U' ': return CheckboxMatch{OrgCheckbox::off, p + 3};
    case U'-': return CheckboxMatch{OrgCheckbox::trans, p + 3};
    case U'X': return CheckboxMatch{OrgCheckbox::on, p + 3};
    case U'x': return CheckboxMatch{std::nullopt, p + 3};
    default: return std::nullopt;
    }
}

// (end of the tag text, start of the content after the separator)
std::optional<std::pair<std::size_t, std::size_t>> tagSeparator(const ScalarSlice& t, std::size_t from, std::size_t to) {
    // to is unsigned, so to - 2 would wrap around for shorter text.
    if (to < 2) return std::nullopt;
    // The search runs backwards, so the last separator wins: "a :: b :: c" has the tag "a :: b"
    // and the content "c". Since k stays above from, a "::" at the very start of the content is no
    // separator.
    for (std::size_t k = to - 2; k > from; --k) {
        if (t[k] == U':' && t[k + 1] == U':' && isBlank(t[k - 1]) && (k + 2 == to || isBlank(t[k + 2]))) {
            std::size_t tagEnd = k;
            while (tagEnd > from && isBlank(t[tagEnd - 1])) --tagEnd;
            return std::make_pair(tagEnd, skipBlanks(t, k + 2));
        }
    }
    return std::nullopt;
}

// What parseItem gives back. basePostBlank is 1 for an item without a body and 0 otherwise; the
// item loop adds the blank lines before a sibling to it.
struct ItemResult {
    OrgItem item;
    bool descriptive = false;
    std::int64_t basePostBlank = 0;
};

} // namespace

// Line i must hold a bullet, and its indent fixes the column of the whole list. A line at or left
// of that column ends the item, and the list goes on only if that line is a bullet at exactly the
// same indent. Blank lines after the last item are consumed and counted on the list.
std::pair<OrgNode, std::size_t> OrgParser::parseList(std::size_t i, std::size_t hi) const {
    auto first = bulletMatch(lines_[i]);
    if (!first) ORG_REFUSE("list dispatch reached a non-bullet line");
    const std::size_t indent = first->indent;

    auto parseItem = [&](std::size_t at, std::size_t bodyFrom, std::size_t bodyTo, const BulletMatch& bm) {
        const ScalarSlice& t = lines_[at].text;
        ItemResult r;
        r.item.bullet = u8(bm.bullet);
        std::size_t pos = bm.contentIndex;
        // Counter, checkbox and tag are taken in this order, with pos moving past whatever
        // matched. In "- [X] [@3] a" the box is read but "[@3]" stays text.
        if (auto counter = counterMatch(t, pos)) {
            r.item.counter = counter->first;
            pos = skipBlanks(t, counter->second);
        }
        if (auto box = checkboxMatch(t, pos)) {
            r.item.checkbox = box->state;
            pos = skipBlanks(t, box->end);
        }
        // Ordered items have no tag, so "1. a :: b" keeps its "::" as text.
        if (!bm.ordered) {
            if (auto sep = tagSeparator(t, pos, t.count())) {
                const ScalarSlice tag = t.slice(pos, sep->first);
                r.item.tag = parseObjects(tag, ObjectContainer::item);
                r.descriptive = true;
                pos = sep->second;
            }
        }
        std::vector<Line> body;
        body.reserve(bodyTo - bodyFrom + 1);
        bool sliced = false;
        // Text after the bullet becomes the first body line. sliced is set just in this case,
        // where the first line is the tail of a source line.
        if (pos < t.count()) {
            body.push_back(Line{t.slice(pos, t.count()), lines_[at].hasNewline});
            for (std::size_t j = bodyFrom; j < bodyTo; ++j) body.push_back(lines_[j]);
            sliced = true;
            r.item.preBlank = 0;
        } else {
            const auto [f, blanks] = contentsStartOf(lines_, bodyFrom, bodyTo);
            for (std::size_t j = f; j < bodyTo; ++j) body.push_back(lines_[j]);
            // The bullet line counts as one here: blanks 0 gives 1 and blanks 1 gives 2. An item
            // without a body keeps 0.
            r.item.preBlank = body.empty() ? 0 : static_cast<std::int64_t>(blanks) + 1;
        }
        r.basePostBlank = body.empty() ? 1 : 0;
        r.item.postBlank = r.basePostBlank;
        if (!body.empty()) r.item.children = parseBodyLines(std::move(body), sliced);
        return r;
    };

    auto indentOf = [&](std::size_t j) { return skipBlanks(lines_[j].text, 0); };

    OrgList list;
    // Later bullets do not change the kind, so "- a" followed by "1. b" at the same indent is one
    // unordered list.
    list.kind = first->ordered ? OrgListKind::ordered : OrgListKind::unordered;
    PendingList<OrgItem> items;
    std::size_t cur = i;
    BulletMatch bm = *first;
    std::size_t listEnd = i + 1;
    std::int64_t listPostBlank = 0;
    bool firstItem = true;
    while (true) {
        // How far the item reaches.
        std::size_t j = cur + 1;
        std::size_t itemEnd = hi;
        bool endsList = false;
        while (true) {
            if (j >= hi) {
                itemEnd = hi;
                endsList = true;
                break;
            }
            const Line& line = lines_[j];
            if (isBlankLine(line)) {
                std::size_t k = j;
                while (k < hi && isBlankLine(lines_[k])) ++k;
                // One blank line may lie inside an item or between items. Two in a row, or blanks
                // that run up to hi, end the list, and itemEnd then lies after them so that the
                // list consumes them.
                if (k - j >= 2 || k >= hi) {
                    itemEnd = k;
                    endsList = true;
                    break;
                }
                j = k;
                continue;
            }
            // This ends the item but not yet the list; the sibling test below decides that.
            if (indentOf(j) <= indent) {
                itemEnd = j;
                break;
            }
            // A closed block or drawer is jumped over whole, so blank lines or shallow text inside
            // it cannot end the item. If no end is found, just its opening line is passed.
            std::size_t next = j + 1;
            if (auto begin = blockBeginLine(line)) {
                if (auto e = blockEndIndex(j, begin->first, hi)) next = *e + 1;
            } else if (dynamicBlockBeginLine(line)) {
                if (auto e = dynamicBlockEndIndex(j, hi)) next = *e + 1;
            } else if (drawerName(line)) {
                if (auto e = drawerCloseIndex(j, hi)) next = *e + 1;
            }
            j = next;
        }
        // Counts the blank lines at the item's tail to keep them out of the body. The bound cur +
        // 1 keeps the bullet line itself from being counted.
        std::size_t g = 0;
        while (itemEnd - g > cur + 1 && isBlankLine(lines_[itemEnd - g - 1])) ++g;

        ItemResult r = parseItem(cur, cur + 1, itemEnd - g, bm);
        // The first item alone decides whether the list is descriptive.
        if (firstItem && r.descriptive) list.kind = OrgListKind::descriptive;
        firstItem = false;
        listEnd = itemEnd;
        listPostBlank = static_cast<std::int64_t>(g);

        std::optional<BulletMatch> sibling;
        if (!endsList) {
            sibling = bulletMatch(lines_[itemEnd]);
            // The line is not deeper than the list, so a different indent means a shallower
            // bullet, which cannot continue this list.
            if (sibling && sibling->indent != indent) sibling.reset();
        }
        if (!sibling) {
            // The last item keeps the postBlank from parseItem; the blank lines after it go to the
            // list instead.
            items.emplace_back(std::move(r.item));
            break;
        }
        // Between siblings the blank lines belong to the item. One blank line gives 1 after an
        // item with a body and 2 after one without.
        r.item.postBlank = r.basePostBlank + static_cast<std::int64_t>(g);
        items.emplace_back(std::move(r.item));
        cur = itemEnd;
        bm = std::move(*sibling);
    }
    list.children = items.take();
    list.postBlank = listPostBlank;
    return {OrgNode(std::move(list)), listEnd};
}

// --- Tables and fixed-width areas -------------------------------------------------

bool OrgParser::isFixedWidthLine(const Line& line) {
    const auto& t = line.text;
    const std::size_t i = skipBlanks(t, 0);
    // The colon must end the line or have a space after it: ": code" qualifies, ":name:" does not.
    return i < t.count() && t[i] == U':' && (i + 1 == t.count() || t[i + 1] == U' ');
}

// Line i must be a fixed-width line, since lines_[j - 1] is read after the loop. Newlines go
// between the lines and not after the last one.
std::pair<OrgNode, std::size_t> OrgParser::parseFixedWidth(std::size_t i, std::size_t hi) const {
    std::string value;
    std::size_t j = i;
    for (; j < hi; ++j) {
        const Line& line = lines_[j];
        if (line.text.empty() || !isFixedWidthLine(line)) break;
        if (j > i) value.push_back('\n');
        appendText(value, afterLineMarker(line.text));
    }
    OrgFixedWidth fixed;
    fixed.value = std::move(value);
    fixed.postBlank = lines_[j - 1].hasNewline ? 1 : 0;
    return {OrgNode(std::move(fixed)), j};
}

// Needs a "+" and then at least one group of dashes closed by "+". "+---+--+" is a rule, while
// "++" and "+--" are not.
bool OrgParser::isTableElRuleLine(const Line& line) {
    const auto& t = line.text;
    std::size_t i = skipBlanks(t, 0);
    if (i >= t.count() || t[i] != U'+') return false;
    ++i;
    std::size_t groups = 0;
    while (i < t.count() && t[i] == U'-') {
        while (i < t.count() && t[i] == U'-') ++i;
        if (i >= t.count() || t[i] != U'+') return false;
        ++i;
        ++groups;
    }
    return groups > 0 && skipBlanks(t, i) == t.count();
}

bool OrgParser::isTableLine(const Line& line) {
    const auto& t = line.text;
    const std::size_t i = skipBlanks(t, 0);
    return i < t.count() && t[i] == U'|';
}

// Looks no further than the first two scalars, so "|-" is enough.
bool OrgParser::isTableRuleLine(const Line& line) {
    const auto& t = line.text;
    const std::size_t i = skipBlanks(t, 0);
    return i + 1 < t.count() && t[i] == U'|' && t[i + 1] == U'-';
}

// Gives the index after a run of rule and row lines, provided it has two rules or more and ends
// with one. "+--+", "| a |", "+--+" gives i + 3.
std::optional<std::size_t> OrgParser::tableElEnd(std::size_t i, std::size_t hi) const {
    std::size_t rules = 0;
    std::size_t j = i;
    bool lastIsRule = false;
    for (; j < hi; ++j) {
        const Line& line = lines_[j];
        if (isTableElRuleLine(line)) {
            ++rules;
            lastIsRule = true;
        } else if (isTableLine(line)) {
            lastIsRule = false;
        } else {
            break;
        }
    }
    if (rules >= 2 && lastIsRule) return j;
    return std::nullopt;
}

std::optional<std::u32string> OrgParser::tblfmValue(const Line& line) {
    const auto& t = line.text;
    const std::size_t i = skipBlanks(t, 0);
    if (!matchesFolded(t, i, U"#+tblfm:")) return std::nullopt;
    // 8 is the length of "#+tblfm:". At least one space must follow; a line with nothing but
    // spaces after the key gives an empty formula, which still counts as one.
    std::size_t k = i + 8;
    if (k >= t.count() || t[k] != U' ') return std::nullopt;
    while (k < t.count() && t[k] == U' ') ++k;
    return u32(t, k, t.count());
}

// The "#+TBLFM:" lines from j on, the last one first, into the table's
// formulas: the index after them.
std::size_t OrgParser::readTblfm(OrgTable& table, std::size_t j, std::size_t hi) const {
    std::vector<std::string> formulas;
    for (; j < hi; ++j) {
        auto f = tblfmValue(lines_[j]);
        if (!f) break;
        formulas.insert(formulas.begin(), u8(*f));
    }
    if (!formulas.empty()) table.tblfm = std::move(formulas);
    return j;
}

// Takes the table lines from i on, then the formula lines that follow with no line between.
std::pair<OrgNode, std::size_t> OrgParser::parseTable(std::size_t i, std::size_t hi) const {
    // The rows and each row's cells are counted first, so that every list
    // is made once at its size.
    std::size_t last = i;
    while (last < hi && !lines_[last].text.empty() && isTableLine(lines_[last])) ++last;
    std::vector<OrgTableRow> rows;
    rows.reserve(last - i);
    std::size_t j = i;
    for (; j < last; ++j) {
        const Line& line = lines_[j];
        OrgTableRow row;
        if (isTableRuleLine(line)) {
            row.kind = OrgTableRowKind::rule;
        } else {
            row.kind = OrgTableRowKind::standard;
            const auto& t = line.text;
            const std::size_t bar = skipBlanks(t, 0);
            // Trailing blanks are cut so that a closing bar is the last scalar. "| a | b |" and "|
            // a | b" both give two cells, with no empty third one.
            const std::size_t end = trimmedEnd(t);
            std::size_t cells = 0;
            for (std::size_t k = bar + 1; k < end; ++k) {
                while (k < end && t[k] != U'|') ++k;
                ++cells;
            }
            row.children.reserve(cells);
            std::size_t k = bar + 1;
            while (k < end) {
                std::size_t e = k;
                while (e < end && t[e] != U'|') ++e;
                // Blanks around the cell are dropped; an all-blank cell becomes an empty slice and
                // keeps its place in the row.
                std::size_t a = k, b = e;
                while (a < b && isBlank(t[a])) ++a;
                while (b > a && isBlank(t[b - 1])) --b;
                const ScalarSlice text = t.slice(a, b);
                OrgTableCell cell;
                cell.children = parseObjects(text, ObjectContainer::tableCell);
                row.children.push_back(std::move(cell));
                k = e + 1;
            }
        }
        rows.push_back(std::move(row));
    }
    OrgTable table;
    table.flavour = orgTableFlavour(std::move(rows));
    const std::size_t next = readTblfm(table, j, hi);
    return {OrgNode(std::move(table)), next};
}

} // namespace voxlet::org
