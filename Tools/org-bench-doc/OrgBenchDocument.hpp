#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace voxlet::org::bench {

// A realistic Org document of about `bytes` bytes: headlines with TODO
// keywords, priorities and tags, planning lines and property drawers,
// paragraphs with emphasis, links, timestamps and footnotes, nested and
// checkbox lists, tables with formulas, and source and quote blocks. The
// same seed gives the same text.
std::string makeOrgBenchDocument(std::size_t bytes, std::uint64_t seed = 1);

} // namespace voxlet::org::bench
