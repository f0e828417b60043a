/*
 * Turns a range of lines into sibling element nodes. parseElementRun walks a half-open range,
 * folds blank lines into the node before them, gathers affiliated lines for the element that
 * follows, and leaves the rest to parseOneElement. That method tries the element kinds in a fixed
 * order, falls back to parseParagraph, and returns the node with the index where reading resumes.
 * A dynamic block recurses on the same lines, while a footnote body is copied into a sub-parser
 * because its first line may be only part of a source line. An opener whose closing line is not
 * found within the range is not taken as that element, so the upper bound must be passed down
 * unchanged.
 */
#include "OrgCore/Parser/detail/OrgParser.hpp"

#include "OrgCore/Parser/detail/OrgCharacterClasses.hpp"
#include "OrgCore/Parser/detail/OrgParserLineIndex.hpp"
#include "OrgCore/Parser/detail/OrgParserSupport.hpp"
#include "OrgCore/Parser/detail/OrgParserTree.hpp"

namespace voxlet::org {

using namespace detail;

// A comment marker is "#" at the end of the line or before a space, so "#+KEY: v" and "#tag" are
// not comments.
bool OrgParser::isCommentLine(const Line& line) {
    const auto& t = line.text;
    const std::size_t i = skipBlanks(t, 0);
    return i < t.count() && t[i] == U'#' && (i + 1 == t.count() || t[i + 1] == U' ');
}

bool OrgParser::isHorizontalRule(const Line& line) {
    const auto& t = line.text;
    std::size_t i = skipBlanks(t, 0);
    std::size_t dashes = 0;
    while (i < t.count() && t[i] == U'-') {
        ++i;
        ++dashes;
    }
    // Five dashes are the minimum and only blanks may follow: "-----  " is a rule, "----" and
    // "----- x" are not.
    return dashes >= 5 && skipBlanks(t, i) == t.count();
}

std::optional<std::u32string> OrgParser::latexEnvironmentOpenName(const Line& line) {
    const auto& t = line.text;
    std::size_t i = skipBlanks(t, 0);
    if (!matchesFolded(t, i, U"\\begin{")) return std::nullopt;
    // Seven scalars is the length of "\begin{"; the name starts right after it.
    i += 7;
    const std::size_t start = i;
    while (i < t.count() && (isAsciiAlnum(t[i]) || t[i] == U'*')) ++i;
    // An empty name or one with other scalars before "}" is rejected. Text after the brace is not
    // looked at, so "\begin{align*} x" yields "align*".
    if (i == start || i >= t.count() || t[i] != U'}') return std::nullopt;
    return u32(t, start, i);
}

// The index stores names in lower case, so the name is lowered before the lookup and case
// differences between the opening and closing lines do not matter.
std::optional<std::size_t> OrgParser::latexEnvironmentEndIndex(std::size_t i, const std::u32string& name,
                                                               std::size_t hi) const {
    const auto& ends = index().latexEnds;
    const auto it = ends.find(asciiLowered(name));
    if (it == ends.end()) return std::nullopt;
    // The search includes line i itself, so an environment may open and close on one line. An end
    // at or past hi belongs outside the range and counts as none.
    const auto e = LineIndex::atOrAfter(it->second, i);
    if (!e || *e >= hi) return std::nullopt;
    return e;
}

namespace {

// The "[fn:LABEL]" that opens a footnote definition in column 0, or none.
std::optional<FootnoteMatch> definitionLabel(const ScalarSlice& t) {
    auto m = footnoteMatch(t, 0, nullptr);
    if (m && m->label && !m->body) return m;
    return std::nullopt;
}

// A diary sexp line: "%%(" in column 0.
bool opensDiarySexp(const ScalarSlice& t) { return matchesExactly(t, 0, U"%%("); }

} // namespace

// Returns one past the last nonblank line of the definition opened at line o. Two blank lines in a
// row or another definition end it, and trailing blanks stay outside. With o = 3, text on 4 and 6,
// and blanks on 5, 7 and 8, the result is 7.
std::size_t OrgParser::footnoteDefinitionEnd(std::size_t o, std::size_t hi) const {
    std::size_t last = o + 1;
    bool blank = false;
    for (std::size_t j = o + 1; j < hi; ++j) {
        const Line& line = lines_[j];
        if (isBlankLine(line)) {
            if (blank) return last;
            blank = true;
        } else if (definitionLabel(line.text)) {
            return last;
        } else {
            last = j + 1;
            blank = false;
        }
    }
    return last;
}

std::vector<OrgNode> OrgParser::parseBodyLines(std::vector<Line> body, bool firstIsSliced) const {
    // The size has to be read before body is moved into the sub-parser.
    const std::size_t n = body.size();
    OrgParser sub(nullptr, std::move(body), settings_, firstIsSliced, radioLinks_, collector_, nesting_);
    return sub.parseElementRun(0, n, false, PropertyDrawerMode::notAllowed);
}

// Parses lines [a, b) into siblings. The mode tracks whether a property drawer may still open at
// the current position, and parseOneElement receives it as a plain yes or no.
std::vector<OrgNode> OrgParser::parseElementRun(std::size_t a, std::size_t b, bool mayOpenWithPlanning,
                                                PropertyDrawerMode mode) const {
    ORG_NESTING_LEVEL(*nesting_);
    PendingNodes elements;
    // A planning line counts only as the very first line, and it leaves the place right after it
    // open for a property drawer.
    if (mayOpenWithPlanning && a < b) {
        if (auto planning = planningLineNode(lines_[a])) {
            elements.emplace_back(std::move(*planning));
            ++a;
            mode = PropertyDrawerMode::afterLeadIn;
        }
    }
    // Run after each parsed element. Only a comment at the document start keeps the drawer
    // position open, and only once: the mode is then afterLeadIn, so a second comment closes it.
    auto update = [&mode](const OrgNode& node) {
        mode = (mode == PropertyDrawerMode::documentStart && node.typeName() == "comment")
                   ? PropertyDrawerMode::afterLeadIn
                   : PropertyDrawerMode::notAllowed;
    };
    // Affiliated lines starting before this index are known to attach to nothing.
    std::size_t unattachedUntil = 0;
    while (a < b) {
        if (isBlankLine(lines_[a])) {
            std::size_t n = a;
            while (n < b && isBlankLine(lines_[n])) ++n;
            // Blank lines are stored on the preceding node, so a range that starts with them has
            // nowhere to put them and is refused.
            if (elements.empty()) ORG_REFUSE("leading blank line inside a greater-block body");
            OrgNode& last = elements.back();
            // The node is the list's own: set in place, not copied.
            const std::int64_t blanks = last.postBlank().value_or(0) + static_cast<std::int64_t>(n - a);
            last = std::move(last).settingPostBlank(blanks);
            if (auto span = last.span()) {
                // The span grows to the end of the last blank line, which keeps it in step with
                // the postBlank count.
                span->end = static_cast<std::int64_t>(lines_[n - 1].end());
                last = std::move(last).settingSpan(span);
            }
            // A blank line closes the drawer position, even after a planning line or a leading
            // comment.
            mode = PropertyDrawerMode::notAllowed;
            a = n;
            continue;
        }
        // Without this bound, a run of affiliated lines that attaches to nothing would be scanned
        // again from each of its lines, at quadratic cost.
        if (a >= unattachedUntil) {
            std::vector<AffiliatedParts> parts;
            std::size_t i = a;
            while (i < b && !(i == 0 && firstLineIsSliced_)) {
                auto p = affiliatedParts(lines_[i]);
                if (!p) break;
                parts.push_back(std::move(*p));
                ++i;
            }
            if (!parts.empty()) {
                // Affiliated lines need a following element in the range. A blank line, a comment
                // or a clock line cannot carry them, and the lines are then parsed one by one as
                // ordinary elements.
                if (i < b && !isBlankLine(lines_[i]) && !isCommentLine(lines_[i]) && !isClockLine(lines_[i])) {
                    auto [node, next] = parseOneElement(i, b, false);
                    auto attached = std::move(node).settingAffiliated(*affiliatedValue(parts));
                    if (!attached) ORG_REFUSE("affiliated keywords attach to an element with no affiliated field");
                    node = std::move(*attached);
                    if (auto span = node.span()) {
                        // The span is pulled back to cover the affiliated lines, which
                        // parseOneElement did not see.
                        span->begin = static_cast<std::int64_t>(lines_[a].start());
                        node = std::move(node).settingSpan(span);
                    }
                    update(node);
                    elements.emplace_back(std::move(node));
                    a = next;
                    continue;
                }
                unattachedUntil = i;
            }
        }
        auto [node, next] = parseOneElement(a, b, mode != PropertyDrawerMode::notAllowed);
        update(node);
        elements.emplace_back(std::move(node));
        a = next;
    }
    return elements.take();
}

std::pair<OrgNode, std::size_t> OrgParser::parseOneElement(std::size_t i, std::size_t hi,
                                                           bool propertyDrawerAllowed) const {
    const Line& line = lines_[i];
    const ScalarSlice& t = line.text;
    if (i == 0 && firstLineIsSliced_) return parseParagraph(i, hi);
    // A look at the first nonblank scalar spares ordinary text the long chain of tests below.
    if (!mayOpenElement(t.at(skipBlanks(t, 0)))) return parseParagraph(i, hi);

    if (isHorizontalRule(line)) return {OrgNode(OrgHorizontalRule{}), i + 1};

    if (isCommentLine(line)) {
        std::string value;
        std::size_t j = i;
        for (; j < hi && isCommentLine(lines_[j]); ++j) {
            if (j > i) value.push_back('\n');
            appendText(value, afterLineMarker(lines_[j].text));
        }
        OrgComment comment;
        comment.value = std::move(value);
        return {OrgNode(std::move(comment)), j};
    }

    if (isClockLine(line)) return {clockNode(line), i + 1};

    if (auto block = parseBlock(i, hi)) return std::move(*block);

    if (auto name = latexEnvironmentOpenName(line)) {
        if (auto e = latexEnvironmentEndIndex(i, *name, hi)) {
            OrgLatexEnvironment env;
            env.value = sourceText(line, line.start(), lines_[*e].end());
            return {OrgNode(std::move(env)), *e + 1};
        }
    }

    if (const auto m = definitionLabel(t)) {
        const std::size_t e = footnoteDefinitionEnd(i, hi);
        const std::size_t c = skipBlanks(t, m->end);
        std::vector<Line> body;
        bool sliced = false;
        std::int64_t preBlank = 0;
        if (c < t.count()) {
            // Contents on the label's own line start at the first nonblank scalar after it. The
            // sub-parser has to know that this line is cut.
            body.push_back(Line{t.slice(c, t.count()), line.hasNewline});
            for (std::size_t j = i + 1; j < e; ++j) body.push_back(lines_[j]);
            sliced = true;
        } else {
            const auto [f, blanks] = contentsStartOf(lines_, i + 1, e);
            if (f < e) {
                for (std::size_t j = f; j < e; ++j) body.push_back(lines_[j]);
                // One is added to the count of blanks, so preBlank is 0 only when the contents
                // share the label's line or there are none.
                preBlank = static_cast<std::int64_t>(blanks) + 1;
            }
        }
        OrgFootnoteDefinition def;
        def.label = u8(*m->label);
        def.preBlank = preBlank;
        if (!body.empty()) def.children = parseBodyLines(std::move(body), sliced);
        return {OrgNode(std::move(def)), e};
    }

    // Remembered so that a dynamic block opener without an end is not read as a keyword further
    // down, although its line has the shape of one.
    bool dynamicBegin = false;
    if (auto dyn = dynamicBlockBeginLine(line)) {
        dynamicBegin = true;
        if (auto e = dynamicBlockEndIndex(i, hi)) {
            OrgDynamicBlock block;
            block.blockName = u8(dyn->first);
            if (dyn->second) block.arguments = u8(*dyn->second);
            block.children = parseElementRun(i + 1, *e, false, PropertyDrawerMode::notAllowed);
            return {OrgNode(std::move(block)), *e + 1};
        }
    }

    if (opensDiarySexp(t)) {
        OrgDiarySexp sexp;
        sexp.value = u8(t);
        return {OrgNode(std::move(sexp)), i + 1};
    }

    // Must come before the keyword test, since a "#+call:" line would pass that test too.
    if (auto call = babelCallValue(line)) {
        OrgBabelCall babel;
        babel.value = u8(*call);
        return {OrgNode(std::move(babel)), i + 1};
    }

    if (!dynamicBegin) {
        if (auto kw = keywordRange(line)) {
            OrgKeyword keyword;
            keyword.key = keywordKey(t.slice(kw->keyBegin, kw->keyEnd));
            keyword.value = u8(kw->value);
            return {OrgNode(std::move(keyword)), i + 1};
        }
    }

    if (bulletMatch(line)) return parseList(i, hi);

    if (auto drawer = parseDrawer(i, hi, propertyDrawerAllowed)) return std::move(*drawer);

    if (isFixedWidthLine(line)) return parseFixedWidth(i, hi);

    if (isTableElRuleLine(line)) {
        if (auto e = tableElEnd(i, hi)) {
            OrgTable table;
            table.flavour = tableElFlavour(sourceText(line, line.start(), lines_[*e - 1].end()));
            // The lines after the table are offered to readTblfm, which fills in the table and
            // tells where parsing resumes.
            const std::size_t next = readTblfm(table, *e, hi);
            return {OrgNode(std::move(table)), next};
        }
    }

    if (isTableLine(line)) return parseTable(i, hi);

    return parseParagraph(i, hi);
}

// Line i is taken without any test, so the result is at least i + 1 and callers move forward even
// on lines that look like a broken opener.
std::pair<OrgNode, std::size_t> OrgParser::parseParagraph(std::size_t i, std::size_t hi) const {
    std::size_t k = i + 1;
    for (; k < hi; ++k) {
        const Line& line = lines_[k];
        const ScalarSlice& t = line.text;
        const std::size_t first = skipBlanks(t, 0);
        if (first == t.count()) break;                       // blank
        if (!mayOpenElement(t[first])) continue;
        if (isHorizontalRule(line)) break;
        if (isCommentLine(line)) break;
        if (keywordRange(line)) break;
        if (t[first] == U'|') break;
        if (isTableElRuleLine(line)) break;
        // An opener ends the paragraph only if its closing line exists before hi. Otherwise the
        // line stays text; the environment and drawer tests below follow the same rule.
        if (auto begin = blockBeginLine(line)) {
            if (blockEndIndex(k, begin->first, hi)) break;
        }
        if (auto name = latexEnvironmentOpenName(line)) {
            if (latexEnvironmentEndIndex(k, *name, hi)) break;
        }
        if (isClockLine(line)) break;
        if (opensDiarySexp(t)) break;
        if (t[first] == U':' && (first + 1 == t.count() || t[first + 1] == U' ')) break;
        if (bulletMatch(line)) break;
        if (definitionLabel(t)) break;
        if (drawerName(line) && drawerCloseIndex(k, hi)) break;
        // Reading t[0] is valid because empty lines have already left the loop.
        if (t[0] == U'*' && (t.count() == 1 || t[1] == U'\t')) break;
    }
    const std::size_t begin = lines_[i].start();
    const std::size_t end = lines_[k - 1].end();
    // One slice covers the whole paragraph, line feeds included. This relies on lines i to k - 1
    // lying next to each other in one buffer.
    const ScalarSlice text(lines_[i].text.buffer(), begin, end - begin);
    OrgParagraph paragraph;
    paragraph.children = parseObjects(text, ObjectContainer::paragraph);
    // Both ranges start out equal; parseElementRun later moves begin back over affiliated lines
    // and end forward over blank lines.
    paragraph.span = OrgSpan{static_cast<std::int64_t>(begin), static_cast<std::int64_t>(end),
                             static_cast<std::int64_t>(begin), static_cast<std::int64_t>(end)};
    return {OrgNode(std::move(paragraph)), k};
}

} // namespace voxlet::org
