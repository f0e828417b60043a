#pragma once

#include "VoxletCore/Export.hpp"

#include <string>
#include <string_view>

// Pure text-preparation functions that turn selected text into speakable
// text. They keep no state; ill-formed UTF-8 is repaired before anything else.
namespace voxlet::TextNormalizer {

// Decoration for the eye (frames, rules, doubled punctuation, identifier
// underscores) removed line by line; lines of decoration alone are dropped,
// blank lines are kept so paragraph breaks survive.
VOXLET_CORE_EXPORT std::string stripDecorativeText(std::string_view text);

// Per line: words separated by single spaces, no white space at either end;
// never more than one empty line in a row.
VOXLET_CORE_EXPORT std::string collapseSpeechWhitespace(std::string_view text);

// Whether a line, trimmed of spaces and tabs, is non-empty and made only of
// white space and decorative characters (rules, stars, bullets, box drawing,
// symbol blocks).
VOXLET_CORE_EXPORT bool isDecorativeSpeechLine(std::string_view line);

// Whether one character is one of the bullets • ◦ ▪ ‣ ·.
VOXLET_CORE_EXPORT bool isUnicodeBullet(std::string_view character);

// The steps of `stripDecorativeText`, one line to one line, in their order.
// Box-drawing and block-element scalars become spaces.
VOXLET_CORE_EXPORT std::string removingBoxDrawing(std::string_view line);
// Runs of - = ~ # + | — – , ; : become one; four or more full stops become "...".
VOXLET_CORE_EXPORT std::string collapsingDecorationRuns(std::string_view line);
// A run of "_" between two letters or digits becomes one space.
VOXLET_CORE_EXPORT std::string replacingWordUnderscores(std::string_view line);
// Spaces and tabs trimmed at both ends and collapsed to one space inside.
VOXLET_CORE_EXPORT std::string collapsingHorizontalWhitespace(std::string_view line);

} // namespace voxlet::TextNormalizer
