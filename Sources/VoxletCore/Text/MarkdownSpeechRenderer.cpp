// The Markdown speech renderer over cmark-gfm. cmark types stay in this file.
#include "VoxletCore/Text/OrgSpeechRenderer.hpp"
#include "VoxletCore/Text/TextNormalizer.hpp"
#include "VoxletCore/Text/detail/CmarkArena.hpp"
#include "VoxletCore/Text/detail/MarkdownPieces.hpp"
#include "VoxletCore/Text/detail/TextGuards.hpp"
#include "VoxletCore/Text/detail/TextLines.hpp"
#include "VoxletCore/Text/TextScalars.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace voxlet::TextNormalizer {

namespace {

using namespace text_detail;

struct DocumentDeleter {
    void operator()(cmark_node* node) const noexcept { cmark_node_free(node); }
};
struct ParserDeleter {
    void operator()(cmark_parser* parser) const noexcept { cmark_parser_free(parser); }
};
struct IteratorDeleter {
    void operator()(cmark_iter* iterator) const noexcept { cmark_iter_free(iterator); }
};
using Document = std::unique_ptr<cmark_node, DocumentDeleter>;

// The tree's blocks are cut from `arena`, which must outlive it.
Document parseMarkdown(std::string_view text, CmarkArena& arena) {
    static std::once_flag registered;
    std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
    const CmarkArena::Use use(arena);
    std::unique_ptr<cmark_parser, ParserDeleter> parser(
        cmark_parser_new_with_mem(CMARK_OPT_SOURCEPOS | CMARK_OPT_SMART, CmarkArena::allocator()));
    if (!parser) return nullptr;
    for (const char* name : {"table", "strikethrough", "tasklist"}) {
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
            cmark_parser_attach_syntax_extension(parser.get(), extension);
        }
    }
    cmark_parser_feed(parser.get(), text.data(), text.size());
    return Document(cmark_parser_finish(parser.get()));
}

std::string literalOf(cmark_node* node) {
    const char* literal = cmark_node_get_literal(node);
    return literal != nullptr ? std::string(literal) : std::string();
}

std::string urlOf(cmark_node* node) {
    const char* url = cmark_node_get_url(node);
    return url != nullptr ? std::string(url) : std::string();
}

bool typeIs(cmark_node* node, const char* name) {
    const char* type = cmark_node_get_type_string(node);
    return type != nullptr && std::strcmp(type, name) == 0;
}

// The kinds the cmark iterator visits once, without an exit event.
bool isLeaf(cmark_node* node) {
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_HTML_BLOCK: case CMARK_NODE_THEMATIC_BREAK: case CMARK_NODE_CODE_BLOCK: case CMARK_NODE_TEXT:
    case CMARK_NODE_SOFTBREAK: case CMARK_NODE_LINEBREAK: case CMARK_NODE_CODE: case CMARK_NODE_HTML_INLINE:
        return true;
    default:
        return false;
    }
}

bool containsLinkOrImage(cmark_node* root) {
    std::unique_ptr<cmark_iter, IteratorDeleter> iterator(cmark_iter_new(root));
    for (cmark_event_type event = cmark_iter_next(iterator.get()); event != CMARK_EVENT_DONE;
         event = cmark_iter_next(iterator.get())) {
        const cmark_node_type type = cmark_node_get_type(cmark_iter_get_node(iterator.get()));
        if (type == CMARK_NODE_LINK || type == CMARK_NODE_IMAGE) return true;
    }
    return false;
}

struct SourceRange {
    int startLine = 0;
    int startColumn = 0;
    int endLine = 0;
    int endColumn = 0;
    friend bool operator==(const SourceRange&, const SourceRange&) = default;
};

// The node's place in the text, when its piece starts after `linesBefore` lines.
std::optional<SourceRange> rangeOf(cmark_node* node, int linesBefore) {
    const int line = cmark_node_get_start_line(node);
    if (line <= 0) return std::nullopt;
    return SourceRange{line + linesBefore, cmark_node_get_start_column(node),
                       cmark_node_get_end_line(node) + linesBefore, cmark_node_get_end_column(node)};
}

