#pragma once

#include "VoxletCore/Export.hpp"
#include "VoxletCore/Text/TextNormalizer.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// cmark-gfm's tree of a text takes twelve to twenty times the text's size.
// A long text is therefore parsed and spoken piece by piece, each piece
// ending where no block of the whole text can go on: before a line that
// starts with a letter in its first column after a blank line, once every
// block above it has ended (no fenced code or HTML block runs on into it).
// Link reference definitions hold for the whole text, so a text with "]:"
// anywhere is parsed whole.
namespace voxlet::text_detail {

// The size a piece reaches before it may end there.
inline constexpr std::size_t kMarkdownPieceBytes = 64 * 1024;

// `markdownSpeechText` with pieces of at least `pieceBytes` bytes; the same
// reading whatever the size.
VOXLET_CORE_EXPORT std::optional<std::string> markdownSpeechTextInPieces(std::string_view text,
                                                                         bool ignoreLinkDestinations,
                                                                         TextNormalizer::ProtectedSpeech& segments,
                                                                         std::size_t pieceBytes);

} // namespace voxlet::text_detail
