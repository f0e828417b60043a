#pragma once

#include "VoxletCore/Text/detail/HTMLDocument.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The CSS subset the HTML renderer applies: type, "*", "#id", ".class",
// "[attr]", "[attr=v]", compounds of those, and the descendant and child
// combinators. Anything else is not a selector of ours.
namespace voxlet::text_detail {

class CSSSelector {
public:
    static std::optional<CSSSelector> parse(std::string_view text);

    // Whether the element matches; `path` is the chain of its ancestor
    // elements from the outermost down, the element itself last.
    bool matches(const std::vector<HTMLNode*>& path) const;
    bool matchesLast(const HTMLNode& element) const;

private:
    struct Attribute {
        std::string name;
        std::optional<std::string> value;
    };
    struct Compound {
        std::string type;  // empty for any
        std::vector<std::string> ids;
        std::vector<std::string> classes;
        std::vector<Attribute> attributes;
        bool childOfPrevious = false;  // combinator to the compound before
    };
    static bool matchesCompound(const Compound& compound, const HTMLNode& element);

    std::vector<Compound> compounds_;
};

} // namespace voxlet::text_detail
