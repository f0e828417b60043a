#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A small DOM of our own over gumbo's parse tree: gumbo offers neither
// removal nor selectors. A node is a few words beside its gumbo node, whose
// text and attributes it reads where gumbo keeps them, so the document holds
// gumbo's tree as long as it lives and never a second copy of the page's
// text. Nodes live in one arena owned by the document, so no tree of any
// depth is ever freed recursively; a removed node is only marked, and every
// walk here skips it and what lies below it.
struct GumboInternalNode;
struct GumboInternalOutput;

namespace voxlet::text_detail {

struct HTMLNode {
    enum class Kind : unsigned char { document, element, text, comment };
    Kind kind = Kind::element;
    bool removed = false;
    std::string_view tag;  // lower case, for elements
    const GumboInternalNode* source = nullptr;
    HTMLNode* parent = nullptr;
    std::span<HTMLNode*> children;

    bool isElement() const noexcept { return kind == Kind::element; }
    // The first attribute of that name, as gumbo decoded it.
    std::optional<std::string_view> attribute(std::string_view name) const noexcept;
    // Of a text or comment node, entities decoded.
    std::string_view text() const noexcept;
    // Child nodes and child elements that are still in the tree.
    std::vector<HTMLNode*> childNodes() const;
    std::vector<HTMLNode*> childElements() const;
    // The parent element, or none for a child of the document.
    HTMLNode* parentElement() const noexcept;
    void remove() noexcept { removed = true; }
};

class HTMLDocument {
public:
    HTMLDocument();
    ~HTMLDocument();
    HTMLDocument(const HTMLDocument&) = delete;
    HTMLDocument& operator=(const HTMLDocument&) = delete;

    // Nothing when gumbo gives no tree.
    static std::unique_ptr<HTMLDocument> parse(std::string_view html);

    HTMLNode& root() noexcept { return *root_; }
    HTMLNode* body() noexcept;

    // The elements below `scope` in document order that the selector
    // matches, or nothing when the selector is outside our subset.
    std::optional<std::vector<HTMLNode*>> select(HTMLNode& scope, std::string_view selector);

    // Every element below `scope` (not itself), in document order.
    static std::vector<HTMLNode*> descendantElements(HTMLNode& scope);
    // The element's text, white space runs made one space, trimmed; block
    // elements and line breaks part words.
    static std::string normalizedText(HTMLNode& element);
    // The raw text of the text children (a style sheet's data).
    static std::string data(HTMLNode& element);

private:
    HTMLNode& make(HTMLNode::Kind kind, HTMLNode* parent, const GumboInternalNode* source, std::size_t childCapacity);
    // Room for `bytes` bytes, aligned for any object, in blocks freed with
    // the document.
    void* allocate(std::size_t bytes);

    struct GumboDeleter {
        void operator()(GumboInternalOutput* output) const noexcept;
    };
    std::unique_ptr<GumboInternalOutput, GumboDeleter> output_;
    std::deque<HTMLNode> nodes_;
    std::vector<std::unique_ptr<std::byte[]>> blocks_;
    std::size_t blockUsed_ = 0;
    std::size_t blockSize_ = 0;
    HTMLNode* root_ = nullptr;
};

} // namespace voxlet::text_detail
