#include "VoxletCore/Text/detail/CSSSelector.hpp"

#include <algorithm>

namespace voxlet::text_detail {

namespace {

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string lower(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

bool hasClass(std::string_view classes, std::string_view name) {
    std::size_t offset = 0;
    while (offset < classes.size()) {
        while (offset < classes.size() && isSpace(classes[offset])) ++offset;
        std::size_t end = offset;
        while (end < classes.size() && !isSpace(classes[end])) ++end;
        if (end > offset && classes.substr(offset, end - offset) == name) return true;
        offset = end;
    }
    return false;
}

} // namespace

std::optional<CSSSelector> CSSSelector::parse(std::string_view text) {
    CSSSelector selector;
    std::size_t i = 0;
    const auto skipSpaces = [&] {
        const std::size_t start = i;
        while (i < text.size() && isSpace(text[i])) ++i;
        return i > start;
    };
    const auto name = [&]() -> std::string {
        const std::size_t start = i;
        while (i < text.size() && isNameChar(text[i])) ++i;
        return std::string(text.substr(start, i - start));
    };
    skipSpaces();
    bool child = false;
    while (i < text.size()) {
        Compound compound;
        compound.childOfPrevious = child;
        bool any = false;
        if (text[i] == '*') {
            ++i;
            any = true;
        } else if (isNameChar(text[i])) {
            compound.type = lower(name());
            any = true;
        }
        while (i < text.size() && (text[i] == '#' || text[i] == '.' || text[i] == '[')) {
            const char kind = text[i++];
            if (kind == '[') {
                skipSpaces();
                Attribute attribute{lower(name()), std::nullopt};
                skipSpaces();
                if (attribute.name.empty() || i >= text.size()) return std::nullopt;
                if (text[i] == '=') {
                    ++i;
                    skipSpaces();
                    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
                        const char quote = text[i++];
                        const std::size_t end = text.find(quote, i);
                        if (end == std::string_view::npos) return std::nullopt;
                        attribute.value = std::string(text.substr(i, end - i));
                        i = end + 1;
                    } else {
                        attribute.value = name();
                        if (attribute.value->empty()) return std::nullopt;
                    }
                    skipSpaces();
                }
                if (i >= text.size() || text[i] != ']') return std::nullopt;
                ++i;
                compound.attributes.push_back(std::move(attribute));
            } else {
                std::string value = name();
                if (value.empty()) return std::nullopt;
                (kind == '#' ? compound.ids : compound.classes).push_back(std::move(value));
            }
            any = true;
        }
        if (!any) return std::nullopt;
        selector.compounds_.push_back(std::move(compound));
        const bool spaced = skipSpaces();
        if (i >= text.size()) break;
        if (text[i] == '>') {
            ++i;
            skipSpaces();
            child = true;
            if (i >= text.size()) return std::nullopt;
        } else if (spaced) {
            child = false;
        } else {
            return std::nullopt;  // a pseudo-class, a sibling combinator, an escape...
        }
    }
    if (selector.compounds_.empty()) return std::nullopt;
    return selector;
}

bool CSSSelector::matchesCompound(const Compound& compound, const HTMLNode& element) {
    if (!compound.type.empty() && compound.type != element.tag) return false;
    for (const std::string& id : compound.ids) {
        const auto value = element.attribute("id");
        if (!value || *value != id) return false;
    }
    for (const std::string& name : compound.classes) {
        const auto value = element.attribute("class");
        if (!value || !hasClass(*value, name)) return false;
    }
    for (const Attribute& attribute : compound.attributes) {
        const auto value = element.attribute(attribute.name);
        if (!value || (attribute.value && *value != *attribute.value)) return false;
    }
    return true;
}

bool CSSSelector::matchesLast(const HTMLNode& element) const { return matchesCompound(compounds_.back(), element); }

// Left to right over the ancestor chain: which positions can end a match of
// the first k compounds. Linear in depth times compounds, with no
// backtracking.
bool CSSSelector::matches(const std::vector<HTMLNode*>& path) const {
    if (path.empty() || !matchesLast(*path.back())) return false;
    const std::size_t depth = path.size();
    std::vector<char> ends(depth, 0);
    std::vector<char> next(depth, 0);
    for (std::size_t j = 0; j < depth; ++j) ends[j] = matchesCompound(compounds_[0], *path[j]) ? 1 : 0;
    for (std::size_t k = 1; k < compounds_.size(); ++k) {
        bool anyBefore = false;
        for (std::size_t j = 0; j < depth; ++j) {
            const bool linked = compounds_[k].childOfPrevious ? (j > 0 && ends[j - 1] != 0) : anyBefore;
            next[j] = linked && matchesCompound(compounds_[k], *path[j]) ? 1 : 0;
            anyBefore = anyBefore || ends[j] != 0;
        }
        std::swap(ends, next);
    }
    return ends[depth - 1] != 0;
}

} // namespace voxlet::text_detail
