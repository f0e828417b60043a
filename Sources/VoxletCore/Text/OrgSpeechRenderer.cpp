/*
 * Turns Org syntax trees into plain text to be read aloud, with block separators that follow the
 * blank lines of the source. The walk uses its own stack of frames: makeFrame lists the children a
 * node needs rendered, evaluate runs them one by one, and finish builds the node's text from their
 * results. makeFrame and the finishing functions share an unwritten contract, since results arrive
 * by position and a change to what one asks for must be matched in the other. The constructor
 * indexes the source's lines, and separatorBefore later looks block positions up in that index.
 * addNode grows one reading across calls until takeReading hands it over and resets the state.
 */
#include "VoxletCore/Text/OrgSpeechRenderer.hpp"

#include "Base/UTF8.hpp"
#include "OrgCore/Tree/OrgRecords.hpp"
#include "VoxletCore/Text/detail/TextLines.hpp"
#include "VoxletCore/Text/TextScalars.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

namespace voxlet {

using namespace org;
using namespace text_detail;

namespace {

// Kept in upper case because finishBlock upper-cases a keyword's key before the lookup, so "title"
// and "Title" both match. A keyword outside this list is silent.
constexpr std::array<std::string_view, 6> kSpokenOrgKeywords{"TITLE", "SUBTITLE", "AUTHOR", "DATE", "DESCRIPTION", "KEYWORDS"};

// Empty text stays empty, so a missing title or value never becomes a lone full stop.
std::string withSentenceEnd(std::string text) {
    if (!text.empty() && !isSentenceEnd(lastScalar(text))) text.push_back('.');
    return text;
}

// Null means the node is not emphasis. Emphasis with no children still gives a non-null pointer to
// an empty list, so callers must test the pointer and not the size.
const OrgNodes* emphasisChildren(const OrgNode& node) {
    switch (node.kind()) {
    case OrgNodeKind::bold: return &node.getIf<OrgBold>()->children;
    case OrgNodeKind::italic: return &node.getIf<OrgItalic>()->children;
    case OrgNodeKind::underline: return &node.getIf<OrgUnderline>()->children;
    case OrgNodeKind::strikethrough: return &node.getIf<OrgStrikethrough>()->children;
    case OrgNodeKind::subscript: return &node.getIf<OrgSubscript>()->children;
    case OrgNodeKind::superscript: return &node.getIf<OrgSuperscript>()->children;
    default: return nullptr;
    }
}

// The kinds whose children are all rendered as blocks, one result per child. Headlines, lists and
// tables are left out because their results mix several child lists, which makeFrame and
// finishBlock take apart by hand.
const OrgNodes* containerChildren(const OrgNode& node) {
    switch (node.kind()) {
    case OrgNodeKind::document: return &node.getIf<OrgDocument>()->children;
    case OrgNodeKind::section: return &node.getIf<OrgSection>()->children;
    case OrgNodeKind::centerBlock: return &node.getIf<OrgCenterBlock>()->children;
    case OrgNodeKind::quoteBlock: return &node.getIf<OrgQuoteBlock>()->children;
    case OrgNodeKind::verseBlock: return &node.getIf<OrgVerseBlock>()->children;
    case OrgNodeKind::specialBlock: return &node.getIf<OrgSpecialBlock>()->children;
    default: return nullptr;
    }
}

// These kinds are finished as inline objects even when they are met in block mode; see finish.
bool isInlineKind(OrgNodeKind kind) {
    switch (kind) {
    case OrgNodeKind::bold: case OrgNodeKind::italic: case OrgNodeKind::underline: case OrgNodeKind::strikethrough:
    case OrgNodeKind::subscript: case OrgNodeKind::superscript: case OrgNodeKind::code: case OrgNodeKind::verbatim:
    case OrgNodeKind::text: case OrgNodeKind::inlineSrcBlock: case OrgNodeKind::lineBreak: case OrgNodeKind::link:
    case OrgNodeKind::timestamp: case OrgNodeKind::entity: case OrgNodeKind::citation:
    case OrgNodeKind::citationReference:
        return true;
    default:
        return false;
    }
}

// Joins the `count` results that start at `from`. A range running past the end is cut short, so
// missing results read as empty text.
std::string concatenated(const std::vector<std::string>& results, std::size_t from, std::size_t count) {
    std::string text;
    for (std::size_t i = from; i < from + count && i < results.size(); ++i) text += results[i];
    return text;
}

// Blank renderings are dropped before joining, so a silent child leaves no doubled separator
// behind. If nothing is left the result is empty, which spokenList uses to skip the item.
std::string punctuatedRenderings(const std::vector<std::string>& renderings) {
    std::vector<std::string> kept;
    for (const std::string& rendering : renderings) {
        if (trimmedWhiteSpace(rendering).empty()) continue;
        kept.push_back(OrgSpeechRenderer::punctuatedBlock(rendering));
    }
    return joined(kept, "\n\n");
}

// The blank lines the parser counted after a block. A fixed-width area's
// count also holds the line feed that ends its last line.
std::int64_t blankLinesAfter(const OrgNode& node) {
    // With no recorded count a fixed-width area gives -1, which separatorBefore treats like 0
    // because it only asks whether the number is above zero.
    const std::int64_t postBlank = node.postBlank().value_or(0);
    return node.kind() == OrgNodeKind::fixedWidth ? postBlank - 1 : postBlank;
}

} // namespace

// One node being rendered. It holds pointers into the tree, so the tree must stay in place until
// evaluate returns.
struct OrgSpeechRenderer::Frame {
    const OrgNode* node = nullptr;
    Mode mode = Mode::block;
    // The order here is the order of `results`: each entry yields exactly one string, possibly
    // empty.
    std::vector<std::pair<const OrgNode*, Mode>> pending;
    // Index of the next pending child to start; the frame is ready to finish once it reaches the
    // size of `pending`.
    std::size_t next = 0;
    std::vector<std::string> results;
};

OrgSpeechRenderer::OrgSpeechRenderer(std::string_view source, TextNormalizer::ProtectedSpeech& segments)
    : segments_(segments) {
    // One entry per line, including the empty last line after a closing line feed. The lines "a",
    // "" and "b" give false, true, false, and an empty source gives a single true.
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(source.find('\n', start), source.size());
        blankLines_.push_back(trimmedSpacesAndTabs(source.substr(start, end - start)).empty());
        if (end == source.size()) break;
        start = end + 1;
    }
    // Sized once: a long text has as many entries as lines, and the reading
    // is mostly no longer than its source.
    lineFeedOffsets_.reserve(static_cast<std::size_t>(std::count(source.begin(), source.end(), '\n')));
    reading_.reserve(source.size());
    // Positions are counted in scalars, not bytes, because node spans are compared with them. In
    // "é" followed by a line feed, the feed is at byte 2 but is recorded as scalar 1.
    for (std::size_t offset = 0; offset < source.size();) {
        const UTF8Step step = decodeUTF8At(source, offset);
        if (step.scalar == '\n') lineFeedOffsets_.push_back(scalarCount_);
        ++scalarCount_;
        offset += step.length;
    }
}

