#pragma once

// simdjson's On-Demand API for the core's readers of JSON text (a private
// header: simdjson is a private dependency). On-Demand checks what it is
// asked to read, not what it skips, and does not bound nesting: a reader
// visits every value it accepts, opens no container it does not expect, and
// leaves anything else to its reference reader (nlohmann's), whose values
// and messages stand.

#include <simdjson.h>

#include "Base/LentParser.hpp"

#include <cstddef>

namespace voxlet::json {

namespace sj = simdjson::ondemand;

// The readers here open a few levels at most (a voice style's three).
using SimdJSONText = LentParser<sj::parser, sj::document, simdjson::SIMDJSON_PADDING, 16, simdjson::OUT_OF_BOUNDS>;

} // namespace voxlet::json
