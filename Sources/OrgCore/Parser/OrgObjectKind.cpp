#include "OrgCore/Parser/detail/OrgObjectKind.hpp"

#include <initializer_list>
#include <string_view>

namespace voxlet::org {

std::string_view rawValue(ObjectKind kind) {
    static constexpr std::string_view names[] = {
        "bold", "citation", "citation-reference", "code", "entity", "export-snippet", "footnote-reference",
        "inline-babel-call", "inline-src-block", "italic", "latex-fragment", "line-break", "link", "macro",
        "radio-target", "statistics-cookie", "strike-through", "subscript", "superscript", "table-cell",
        "target", "timestamp", "underline", "verbatim"};
    return names[static_cast<unsigned>(kind)];
}

namespace {

using K = ObjectKind;

constexpr std::uint32_t bit(K k) { return 1u << static_cast<unsigned>(k); }
constexpr std::uint32_t mask(std::initializer_list<K> kinds) {
    std::uint32_t m = 0;
    for (K k : kinds) m |= bit(k);
    return m;
}

constexpr std::uint32_t allKinds = (1u << 24) - 1;
constexpr std::uint32_t standardSet = allKinds & ~bit(K::tableCell) & ~bit(K::citationReference);
constexpr std::uint32_t standardSetNoLineBreak = standardSet & ~bit(K::lineBreak);
constexpr std::uint32_t keywordSet = standardSet & ~bit(K::footnoteReference);
constexpr std::uint32_t linkSet =
    mask({K::bold, K::code, K::entity, K::exportSnippet, K::inlineBabelCall, K::inlineSrcBlock, K::italic,
          K::latexFragment, K::macro, K::statisticsCookie, K::strikeThrough, K::subscript, K::superscript,
          K::underline, K::verbatim});
constexpr std::uint32_t tableCellSet =
    mask({K::bold, K::citation, K::code, K::entity, K::exportSnippet, K::footnoteReference, K::italic,
          K::latexFragment, K::link, K::macro, K::radioTarget, K::strikeThrough, K::subscript, K::superscript,
          K::target, K::timestamp, K::underline, K::verbatim});
constexpr std::uint32_t radioTargetSet =
    mask({K::bold, K::code, K::entity, K::italic, K::latexFragment, K::strikeThrough, K::subscript,
          K::superscript, K::underline, K::verbatim});
constexpr std::uint32_t citationReferenceSet =
    mask({K::bold, K::code, K::entity, K::exportSnippet, K::inlineBabelCall, K::inlineSrcBlock, K::italic,
          K::latexFragment, K::macro, K::radioTarget, K::statisticsCookie, K::strikeThrough, K::subscript,
          K::superscript, K::target, K::timestamp, K::underline, K::verbatim});

} // namespace

std::uint32_t permittedMask(ObjectContainer container) {
    using C = ObjectContainer;
    switch (container) {
    case C::citationReference: return citationReferenceSet;
    case C::headline:
    case C::item: return standardSetNoLineBreak;
    case C::keyword: return keywordSet;
    case C::link: return linkSet;
    case C::radioTarget: return radioTargetSet;
    case C::tableCell: return tableCellSet;
    case C::bold:
    case C::footnoteReference:
    case C::italic:
    case C::paragraph:
    case C::strikeThrough:
    case C::subscript:
    case C::superscript:
    case C::underline:
    case C::verseBlock: return standardSet;
    }
    return 0;
}

} // namespace voxlet::org