std::int64_t OrgSpeechRenderer::lineNumber(std::int64_t scalarOffset) const {
    const auto below = std::lower_bound(lineFeedOffsets_.begin(), lineFeedOffsets_.end(), scalarOffset);
    return 1 + static_cast<std::int64_t>(below - lineFeedOffsets_.begin());
}

// The source decides when the node has a span: a blank line directly above it gives a paragraph
// break, otherwise a single line feed. `blanksAbove` counts only for nodes without a span.
std::string_view OrgSpeechRenderer::separatorBefore(const std::optional<OrgSpan>& span,
                                                    std::int64_t blanksAbove) const {
    if (!span) return blanksAbove > 0 ? "\n\n" : "\n";
    if (span->begin < 1 || span->begin > scalarCount_) return "\n";
    const std::int64_t line = lineNumber(span->begin);
    if (line <= 1 || line - 2 >= static_cast<std::int64_t>(blankLines_.size())) return "\n";
    return blankLines_[static_cast<std::size_t>(line - 2)] ? "\n\n" : "\n";
}

void OrgSpeechRenderer::addPart(std::vector<Part>& parts, std::string_view rendering, const OrgNodes& nodes,
                                std::size_t index, std::int64_t blanksAboveFirst) {
    const std::string_view trimmed = trimmedWhiteSpace(rendering);
    if (trimmed.empty()) return;
    // The blanks come from the sibling directly before in the tree, even if that sibling was
    // silent and added no part. `index` must therefore be the position in `nodes`, not in `parts`.
    const std::int64_t blanksAbove = index == 0 ? blanksAboveFirst : blankLinesAfter(nodes[index - 1]);
    parts.push_back(Part{std::string(trimmed), nodes[index].span(), blanksAbove});
}

