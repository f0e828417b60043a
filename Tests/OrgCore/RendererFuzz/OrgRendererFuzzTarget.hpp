#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace voxlet::org::fuzz {

// What parse, render, parse made of one Org text.
struct RoundTrip {
    enum class Outcome {
        parseRefused,   // the first parse refused the text: nothing to check
        renderRefused,  // the renderer refused the tree: a "not renderable yet" message,
                        // "planning: all three keywords null" for a planning line without
                        // timestamps, or the rule-row message for a table of rules only
        held,           // the second parse gave the same tree and a second render the same text
        // The second parse differs only where a rule of the renderer makes a
        // difference unavoidable; detail names the rule (see exceptions()).
        ruleDifference,
        fault,          // anything else: detail says what
    };
    Outcome outcome = Outcome::held;
    std::string detail;
};

// parse → toJSON → render → parse must give the first tree (spans aside,
// which the JSON form never holds), and rendering that tree again must give
// the same bytes.
RoundTrip roundTrip(std::string_view orgText);

// The rule-made differences, as the detail of a ruleDifference names them:
// - "item indentation": the tree keeps no item indentation, so the renderer
//   derives it from the bullets, while paragraph lines keep the blanks they
//   had; when the text's items sit elsewhere than the derived columns, its
//   indented lines may belong to other items once rendered.
// - "planning blanks": a planning line is written as its timestamps joined by
//   one blank, without the blanks the parser counted after each timestamp.
// - "bullet blanks": an item without children (or whose first line is empty)
//   has the blanks after its bullet trimmed, which the parser had kept.

// The fuzz input read as JSON text and rendered (when it reads), then read
// as Org text and taken round the trip. Aborts on a broken rule: a crash, an
// error other than a malformedTree refusal, or a failed round trip.
void renderOne(const std::uint8_t* data, std::size_t size);

} // namespace voxlet::org::fuzz
