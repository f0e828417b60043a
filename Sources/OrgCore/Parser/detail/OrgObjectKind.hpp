#pragma once

#include "OrgCore/Parser/detail/OrgParser.hpp"

#include <cstdint>
#include <string_view>

namespace voxlet::org {

// The 24 object kinds; the declaration order gives each its bit in the
// container masks.
enum class ObjectKind : std::uint8_t {
    bold, citation, citationReference, code, entity, exportSnippet, footnoteReference, inlineBabelCall,
    inlineSrcBlock, italic, latexFragment, lineBreak, link, macro, radioTarget, statisticsCookie,
    strikeThrough, subscript, superscript, tableCell, target, timestamp, underline, verbatim,
};

std::string_view rawValue(ObjectKind kind);

// The kinds a container permits, as one bit per kind.
std::uint32_t permittedMask(ObjectContainer container);
inline bool permits(ObjectContainer container, ObjectKind kind) {
    return (permittedMask(container) >> static_cast<unsigned>(kind)) & 1u;
}

} // namespace voxlet::org