class MarkdownSpeechRenderer {
public:
    MarkdownSpeechRenderer(std::string_view text, bool ignoreLinkDestinations, ProtectedSpeech& segments)
        : sourceLines_(text), ignoreLinkDestinations_(ignoreLinkDestinations), segments_(segments) {
        // The reading is about as long as the text: one allocation, no
        // copies while it grows.
        reading_.reserve(text.size());
    }

    // Speaks the blocks of one parsed piece of the text, whose first line is
    // line `linesBefore` + 1 of the text, after those of the pieces before it.
    // One walk with cmark's own iterator: a frame per open container holds
    // the renderings of its finished children, so nesting costs heap, not
    // stack; the document's own children go straight into the reading.
    // The frames outlive a piece and keep their buffers: a frame taken up
    // again is cleared, not made, and a paragraph of the document goes from
    // its frame into the reading without a string of its own.
    void renderPiece(cmark_node* document, int linesBefore) {
        linesBefore_ = linesBefore;
        depth_ = 0;
        std::unique_ptr<cmark_iter, IteratorDeleter> iterator(cmark_iter_new(document));
        for (cmark_event_type event = cmark_iter_next(iterator.get()); event != CMARK_EVENT_DONE;
             event = cmark_iter_next(iterator.get())) {
            cmark_node* node = cmark_iter_get_node(iterator.get());
            if (event == CMARK_EVENT_ENTER && !isLeaf(node)) {
                enter(node);
                continue;
            }
            // Inline text goes straight onto the end of its joining parent:
            // no string of its own per text node.
            if (event == CMARK_EVENT_ENTER && depth_ > 1 && top().joins) {
                const cmark_node_type type = cmark_node_get_type(node);
                if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE) {
                    if (const char* literal = cmark_node_get_literal(node)) top().joined += literal;
                    continue;
                }
                if (type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK) {
                    top().joined.push_back(' ');
                    continue;
                }
            }
            Child child{node, {}, {}};
            if (event == CMARK_EVENT_ENTER) {
                child.text = renderLeaf(node);
            } else {
                if (depth_ == 0) continue;
                Frame& frame = frames_[--depth_];
                if (depth_ == 1 && frame.joins && cmark_node_get_type(node) == CMARK_NODE_PARAGRAPH) {
                    appendBlock(node, frame.joined);
                    continue;
                }
                child.text = finish(frame, child.cells);
            }
            if (depth_ == 1) {
                appendBlock(child.node, child.text);
            } else if (depth_ > 1) {
                if (top().joins) {
                    top().joined += child.text;
                } else {
                    top().children.push_back(std::move(child));
                }
            }
        }
    }

    std::string takeReading() { return std::move(reading_); }

