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
// - "clock blanks": a clock line is written with one blank between its
//   timestamp and "=>" and none after a timestamp that ends the line, whatever
//   the parser counted there.
// - "title blanks": a headline's TODO keyword, priority cookie and COMMENT
//   are each written with a blank after them; a headline line that ended in
//   one of them (an empty title) reads back as a title of one empty text.
// - "cell-less rows": a table row of no cells ("|") is written "|  |", which
//   reads back as a row of one empty cell.
// - "formula keywords": a "#+TBLFM:" line with no blank after the colon is no
//   formula line but a keyword; a keyword is written "#+KEY: value", which
//   directly below a table reads back as one of the table's formula lines.
// A difference that needs several rules names each, in this order, joined by
// ", " (the item indentation is told apart first, by the bullets' columns).

// The fuzz input read as JSON text and rendered (when it reads), then read
// as Org text and taken round the trip. Aborts on a broken rule: a crash, an
// error other than a malformedTree refusal, or a failed round trip.
void renderOne(const std::uint8_t* data, std::size_t size);

} // namespace voxlet::org::fuzz
