// The Markdown speech renderer over cmark-gfm. cmark types stay in this file.
#include "VoxletCore/Text/OrgSpeechRenderer.hpp"
#include "VoxletCore/Text/TextNormalizer.hpp"
#include "VoxletCore/Text/detail/TextGuards.hpp"
#include "VoxletCore/Text/detail/TextLines.hpp"
#include "VoxletCore/Text/TextScalars.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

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

Document parseMarkdown(std::string_view text) {
    static std::once_flag registered;
    std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
    std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(CMARK_OPT_SOURCEPOS | CMARK_OPT_SMART));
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

std::optional<SourceRange> rangeOf(cmark_node* node) {
    const int line = cmark_node_get_start_line(node);
    if (line <= 0) return std::nullopt;
    return SourceRange{line, cmark_node_get_start_column(node), cmark_node_get_end_line(node),
                       cmark_node_get_end_column(node)};
}

class MarkdownSpeechRenderer {
public:
    MarkdownSpeechRenderer(std::string_view text, bool ignoreLinkDestinations, ProtectedSpeech& segments)
        : sourceLines_(splitLines(text)), ignoreLinkDestinations_(ignoreLinkDestinations), segments_(segments) {}

    // One walk with cmark's own iterator: a frame per open container holds
    // the renderings of its finished children, so nesting costs heap, not
    // stack.
    std::string render(cmark_node* document) {
        std::vector<Frame> stack;
        std::string result;
        std::unique_ptr<cmark_iter, IteratorDeleter> iterator(cmark_iter_new(document));
        for (cmark_event_type event = cmark_iter_next(iterator.get()); event != CMARK_EVENT_DONE;
             event = cmark_iter_next(iterator.get())) {
            cmark_node* node = cmark_iter_get_node(iterator.get());
            if (event == CMARK_EVENT_ENTER && !isLeaf(node)) {
                stack.push_back(Frame{node, {}});
                continue;
            }
            Child child{node, {}, {}};
            if (event == CMARK_EVENT_ENTER) {
                child.text = renderLeaf(node);
            } else {
                if (stack.empty()) continue;
                Frame frame = std::move(stack.back());
                stack.pop_back();
                child.text = finish(frame, child.cells);
            }
            if (stack.empty()) {
                result = std::move(child.text);
            } else {
                stack.back().children.push_back(std::move(child));
            }
        }
        return result;
    }

private:
    struct Child {
        cmark_node* node;
        std::string text;
        std::vector<std::string> cells;  // of a table row
    };
    struct Frame {
        cmark_node* node;
        std::vector<Child> children;
    };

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

    static std::string inlineText(const Frame& frame) {
        std::string text;
        for (const Child& child : frame.children) text += child.text;
        return text;
    }

    static std::string punctuatedChildren(const Frame& frame) {
        std::vector<std::string> kept;
        for (const Child& child : frame.children) {
            if (trimmedWhiteSpace(child.text).empty()) continue;
            kept.push_back(OrgSpeechRenderer::punctuatedBlock(child.text));
        }
        return joined(kept, "\n\n");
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

    std::string blockText(const Frame& frame) const {
        std::string text;
        std::optional<SourceRange> previous;
        bool first = true;
        for (const Child& child : frame.children) {
            if (trimmedWhiteSpace(child.text).empty()) continue;
            const std::optional<SourceRange> range = rangeOf(child.node);
            if (!first) text += blockSeparator(previous, range);
            first = false;
            text += child.text;
            previous = range;
        }
        return text;
    }

    bool isATXHeading(cmark_node* heading) const {
        const int line = cmark_node_get_start_line(heading);
        if (line <= 0 || static_cast<std::size_t>(line) > sourceLines_.size()) return true;
        return trimmedSpacesAndTabs(sourceLines_[static_cast<std::size_t>(line - 1)]).starts_with("#");
    }

    std::string finish(const Frame& frame, std::vector<std::string>& cellsOut) {
        cmark_node* node = frame.node;
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_DOCUMENT: return blockText(frame);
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

    std::vector<std::string_view> sourceLines_;
    bool ignoreLinkDestinations_;
    ProtectedSpeech& segments_;
};

} // namespace

std::optional<std::string> markdownSpeechText(std::string_view text, bool ignoreMarkdownLinkDestinations,
                                              ProtectedSpeech& segments) {
    if (!markdownFitsParser(text)) return std::nullopt;
    const Document document = parseMarkdown(text);
    if (!document) return std::nullopt;
    bool onlyParagraphs = true;
    for (cmark_node* child = cmark_node_first_child(document.get()); child != nullptr; child = cmark_node_next(child)) {
        if (cmark_node_get_type(child) != CMARK_NODE_PARAGRAPH) {
            onlyParagraphs = false;
            break;
        }
    }
    if (onlyParagraphs && !(ignoreMarkdownLinkDestinations && containsLinkOrImage(document.get()))) return std::nullopt;
    MarkdownSpeechRenderer renderer(text, ignoreMarkdownLinkDestinations, segments);
    return renderer.render(document.get());
}

} // namespace voxlet::TextNormalizer