private:
    struct Child {
        cmark_node* node;
        std::string text;
        std::vector<std::string> cells;  // of a table row
    };
    // A frame whose rendering is its children's texts end to end keeps only
    // that text (`joined`); the others keep each child.
    struct Frame {
        cmark_node* node = nullptr;
        bool joins = false;
        std::string joined;
        std::vector<Child> children;
    };

    Frame& top() { return frames_[depth_ - 1]; }

    void enter(cmark_node* node) {
        if (depth_ == frames_.size()) frames_.emplace_back();
        Frame& frame = frames_[depth_++];
        frame.node = node;
        frame.joins = joinsChildren(node);
        frame.joined.clear();
        frame.children.clear();
    }

    static bool joinsChildren(cmark_node* node) {
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_DOCUMENT: case CMARK_NODE_BLOCK_QUOTE: case CMARK_NODE_ITEM: case CMARK_NODE_LIST:
            return false;
        // The common kinds, known without comparing the extensions' names.
        case CMARK_NODE_PARAGRAPH: case CMARK_NODE_HEADING: case CMARK_NODE_EMPH: case CMARK_NODE_STRONG:
        case CMARK_NODE_LINK: case CMARK_NODE_IMAGE:
            return true;
        default:
            return !typeIs(node, "table") && !typeIs(node, "table_row") && !typeIs(node, "table_header");
        }
    }

    std::string renderLeaf(cmark_node* node) {
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_TEXT: case CMARK_NODE_CODE: return literalOf(node);
        case CMARK_NODE_SOFTBREAK: case CMARK_NODE_LINEBREAK: return " ";
        case CMARK_NODE_HTML_INLINE: return inlineHTMLReplacement(literalOf(node));
        case CMARK_NODE_CODE_BLOCK: return segments_.protect(literalOf(node));
        case CMARK_NODE_HTML_BLOCK: return htmlSpeechText(literalOf(node), segments_).value_or(std::string());
        default: return {};
        }
    }

    static std::string inlineHTMLReplacement(std::string_view raw) {
        if (raw.size() < 2 || raw.front() != '<' || raw.back() != '>') return {};
        const std::string_view inner = raw.substr(1, raw.size() - 2);
        if (inner.starts_with("!--")) return {};
        const auto kind = droppableHTMLTagKind(inner);
        return kind && *kind == HTMLTagKind::block ? " " : "";
    }

    // The frame is done with once its text is taken: a lone child's text is
    // moved, not copied.
    static std::string inlineText(Frame& frame) {
        if (frame.joins) return std::move(frame.joined);
        if (frame.children.size() == 1) return std::move(frame.children.front().text);
        std::size_t length = 0;
        for (const Child& child : frame.children) length += child.text.size();
        std::string text;
        text.reserve(length);
        for (const Child& child : frame.children) text += child.text;
        return text;
    }

    static std::string punctuatedChildren(const Frame& frame) {
        std::string text;
        bool first = true;
        for (const Child& child : frame.children) {
            if (trimmedWhiteSpace(child.text).empty()) continue;
            if (!first) text += "\n\n";
            first = false;
            OrgSpeechRenderer::appendPunctuatedBlock(text, child.text);
        }
        return text;
    }

    std::string blockSeparator(const std::optional<SourceRange>& after, const std::optional<SourceRange>& before) const {
        if ((!after && !before) || (after && before && *after == *before)) return "\n";
        if (before) {
            const int line = before->startLine;
            if (line - 1 >= 1 && static_cast<std::size_t>(line - 1) <= sourceLines_.size()) {
                return trimmedSpacesAndTabs(sourceLines_[static_cast<std::size_t>(line - 2)]).empty() ? "\n\n" : "\n";
            }
        }
        return "\n";
    }

    // The document's blocks, joined as they come by the blank lines above them.
    void appendBlock(cmark_node* node, std::string_view text) {
        if (trimmedWhiteSpace(text).empty()) return;
        const std::optional<SourceRange> range = rangeOf(node, linesBefore_);
        if (!firstBlock_) reading_ += blockSeparator(previousBlock_, range);
        firstBlock_ = false;
        reading_ += text;
        previousBlock_ = range;
    }

    bool isATXHeading(cmark_node* heading) const {
        const int line = cmark_node_get_start_line(heading) + linesBefore_;
        if (line <= 0 || static_cast<std::size_t>(line) > sourceLines_.size()) return true;
        return trimmedSpacesAndTabs(sourceLines_[static_cast<std::size_t>(line - 1)]).starts_with("#");
    }

    std::string finish(Frame& frame, std::vector<std::string>& cellsOut) {
        cmark_node* node = frame.node;
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_DOCUMENT: return {};  // its blocks are in the reading already
        case CMARK_NODE_HEADING: {
            std::string text = inlineText(frame);
            if (isATXHeading(node) && !text.empty() && !isSentenceEnd(lastScalar(text))) text.push_back('.');
            return text;
        }
        case CMARK_NODE_PARAGRAPH: return inlineText(frame);
        case CMARK_NODE_BLOCK_QUOTE: case CMARK_NODE_ITEM: return punctuatedChildren(frame);
        case CMARK_NODE_LIST: {
            const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
            const long long start = cmark_node_get_list_start(node);
            std::vector<std::string> items;
            long long position = 0;
            for (const Child& child : frame.children) {
                const long long number = start + position++;
                if (child.text.empty()) continue;
                items.push_back(ordered ? std::to_string(number) + ". " + child.text : child.text);
            }
            return joined(items, "\n\n");
        }
        case CMARK_NODE_LINK: case CMARK_NODE_IMAGE: {
            const std::string text = inlineText(frame);
            if (ignoreLinkDestinations_) return text;
            const std::string destination = urlOf(node);
            if (destination.empty()) return text;
            const bool image = cmark_node_get_type(node) == CMARK_NODE_IMAGE;
            return (image ? "![" : "[") + text + "](" + destination + ")";
        }
        default: break;
        }
        if (typeIs(node, "table")) {
            std::optional<std::vector<std::string>> header;
            std::vector<std::vector<std::string>> body;
            for (const Child& row : frame.children) {
                if (cmark_gfm_extensions_get_table_row_is_header(row.node) != 0) {
                    if (!row.cells.empty()) header = row.cells;
                } else {
                    body.push_back(row.cells);
                }
            }
            return spokenTableRows(body, header);
        }
        // The head row names itself "table_header".
        if (typeIs(node, "table_row") || typeIs(node, "table_header")) {
            for (const Child& cell : frame.children) cellsOut.push_back(cell.text);
        }
        return inlineText(frame);
    }

    LineIndex sourceLines_;
    bool ignoreLinkDestinations_;
    ProtectedSpeech& segments_;
    int linesBefore_ = 0;
    std::string reading_;
    std::vector<Frame> frames_;
    std::size_t depth_ = 0;  // frames in use
    std::optional<SourceRange> previousBlock_;
    bool firstBlock_ = true;
};

