#include "VoxletCore/Text/detail/HTMLDocument.hpp"

#include "VoxletCore/Text/TextNormalizer.hpp"
#include "VoxletCore/Text/detail/CSSSelector.hpp"
#include "VoxletCore/Text/TextScalars.hpp"

#include "Base/UTF8.hpp"

#include <gumbo.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace voxlet::text_detail {

std::optional<std::string_view> HTMLNode::attribute(std::string_view name) const noexcept {
    if (source == nullptr || !isElement()) return std::nullopt;
    const GumboVector& attributes = source->v.element.attributes;
    for (unsigned i = 0; i < attributes.length; ++i) {
        const auto* attribute = static_cast<const GumboAttribute*>(attributes.data[i]);
        // Compared without measuring the name first: a broken tag can hold
        // thousands of attributes, each asked for on every lookup.
        const char* key = attribute->name;
        if (std::strncmp(key, name.data(), name.size()) == 0 && key[name.size()] == '\0') {
            return std::string_view(attribute->value);
        }
    }
    return std::nullopt;
}

std::string_view HTMLNode::text() const noexcept {
    if (source == nullptr || (kind != Kind::text && kind != Kind::comment)) return {};
    return source->v.text.text;
}

std::vector<HTMLNode*> HTMLNode::childNodes() const {
    std::vector<HTMLNode*> result;
    for (HTMLNode* child : children) {
        if (!child->removed) result.push_back(child);
    }
    return result;
}

std::vector<HTMLNode*> HTMLNode::childElements() const {
    std::vector<HTMLNode*> result;
    for (HTMLNode* child : children) {
        if (!child->removed && child->isElement()) result.push_back(child);
    }
    return result;
}

HTMLNode* HTMLNode::parentElement() const noexcept {
    return parent != nullptr && parent->isElement() ? parent : nullptr;
}

namespace {

// gumbo's defaults, errors recorded without limit: with a limit, this gumbo
// keeps a tag's duplicate attributes once the limit is reached and checks
// each new one against all of them, so a tag of many "<p" grows slow.
const GumboOptions& parseOptions() { return kGumboDefaultOptions; }

constexpr std::size_t kBlockBytes = 64 * 1024;

} // namespace

void HTMLDocument::GumboDeleter::operator()(GumboInternalOutput* output) const noexcept {
    gumbo_destroy_output(&parseOptions(), output);
}

HTMLDocument::HTMLDocument() = default;
HTMLDocument::~HTMLDocument() = default;

void* HTMLDocument::allocate(std::size_t bytes) {
    bytes = (bytes + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
    if (blocks_.empty() || blockSize_ - blockUsed_ < bytes) {
        blockSize_ = std::max(kBlockBytes, bytes);
        blocks_.push_back(std::make_unique<std::byte[]>(blockSize_));
        blockUsed_ = 0;
    }
    void* room = blocks_.back().get() + blockUsed_;
    blockUsed_ += bytes;
    return room;
}

// A parent's child list has room for all of gumbo's children of its node,
// the most it can receive, so it is never moved.
HTMLNode& HTMLDocument::make(HTMLNode::Kind kind, HTMLNode* parent, const GumboInternalNode* source,
                             std::size_t childCapacity) {
    HTMLNode& node = nodes_.emplace_back();
    node.kind = kind;
    node.parent = parent;
    node.source = source;
    if (childCapacity > 0) {
        node.children = std::span<HTMLNode*>(static_cast<HTMLNode**>(allocate(childCapacity * sizeof(HTMLNode*))), 0);
    }
    if (parent != nullptr) {
        HTMLNode** list = parent->children.data();
        list[parent->children.size()] = &node;
        parent->children = std::span<HTMLNode*>(list, parent->children.size() + 1);
    }
    return node;
}

// gumbo's tree is freed on every way out, a failed allocation of ours
// included; once the document is made, the document owns it.
std::unique_ptr<HTMLDocument> HTMLDocument::parse(std::string_view html) {
    std::unique_ptr<GumboInternalOutput, GumboDeleter> output(
        gumbo_parse_with_options(&parseOptions(), html.data(), html.size()));
    if (output == nullptr || output->document == nullptr) return nullptr;
    auto document = std::make_unique<HTMLDocument>();
    const GumboOutput* tree = output.get();
    document->output_ = std::move(output);
    const GumboVector& top = tree->document->v.document.children;
    document->root_ = &document->make(HTMLNode::Kind::document, nullptr, tree->document, top.length);
    std::vector<std::pair<const GumboNode*, HTMLNode*>> stack;
    for (unsigned i = top.length; i-- > 0;) stack.emplace_back(static_cast<const GumboNode*>(top.data[i]), document->root_);
    while (!stack.empty()) {
        const auto [source, parent] = stack.back();
        stack.pop_back();
        switch (source->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            const GumboElement& element = source->v.element;
            HTMLNode& node = document->make(HTMLNode::Kind::element, parent, source, element.children.length);
            if (element.tag == GUMBO_TAG_UNKNOWN) {
                GumboStringPiece name = element.original_tag;
                gumbo_tag_from_original_text(&name);
                char* lower = static_cast<char*>(document->allocate(name.length));
                for (std::size_t i = 0; i < name.length; ++i) {
                    const char c = name.data[i];
                    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
                }
                node.tag = std::string_view(lower, name.length);
            } else {
                node.tag = gumbo_normalized_tagname(element.tag);
            }
            for (unsigned c = element.children.length; c-- > 0;) {
                stack.emplace_back(static_cast<const GumboNode*>(element.children.data[c]), &node);
            }
            break;
        }
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_WHITESPACE:
            document->make(HTMLNode::Kind::text, parent, source, 0);
            break;
        case GUMBO_NODE_COMMENT:
            document->make(HTMLNode::Kind::comment, parent, source, 0);
            break;
        default:
            break;
        }
    }
    return document;
}

