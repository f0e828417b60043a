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

// A document of about `bytes` bytes shaped as a reference manual written in
// Org: long filled paragraphs full of verbatim, code and macro markup, index
// keywords before and inside items, description lists of key bindings,
// example and source blocks, property drawers under most headlines.
std::string makeOrgManualDocument(std::size_t bytes, std::uint64_t seed = 1);

// A personal notes file of about `bytes` bytes: a date tree of days with
// tasks, planning lines, logbook drawers of clocked time, short paragraphs
// and checklists with links.
std::string makeOrgNotesDocument(std::size_t bytes, std::uint64_t seed = 1);

} // namespace voxlet::org::bench