bool isBlankLine(std::string_view line) {
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

bool isASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether a piece of `lines` lines, the last of them blank, may end after its
// last block. A fenced code or HTML block still open at the piece's end would
// run on into the next piece; cmark ends such a block on the piece's last
// line, while one closed by its own end line (or by the blank line) ends
// above it. An indented code block reaching the end is treated alike.
bool endsWithClosedBlock(cmark_node* document, int lines) {
    cmark_node* last = cmark_node_last_child(document);
    if (last == nullptr) return true;
    const cmark_node_type type = cmark_node_get_type(last);
    if (type != CMARK_NODE_CODE_BLOCK && type != CMARK_NODE_HTML_BLOCK) return true;
    return cmark_node_get_end_line(last) < lines;
}

// A piece of the text: its bytes and the number of lines before it.
struct PieceRange {
    std::size_t start = 0;
    std::size_t end = 0;
    int linesBefore = 0;
};

// The arena comes first, so that the tree goes before it.
struct ParsedPiece {
    std::unique_ptr<CmarkArena> arena;
    Document document;
    PieceRange range;
};

// The text's pieces, parsed, one at a time. A piece ends at the first line
// that can end it once it holds `pieceBytes`; when its last block may still
// be open there, it grows to twice that size before it tries again, so no
// text is parsed more than about twice over.
class MarkdownPieces {
public:
    MarkdownPieces(std::string_view text, std::size_t pieceBytes)
        : text_(text), pieceBytes_(text.find("]:") == std::string_view::npos ? pieceBytes : std::string_view::npos),
          leastSize_(pieceBytes_) {}

    // The next piece, or none after the last one or when cmark gives no tree.
    std::optional<ParsedPiece> next() {
        while (lineStart_ < text_.size()) {
            const std::size_t lineEnd = std::min(text_.find('\n', lineStart_), text_.size());
            const std::string_view content = text_.substr(lineStart_, lineEnd - lineStart_);
            std::optional<ParsedPiece> piece;
            if (previousBlank_ && lineStart_ - start_ >= leastSize_ && !content.empty() &&
                isASCIILetter(content.front())) {
                piece = parsed(lineStart_);
                if (!piece) return std::nullopt;
                if (endsWithClosedBlock(piece->document.get(), line_ - linesBeforeStart_)) {
                    start_ = lineStart_;
                    linesBeforeStart_ = line_;
                    leastSize_ = pieceBytes_;
                } else {
                    leastSize_ = 2 * (lineStart_ - start_);
                    piece.reset();
                }
            }
            previousBlank_ = isBlankLine(content);
            lineStart_ = lineEnd + 1;
            ++line_;
            if (piece) return piece;
        }
        if (finished_) return std::nullopt;
        finished_ = true;
        return parsed(text_.size());
    }

    bool failed() const noexcept { return failed_; }

    // A piece handed out before, parsed again.
    std::optional<ParsedPiece> parsedAgain(const PieceRange& range) {
        auto arena = std::make_unique<CmarkArena>();
        Document document = parseMarkdown(text_.substr(range.start, range.end - range.start), *arena);
        if (!document) {
            failed_ = true;
            return std::nullopt;
        }
        return ParsedPiece{std::move(arena), std::move(document), range};
    }

private:
    std::optional<ParsedPiece> parsed(std::size_t end) {
        return parsedAgain(PieceRange{start_, end, linesBeforeStart_});
    }

    std::string_view text_;
    std::size_t pieceBytes_;
    std::size_t leastSize_;
    std::size_t start_ = 0;
    int linesBeforeStart_ = 0;
    std::size_t lineStart_ = 0;
    int line_ = 0;
    bool previousBlank_ = false;
    bool finished_ = false;
    bool failed_ = false;
};

bool onlyParagraphs(cmark_node* document) {
    for (cmark_node* child = cmark_node_first_child(document); child != nullptr; child = cmark_node_next(child)) {
        if (cmark_node_get_type(child) != CMARK_NODE_PARAGRAPH) return false;
    }
    return true;
}

} // namespace

