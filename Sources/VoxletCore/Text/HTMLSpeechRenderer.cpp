// The HTML speech renderer: gumbo's tree copied into our own DOM, cleaned of
// what a reader does not see, then walked with an explicit stack.
#include "VoxletCore/Text/TextNormalizer.hpp"
#include "VoxletCore/Text/detail/HTMLDocument.hpp"
#include "VoxletCore/Text/detail/TextGuards.hpp"
#include "VoxletCore/Text/detail/TextLines.hpp"
#include "VoxletCore/Text/TextScalars.hpp"

#include <algorithm>
#include <array>

namespace voxlet::TextNormalizer {

namespace {

using namespace text_detail;

constexpr std::array<std::string_view, 12> kDroppedHTMLElements{
    "script", "style", "noscript", "template", "iframe", "object", "embed", "head", "title", "meta", "link", "base",
};

std::string withoutSpaces(std::string_view text) {
    std::string result;
    for (char c : asciiLower(text)) {
        if (c != ' ') result.push_back(c);
    }
    return result;
}

bool hidesContent(std::string_view declarations) {
    const std::string compact = withoutSpaces(declarations);
    return compact.find("display:none") != std::string::npos || compact.find("visibility:hidden") != std::string::npos;
}

bool isHidden(const HTMLNode& element) {
    if (element.attribute("hidden")) return true;
    if (const auto aria = element.attribute("aria-hidden"); aria && asciiLower(*aria) == "true") return true;
    const auto style = element.attribute("style");
    return style && hidesContent(*style);
}

void removeStyleHiddenElements(HTMLDocument& document) {
    const auto styles = document.select(document.root(), "style");
    if (!styles) return;
    std::vector<std::string> hidden;
    for (HTMLNode* style : *styles) {
        const std::string sheet = HTMLDocument::data(*style);
        for (std::string_view rule : splitOn(sheet, "}")) {
            if (rule.empty()) continue;
            const std::size_t brace = rule.find('{');
            if (brace == std::string_view::npos || !hidesContent(rule.substr(brace + 1))) continue;
            for (std::string_view part : splitOn(rule.substr(0, brace), ",")) {
                const std::string_view selector = trimmedWhiteSpace(part);
                if (!selector.empty() && selector.front() != '@') hidden.emplace_back(selector);
            }
        }
    }
    for (const std::string& selector : hidden) {
        if (auto matches = document.select(document.root(), selector)) {
            for (HTMLNode* element : *matches) element->remove();
        }
    }
}

void removeNonSpeechNodes(HTMLNode& root) {
    std::vector<HTMLNode*> stack{&root};
    while (!stack.empty()) {
        HTMLNode* node = stack.back();
        stack.pop_back();
        for (HTMLNode* child : node->children) {
            if (child->removed) continue;
            if (child->kind == HTMLNode::Kind::comment) {
                child->remove();
            } else if (child->isElement()) {
                const bool dropped = std::find(kDroppedHTMLElements.begin(), kDroppedHTMLElements.end(), child->tag) !=
                                     kDroppedHTMLElements.end();
                if (dropped || isHidden(*child)) {
                    child->remove();
                } else {
                    stack.push_back(child);
                }
            }
        }
    }
}

class HTMLSpeechRenderer {
public:
    explicit HTMLSpeechRenderer(ProtectedSpeech& segments) : segments_(segments) {}

    std::string render(HTMLNode& start) {
        std::string out;
        struct Step {
            HTMLNode* node;
            bool closing;
        };
        std::vector<Step> stack{{&start, false}};
        while (!stack.empty()) {
            const Step step = stack.back();
            stack.pop_back();
            if (step.closing) {
                out.push_back('\n');
                continue;
            }
            HTMLNode& node = *step.node;
            if (node.removed) continue;
            switch (node.kind) {
            case HTMLNode::Kind::text: out += node.text(); continue;
            case HTMLNode::Kind::comment: continue;
            case HTMLNode::Kind::document: break;
            case HTMLNode::Kind::element:
                if (node.tag == "pre") {
                    out += segments_.protect(rawText(node));
                    continue;
                }
                if (node.tag == "table") {
                    out += "\n" + tableSpeech(node) + "\n";
                    continue;
                }
                if (node.tag == "br") {
                    out.push_back('\n');
                    continue;
                }
                if (isBlockHTMLTag(node.tag) || node.tag == "html" || node.tag == "body") {
                    out.push_back('\n');
                    stack.push_back({&node, true});
                }
                break;
            }
            for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) stack.push_back({*it, false});
        }
        return out;
    }

private:
    static std::string rawText(HTMLNode& element) {
        std::string text;
        std::vector<HTMLNode*> stack;
        for (auto it = element.children.rbegin(); it != element.children.rend(); ++it) stack.push_back(*it);
        while (!stack.empty()) {
            HTMLNode* node = stack.back();
            stack.pop_back();
            if (node->removed) continue;
            if (node->kind == HTMLNode::Kind::text) {
                text += node->text();
            } else if (node->isElement()) {
                if (node->tag == "br") {
                    text.push_back('\n');
                    continue;
                }
                for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back(*it);
            }
        }
        return text;
    }

    static std::string tableSpeech(HTMLNode& table) {
        std::optional<std::vector<std::string>> header;
        std::vector<std::vector<std::string>> body;
        const std::vector<HTMLNode*> elements = HTMLDocument::descendantElements(table);
        std::size_t index = 0;
        for (HTMLNode* row : elements) {
            if (row->tag != "tr") continue;
            const std::size_t position = index++;
            std::vector<std::string> cells;
            bool anyHeaderCell = false;
            for (HTMLNode* cell : row->childElements()) {
                if (cell->tag != "th" && cell->tag != "td") continue;
                anyHeaderCell = anyHeaderCell || cell->tag == "th";
                cells.push_back(HTMLDocument::normalizedText(*cell));
            }
            if (cells.empty()) continue;
            const HTMLNode* parent = row->parentElement();
            if (position == 0 && (anyHeaderCell || (parent != nullptr && parent->tag == "thead"))) {
                header = std::move(cells);
            } else {
                body.push_back(std::move(cells));
            }
        }
        if (!header && body.empty()) return {};
        return spokenTableRows(body, header);
    }

    ProtectedSpeech& segments_;
};

} // namespace

std::optional<std::string> htmlSpeechText(std::string_view html, ProtectedSpeech& segments) {
    if (!htmlFitsParser(html)) return std::nullopt;
    const std::unique_ptr<HTMLDocument> document = HTMLDocument::parse(html);
    if (!document) return std::nullopt;
    removeStyleHiddenElements(*document);
    removeNonSpeechNodes(document->root());
    HTMLNode* body = document->body();
    HTMLSpeechRenderer renderer(segments);
    return renderer.render(body != nullptr ? *body : document->root());
}

} // namespace voxlet::TextNormalizer