// Walks the child lists in place: collecting the child elements would
// allocate, which a noexcept function must not do.
HTMLNode* HTMLDocument::body() noexcept {
    const auto isElementNamed = [](const HTMLNode* node, std::string_view tag) {
        return !node->removed && node->isElement() && node->tag == tag;
    };
    for (HTMLNode* html : root_->children) {
        if (!isElementNamed(html, "html")) continue;
        for (HTMLNode* child : html->children) {
            if (isElementNamed(child, "body")) return child;
        }
    }
    return nullptr;
}

std::vector<HTMLNode*> HTMLDocument::descendantElements(HTMLNode& scope) {
    std::vector<HTMLNode*> result;
    std::vector<HTMLNode*> stack;
    for (auto it = scope.children.rbegin(); it != scope.children.rend(); ++it) stack.push_back(*it);
    while (!stack.empty()) {
        HTMLNode* node = stack.back();
        stack.pop_back();
        if (node->removed || !node->isElement()) continue;
        result.push_back(node);
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back(*it);
    }
    return result;
}

std::optional<std::vector<HTMLNode*>> HTMLDocument::select(HTMLNode& scope, std::string_view text) {
    const std::optional<CSSSelector> selector = CSSSelector::parse(text);
    if (!selector) return std::nullopt;
    std::vector<HTMLNode*> result;
    // Depth-first with the chain of open ancestors kept beside the stack.
    std::vector<HTMLNode*> path;
    for (HTMLNode* node = &scope; node != nullptr && node->isElement(); node = node->parentElement()) {
        path.insert(path.begin(), node);
    }
    struct Step {
        HTMLNode* node;
        bool exit;
    };
    std::vector<Step> stack;
    for (auto it = scope.children.rbegin(); it != scope.children.rend(); ++it) stack.push_back({*it, false});
    while (!stack.empty()) {
        const Step step = stack.back();
        stack.pop_back();
        if (step.exit) {
            path.pop_back();
            continue;
        }
        HTMLNode* node = step.node;
        if (node->removed || !node->isElement()) continue;
        path.push_back(node);
        if (selector->matchesLast(*node) && selector->matches(path)) result.push_back(node);
        stack.push_back({node, true});
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back({*it, false});
    }
    return result;
}

std::string HTMLDocument::normalizedText(HTMLNode& element) {
    std::string raw;
    std::vector<HTMLNode*> stack{&element};
    while (!stack.empty()) {
        HTMLNode* node = stack.back();
        stack.pop_back();
        if (node->removed) continue;
        if (node->kind == HTMLNode::Kind::text) {
            raw += node->text();
            continue;
        }
        if (!node->isElement() && node != &element) continue;
        if (node != &element && (node->tag == "br" || TextNormalizer::isBlockHTMLTag(node->tag))) raw.push_back(' ');
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back(*it);
    }
    std::string text;
    text.reserve(raw.size());
    bool pendingSpace = false;
    for (std::size_t offset = 0; offset < raw.size();) {
        const UTF8Step step = decodeUTF8At(raw, offset);
        if (isWhiteSpace(step.scalar)) {
            pendingSpace = !text.empty();
        } else {
            if (pendingSpace) text.push_back(' ');
            pendingSpace = false;
            text.append(raw, offset, step.length);
        }
        offset += step.length;
    }
    return text;
}

std::string HTMLDocument::data(HTMLNode& element) {
    std::string text;
    for (HTMLNode* child : element.childNodes()) {
        if (child->kind == HTMLNode::Kind::text) text += child->text();
    }
    return text;
}

} // namespace voxlet::text_detail
