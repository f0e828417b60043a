#pragma once

#include <cstddef>
#include <string_view>

// Linear pre-scans that keep the third-party parsers away from the input
// shapes on which they are known to take super-linear time. A text that fails
// a scan is refused by its renderer and spoken through the readable-text
// fallback instead.
namespace voxlet::text_detail {

// Most "[" in one block (a stretch between blank lines): cmark-gfm's bracket
// handling grows with the product of brackets and link openers.
inline constexpr std::size_t kMaxMarkdownBracketsPerBlock = 2000;
// Most "|" in one line: the table extension's header handling grows with the
// square of the cells of a row.
inline constexpr std::size_t kMaxMarkdownPipesPerLine = 1000;
// Most container markers ("> ", "- ", "1. ") opening one line: cmark-gfm
// builds and finishes one block per marker and the walk one frame each.
inline constexpr std::size_t kMaxMarkdownLineNesting = 256;
// Deepest estimated stack of open HTML elements: gumbo's cost per element
// grows with that depth.
inline constexpr std::size_t kMaxHTMLOpenDepth = 512;

bool markdownFitsParser(std::string_view text) noexcept;
bool htmlFitsParser(std::string_view html) noexcept;

} // namespace voxlet::text_detail