std::string OrgSpeechRenderer::joinBlocks(const std::vector<Part>& parts) const {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += separatorBefore(parts[i].span, parts[i].blanksAbove);
        text += parts[i].text;
    }
    return text;
}

std::string OrgSpeechRenderer::punctuatedBlock(std::string_view text) {
    std::string out;
    appendPunctuatedBlock(out, text);
    return out;
}

// Appends the text with a full stop after each piece between blank lines, so "One", a blank line
// and "Two" become "One." and "Two." with the blank line kept. Empty pieces, pieces that already
// end a sentence and pieces that open with the marker bytes tested below get no stop. What `out`
// held before is not changed.
void OrgSpeechRenderer::appendPunctuatedBlock(std::string& out, std::string_view text) {
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find("\n\n", start);
        const std::string_view piece = text.substr(start, end == std::string_view::npos ? end : end - start);
        out += piece;
        if (!piece.empty() && !piece.starts_with("\xEE\x80\x80") && !isSentenceEnd(lastScalar(piece))) out.push_back('.');
        if (end == std::string_view::npos) return;
        out += "\n\n";
        start = end + 2;
    }
}

// The prefixes are removed one after the other, so "file:#intro" becomes "intro". The order
// matters: the "#" is only at the front once "file:" is gone.
std::string OrgSpeechRenderer::normalizedLinkPath(std::string_view path) {
    if (path.starts_with("file:")) path.remove_prefix(5);
    if (path.starts_with("#")) path.remove_prefix(1);
    return std::string(path);
}

// A timestamp without a start is silent. The time is added only when both hour and minute are
// present, and an end adds its date alone.
std::string OrgSpeechRenderer::timestampText(const OrgTimestamp& timestamp) {
    if (!timestamp.start) return {};
    const OrgDate& start = *timestamp.start;
    std::string text = fmt::format("{:04d}-{:02d}-{:02d}", start.year, start.month, start.day);
    if (start.hour && start.minute) text += fmt::format(" {:02d}:{:02d}", *start.hour, *start.minute);
    if (timestamp.end) {
        text += fmt::format(" to {:04d}-{:02d}-{:02d}", timestamp.end->year, timestamp.end->month, timestamp.end->day);
    }
    return text;
}

// Decides which children are rendered and in what order. Whatever is queued here must be counted
// off in the same way by finishInlineObject, finishBlock and the spoken helpers, or their results
// shift onto the wrong places.
OrgSpeechRenderer::Frame OrgSpeechRenderer::makeFrame(const OrgNode& node, Mode mode) const {
    Frame frame;
    frame.node = &node;
    frame.mode = mode;
    const auto addAll = [&](const OrgNodes& nodes, Mode childMode) {
        for (const OrgNode& child : nodes) frame.pending.emplace_back(&child, childMode);
    };
    if (const OrgNodes* children = emphasisChildren(node)) {
        if (mode == Mode::inlineNode || isInlineKind(node.kind())) addAll(*children, Mode::inlineNode);
        return frame;
    }
    // Tested before the inline early return below, because a link needs its description rendered
    // in either mode.
    if (const auto* link = node.getIf<OrgLink>()) {
        if (link->description) addAll(*link->description, Mode::inlineNode);
        return frame;
    }
    // The remaining inline objects take their text from their own fields, so they queue nothing.
    if (mode == Mode::inlineNode) return frame;
    if (const OrgNodes* children = containerChildren(node)) {
        addAll(*children, Mode::block);
    } else if (const auto* headline = node.getIf<OrgHeadline>()) {
        // A commented headline queues nothing, so its whole subtree is never visited; finishBlock
        // then returns empty text for it.
        if (!headline->commented) {
            addAll(headline->title, Mode::inlineNode);
            addAll(headline->children, Mode::block);
        }
    } else if (const auto* paragraph = node.getIf<OrgParagraph>()) {
        for (const OrgNode& child : paragraph->children) {
            // Plain text is not queued, because spokenParagraph reads it from the node to split it
            // into lines. Only the other objects produce results.
            if (!child.is<OrgText>()) frame.pending.emplace_back(&child, Mode::inlineNode);
        }
    } else if (const auto* list = node.getIf<OrgList>()) {
        for (const OrgItem& item : list->children) {
            // All items share one flat queue: an item's tag objects first, then its blocks. The
            // tag condition must stay the same as in spokenList.
            if (list->kind == OrgListKind::descriptive && item.tag) addAll(*item.tag, Mode::inlineNode);
            addAll(item.children, Mode::block);
        }
    } else if (const auto* item = node.getIf<OrgItem>()) {
        addAll(item->children, Mode::block);
    } else if (const auto* table = node.getIf<OrgTable>()) {
        if (const auto* rows = std::get_if<OrgTable::OrgFlavour>(&table->flavour)) {
            for (const OrgTableRow& row : rows->rows) {
                // Rule rows have no cells to render. The objects of all other cells are queued
                // flat, and spokenTable regains the cell borders from each cell's child count.
                if (row.kind != OrgTableRowKind::standard) continue;
                for (const OrgTableCell& cell : row.children) addAll(cell.children, Mode::inlineNode);
            }
        }
    }
    return frame;
}

