#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A small DOM of our own, filled from gumbo's parse tree: gumbo offers
// neither removal nor selectors. Nodes live in one arena owned by the
// document, so no tree of any depth is ever freed recursively; a removed node
// is only marked, and every walk here skips it and what lies below it.
namespace voxlet::text_detail {

struct HTMLNode {
    enum class Kind { document, element, text, comment };
    Kind kind = Kind::element;
    std::string tag;   // lower case, for elements
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;  // of a text or comment node, entities decoded
    HTMLNode* parent = nullptr;
    std::vector<HTMLNode*> children;
    bool removed = false;

    bool isElement() const noexcept { return kind == Kind::element; }
    const std::string* attribute(std::string_view name) const noexcept;
    // Child nodes and child elements that are still in the tree.
    std::vector<HTMLNode*> childNodes() const;
    std::vector<HTMLNode*> childElements() const;
    // The parent element, or none for a child of the document.
    HTMLNode* parentElement() const noexcept;
    void remove() noexcept { removed = true; }
};

class HTMLDocument {
public:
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
    HTMLNode& make(HTMLNode::Kind kind, HTMLNode* parent);

    std::deque<HTMLNode> nodes_;
    HTMLNode* root_ = nullptr;
};

} // namespace voxlet::text_detail
