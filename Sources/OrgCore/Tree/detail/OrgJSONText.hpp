#pragma once

// The text form of OrgJSON values: the reader, the writer and the debug text.
// Library-internal; OrgJSON::fromText, toText and debugDescription offer them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "OrgCore/Tree/OrgJSON.hpp"

namespace voxlet::org::detail {

OrgJSON readJSONText(std::string_view text);
// The reader readJSONText falls back on for text simdjson's reader gives up
// on (faults above all): nlohmann's, whose values and messages are the
// reference. Both read every text the same.
OrgJSON readJSONTextByEvents(std::string_view text);
std::string writeJSONText(const OrgJSON& value);

// The pieces of writeJSONText, for writers that produce the same text
// without building an OrgJSON first: a string quoted with its escapes (bad
// UTF-8 repaired), and an int.
void appendJSONString(std::string& out, std::string_view text);
void appendJSONInt(std::string& out, std::int64_t value);

// The debug text of a value, cut after about `limit` bytes (at a character
// boundary) with "..." appended; std::string::npos for no limit.
std::string debugText(const OrgJSON& value, std::size_t limit);

} // namespace voxlet::org::detail
