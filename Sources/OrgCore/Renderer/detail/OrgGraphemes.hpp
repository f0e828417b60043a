#pragma once

#include <cstddef>
#include <string_view>

namespace voxlet::org {

// Characters as a reader sees them: extended grapheme clusters (a letter with
// a combining accent is one, and so is a wide East Asian character). ASCII
// text is counted without ICU. Ill-formed UTF-8 counts each bad sequence as
// one character.
std::size_t graphemeCount(std::string_view text);

// The byte offset at which the text's last character starts (0 for an empty
// text).
std::size_t lastGraphemeStart(std::string_view text);

} // namespace voxlet::org
