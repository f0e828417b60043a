#pragma once

// The JSON text readers' use of simdjson's On-Demand API, shared by the
// reader of OrgJSON values and the reader of trees straight from text.
// Library-internal: no public header names a simdjson type.
//
// On-Demand checks what it is asked to read, not what it skips, and does
// not bound nesting: the readers visit every value they accept and count
// their own nesting. Any fault makes them fall back on nlohmann's reader,
// whose values and messages are the reference.

#include <simdjson.h>

#include <cstddef>
#include <optional>

#include "Base/LentParser.hpp"
#include "OrgCore/Tree/OrgJSON.hpp"

namespace voxlet::org::detail {

namespace sj = simdjson::ondemand;

// The parser's nesting limit: the text's, with the document's level and the
// one the readers refuse to open.
using SimdJSONText = LentParser<sj::parser, sj::document, simdjson::SIMDJSON_PADDING, OrgJSON::maxTextDepth + 2,
                                simdjson::OUT_OF_BOUNDS>;

// The OrgJSON of one value, read to its end; absent when the value holds
// anything the reference reader might read otherwise (a fault, a number of
// another kind, nesting past OrgJSON::maxTextDepth counting the `depth`
// containers open around it). The value is then in no state to read on.
std::optional<OrgJSON> jsonOfValue(sj::value value, std::size_t depth);

} // namespace voxlet::org::detail
