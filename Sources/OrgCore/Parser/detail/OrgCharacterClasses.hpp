#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace voxlet::org {

// Character classes as Emacs sees them (Unicode 15.1 data), not as the
// platform's own properties would answer: ASCII by a table, the rest by a
// binary search over range tables.
bool isEmacsAlpha(char32_t c);
bool isEmacsAlnum(char32_t c);
bool isEmacsWord(char32_t c);

// True when the scalar may stand right next to a radio link.
bool isRadioBoundary(char32_t c);
// The case folding that lets radio targets match regardless of case.
char32_t radioCanon(char32_t c);
// Upper-casing by the Emacs rules (full mappings, so "ß" becomes "SS").
std::u32string emacsUpcased(std::u32string_view text);
std::string emacsUpcased(std::string_view utf8);
// "A" to "Z" become "a" to "z"; everything else is kept.
std::u32string asciiLowered(std::u32string_view text);
std::string asciiLowered(std::string_view utf8);

// Emphasis and script borders.
bool isBorderWhitespace(char32_t c);
bool isPreChar(char32_t c);

// A plain link cannot begin right after such a scalar.
bool plainLinkBoundarySuppresses(char32_t c);
// Unicode general category P* (Pc Pd Ps Pe Pi Pf Po).
bool isUnicodePunctuation(char32_t c);

// The names an entity may have after its backslash.
const std::unordered_set<std::u32string>& entityNames();
// The 414 entries the set is built from, in their order (two repeat).
std::size_t entityNameListSize();

} // namespace voxlet::org
