#pragma once

#include <cstdint>
#include <string>

namespace voxlet::org::test {

// A random Org document from a seed (the same seed always gives the same
// text): headlines with keywords, priorities, tags, empty titles and planning
// lines (some followed by blank lines), lists with checkboxes, counters and
// nesting, tables with rules, empty cells, rows of no cells, names and formulas
// (some on "#+TBLFM:" lines that are no formula lines), clock lines with times
// of one hour digit, blocks, drawers, timestamps, links, emphasis, footnotes
// and keywords.
std::string randomOrgDocument(std::uint32_t seed);

} // namespace voxlet::org::test