// Walks the tree depth first on a heap stack, so deep nesting does not use up the call stack. A
// node is finished only after all its queued children have delivered their results.
std::string OrgSpeechRenderer::evaluate(const OrgNode& node, Mode mode) {
    std::vector<Frame> stack;
    stack.push_back(makeFrame(node, mode));
    std::string result;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.pending.size()) {
            // The pair is copied and `next` advanced before the push, because push_back may move
            // the frames and leave `top` dangling. The loop then fetches `top` afresh.
            const auto [child, childMode] = top.pending[top.next++];
            stack.push_back(makeFrame(*child, childMode));
            continue;
        }
        std::string text = finish(top);
        stack.pop_back();
        if (stack.empty()) {
            result = std::move(text);
        } else {
            stack.back().results.push_back(std::move(text));
        }
    }
    return result;
}

std::string OrgSpeechRenderer::finish(Frame& frame) {
    // The kind can override the mode: an inline object standing directly in a section is still
    // finished as inline.
    if (frame.mode == Mode::inlineNode || isInlineKind(frame.node->kind())) return finishInline(frame);
    return finishBlock(frame);
}

// The parser keeps the blanks after an object in its postBlank, not in the
// following text; they are given back so words around a link or a piece of
// markup do not run together.
std::string OrgSpeechRenderer::finishInline(Frame& frame) {
    std::string text = finishInlineObject(frame);
    if (!frame.node->is<OrgText>() && !text.empty()) {
        // The count is held between 0 and 64, so a negative value cannot turn into a huge size and
        // a very large one cannot swell the reading. An object with no text gets no blanks either.
        const std::int64_t blanks = std::clamp<std::int64_t>(frame.node->postBlank().value_or(0), 0, 64);
        text.append(static_cast<std::size_t>(blanks), ' ');
    }
    return text;
}

std::string OrgSpeechRenderer::finishInlineObject(Frame& frame) {
    const OrgNode& node = *frame.node;
    if (emphasisChildren(node)) return concatenated(frame.results, 0, frame.results.size());
    switch (node.kind()) {
    case OrgNodeKind::text: return node.getIf<OrgText>()->value;
    case OrgNodeKind::code: return node.getIf<OrgCode>()->value;
    case OrgNodeKind::verbatim: return node.getIf<OrgVerbatim>()->value;
    case OrgNodeKind::inlineSrcBlock: return node.getIf<OrgInlineSrcBlock>()->value;
    case OrgNodeKind::lineBreak: return "\n";
    case OrgNodeKind::link: {
        std::string description = concatenated(frame.results, 0, frame.results.size());
        // The path is spoken when there is no description, and also when the description renders
        // to nothing.
        return description.empty() ? normalizedLinkPath(node.getIf<OrgLink>()->path) : description;
    }
    case OrgNodeKind::timestamp: return timestampText(*node.getIf<OrgTimestamp>());
    default: return {};
    }
}