std::optional<std::string> markdownSpeechText(std::string_view text, bool ignoreMarkdownLinkDestinations,
                                              ProtectedSpeech& segments) {
    return markdownSpeechTextInPieces(text, ignoreMarkdownLinkDestinations, segments, kMarkdownPieceBytes);
}

} // namespace voxlet::TextNormalizer

namespace voxlet::text_detail {

std::optional<std::string> markdownSpeechTextInPieces(std::string_view text, bool ignoreLinkDestinations,
                                                      TextNormalizer::ProtectedSpeech& segments,
                                                      std::size_t pieceBytes) {
    using namespace TextNormalizer;
    if (!markdownFitsParser(text)) return std::nullopt;
    // Plain paragraphs (with no link or image, when links are spoken by
    // their text) are left to the readable-text fallback: the pieces are
    // looked through up to the first one with another block, and only the
    // plain pieces before it are parsed a second time when it comes.
    MarkdownPieces pieces(text, pieceBytes);
    std::vector<PieceRange> plainPieces;
    std::optional<ParsedPiece> structured;
    bool linkOrImage = false;
    while (std::optional<ParsedPiece> piece = pieces.next()) {
        if (!onlyParagraphs(piece->document.get())) {
            structured = std::move(piece);
            break;
        }
        linkOrImage = linkOrImage || (ignoreLinkDestinations && containsLinkOrImage(piece->document.get()));
        plainPieces.push_back(piece->range);
    }
    if (pieces.failed() || (!structured && !linkOrImage)) return std::nullopt;
    MarkdownSpeechRenderer renderer(text, ignoreLinkDestinations, segments);
    for (const PieceRange& range : plainPieces) {
        const std::optional<ParsedPiece> piece = pieces.parsedAgain(range);
        if (!piece) return std::nullopt;
        renderer.renderPiece(piece->document.get(), range.linesBefore);
    }
    if (structured) {
        renderer.renderPiece(structured->document.get(), structured->range.linesBefore);
        structured.reset();
        while (const std::optional<ParsedPiece> piece = pieces.next()) {
            renderer.renderPiece(piece->document.get(), piece->range.linesBefore);
        }
        if (pieces.failed()) return std::nullopt;
    }
    return renderer.takeReading();
}

} // namespace voxlet::text_detail
