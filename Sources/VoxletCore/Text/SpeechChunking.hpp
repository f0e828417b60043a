#pragma once

#include "VoxletCore/Export.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace voxlet {

// Cuts prepared text into the pieces the synthesiser reads one at a time: by
// paragraph, then sentence, then (for long sentences) clause, comma group, word
// group and character count, merging short pieces back up to a target length.
// Lengths count characters (grapheme clusters). No chunk is longer than
// `maxLen` (300 when below 1) and no chunk spans two paragraphs. The result is
// never empty: a blank text gives one empty chunk. Ill-formed UTF-8 is
// repaired first.
VOXLET_CORE_EXPORT std::vector<std::string> chunkText(std::string_view text, int maxLen);

} // namespace voxlet