namespace {

// What a paragraph, a list and a table say, from the readings of their
// objects and blocks in `results` (in the order the frame asked for them).

std::string spokenParagraph(const OrgParagraph& paragraph, std::vector<std::string>& results) {
    struct Piece {
        bool object;
        std::string text;
    };
    std::vector<std::vector<Piece>> lines(1);
    std::size_t next = 0;
    for (const OrgNode& child : paragraph.children) {
        if (const auto* text = child.getIf<OrgText>()) {
            const std::vector<std::string_view> pieces = splitLines(text->value);
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                // Each line feed inside a text opens a new line; the first piece continues the
                // current one, which may already hold an object.
                if (i > 0) lines.emplace_back();
                if (!pieces[i].empty()) lines.back().push_back({false, std::string(pieces[i])});
            }
        } else {
            // `next` moves only for non-text children, in step with what makeFrame queued for a
            // paragraph.
            lines.back().push_back({true, next < results.size() ? std::move(results[next]) : std::string()});
            ++next;
        }
    }
    std::vector<std::string> spoken;
    for (const auto& line : lines) {
        bool hasObject = false;
        std::string texts;
        std::string all;
        for (const Piece& piece : line) {
            hasObject = hasObject || piece.object;
            if (!piece.object) texts += piece.text;
            all += piece.text;
        }
        // A line is dropped when an object stands on it and its plain text is just one of these
        // words, such as "DEADLINE: " before a timestamp. Other words on the line keep it, and so
        // does the lack of any object.
        if (hasObject) {
            const std::string upper = asciiUpper(trimmedSpacesAndTabs(texts));
            if (upper == "SCHEDULED:" || upper == "DEADLINE:" || upper == "CLOSED:") continue;
        }
        const std::string_view trimmed = trimmedSpacesAndTabs(all);
        if (!trimmed.empty()) spoken.emplace_back(trimmed);
    }
    return joined(spoken, " ");
}

std::string spokenList(const OrgList& list, std::vector<std::string>& results) {
    std::vector<std::string> items;
    std::size_t next = 0;
    for (const OrgItem& item : list.children) {
        std::string tag;
        if (list.kind == OrgListKind::descriptive && item.tag) {
            tag = concatenated(results, next, item.tag->size());
            // Advanced before the item can be skipped below, so a silent item does not shift the
            // results of those after it.
            next += item.tag->size();
        }
        std::vector<std::string> renderings;
        for (std::size_t i = 0; i < item.children.size(); ++i, ++next) {
            if (next < results.size()) renderings.push_back(std::move(results[next]));
        }
        const std::string body = punctuatedRenderings(renderings);
        // An item without a body is left out even if it has a tag.
        if (body.empty()) continue;
        if (list.kind == OrgListKind::ordered) {
            // The item's own bullet is spoken, not a running count, so a skipped item leaves the
            // numbers of the others as written.
            items.push_back(std::string(trimmedWhiteSpace(item.bullet)) + " " + body);
        } else if (list.kind == OrgListKind::descriptive && !tag.empty()) {
            items.push_back(tag + ": " + body);
        } else {
            items.push_back(body);
        }
    }
    return joined(items, "\n\n");
}

std::string spokenTable(const OrgTable& table, const std::vector<std::string>& results) {
    const auto* rows = std::get_if<OrgTable::OrgFlavour>(&table.flavour);
    if (rows == nullptr) return {};
    std::vector<std::vector<std::string>> body;
    std::optional<std::vector<std::string>> header;
    std::size_t next = 0;
    for (const OrgTableRow& row : rows->rows) {
        if (row.kind == OrgTableRowKind::rule) {
            // Only the first rule with a row above it makes a header, and only from the first kept
            // row. Rows A, B, a rule and C give the header A and the body B, C; a rule at the very
            // top is ignored.
            if (!header && !body.empty()) {
                header = std::move(body.front());
                body.erase(body.begin());
            }
            continue;
        }
        std::vector<std::string> cells;
        bool anyText = false;
        for (const OrgTableCell& cell : row.children) {
            cells.push_back(concatenated(results, next, cell.children.size()));
            next += cell.children.size();
            anyText = anyText || !cells.back().empty();
        }
        // A row whose cells are all empty is dropped, but its cells have already been counted off
        // in `next`.
        if (anyText) body.push_back(std::move(cells));
    }
    // A table left with only a header says nothing.
    if (body.empty()) return {};
    return TextNormalizer::spokenTableRows(body, header);
}

} // namespace

