#pragma once

#include <cstdint>
#include <string>

namespace voxlet::org::test {

// A random Org document from a seed (the same seed always gives the same
// text): headlines with keywords, priorities, tags and planning lines, lists
// with checkboxes, counters and nesting, tables with rules and formulas,
// blocks, drawers, timestamps, links, emphasis, footnotes and keywords.
std::string randomOrgDocument(std::uint32_t seed);

} // namespace voxlet::org::test