std::string OrgSpeechRenderer::finishBlock(Frame& frame) {
    const OrgNode& node = *frame.node;
    std::vector<std::string>& results = frame.results;
    if (const OrgNodes* children = containerChildren(node)) {
        std::vector<Part> parts;
        for (std::size_t i = 0; i < children->size() && i < results.size(); ++i) {
            // The 0 has no effect on the output: child 0 can only become the first part, and
            // joinBlocks puts no separator before that one.
            addPart(parts, results[i], *children, i, 0);
        }
        return joinBlocks(parts);
    }
    switch (node.kind()) {
    case OrgNodeKind::headline: {
        const auto& headline = *node.getIf<OrgHeadline>();
        if (headline.commented) return {};
        const std::size_t titleCount = headline.title.size();
        std::vector<Part> parts;
        // Results 0 to `titleCount` - 1 are the title's objects and the rest are the child blocks.
        // The title part is added even when empty; the separator it then leaves at the front is
        // trimmed off by addPart or addNode.
        parts.push_back(Part{withSentenceEnd(concatenated(results, 0, titleCount)), headline.span, 0});
        // Above the first child stand the headline line and its preBlank lines.
        for (std::size_t i = 0; i < headline.children.size() && titleCount + i < results.size(); ++i) {
            addPart(parts, results[titleCount + i], headline.children, i, headline.preBlank);
        }
        return joinBlocks(parts);
    }
    case OrgNodeKind::paragraph: return spokenParagraph(*node.getIf<OrgParagraph>(), results);
    case OrgNodeKind::list: return spokenList(*node.getIf<OrgList>(), results);
    case OrgNodeKind::item: return punctuatedRenderings(results);
    case OrgNodeKind::table: return spokenTable(*node.getIf<OrgTable>(), results);
    case OrgNodeKind::keyword: {
        const auto& keyword = *node.getIf<OrgKeyword>();
        const std::string key = asciiUpper(keyword.key);
        if (keyword.value.empty() ||
            std::find(kSpokenOrgKeywords.begin(), kSpokenOrgKeywords.end(), key) == kSpokenOrgKeywords.end()) {
            return {};
        }
        return withSentenceEnd(keyword.value);
    }
    // Literal blocks go through `segments_`, and what protect returns takes their place in the
    // reading.
    case OrgNodeKind::exampleBlock: return segments_.protect(node.getIf<OrgExampleBlock>()->value);
    case OrgNodeKind::fixedWidth: return segments_.protect(node.getIf<OrgFixedWidth>()->value);
    case OrgNodeKind::srcBlock: return segments_.protect(node.getIf<OrgSrcBlock>()->value);
    // Block kinds not listed above are silent, and the joining code skips their empty text.
    default: return {};
    }
}

std::string OrgSpeechRenderer::renderBlock(const OrgNode& node) { return evaluate(node, Mode::block); }

std::string OrgSpeechRenderer::renderInlineNode(const OrgNode& node) { return evaluate(node, Mode::inlineNode); }

// Adds to whatever addNode has already gathered, then takes all of it.
std::string OrgSpeechRenderer::renderNodes(const std::vector<OrgNode>& nodes) {
    for (const OrgNode& node : nodes) addNode(node);
    return takeReading();
}

// joinBlocks one part at a time: the node before is the one added last.
void OrgSpeechRenderer::addNode(const OrgNode& node) {
    // Kept in a named string because `trimmed` is a view into it.
    const std::string rendering = renderBlock(node);
    const std::string_view trimmed = trimmedWhiteSpace(rendering);
    if (!trimmed.empty()) {
        if (readingHasBlocks_) reading_ += separatorBefore(node.span(), blanksAfterLastNode_);
        reading_ += trimmed;
        readingHasBlocks_ = true;
    }
    // Updated even when the node was silent, so the next node sees the blanks directly above it
    // and not those after the last spoken one.
    blanksAfterLastNode_ = blankLinesAfter(node);
}

// Clears the joining state together with the text, so the next node starts a new reading without a
// separator. The source index is kept, so further nodes must come from the same source.
std::string OrgSpeechRenderer::takeReading() {
    readingHasBlocks_ = false;
    blanksAfterLastNode_ = 0;
    return std::exchange(reading_, std::string());
}

} // namespace voxlet
