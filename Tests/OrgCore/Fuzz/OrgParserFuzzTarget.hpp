#pragma once

#include <cstddef>
#include <cstdint>

namespace voxlet::org::fuzz {

// Parses one input as Org text and checks what must hold for any input:
// no crash, refusals only as OrgError, spans inside the source, and the same
// tree from two parses. Aborts on a broken rule.
void parseOne(const std::uint8_t* data, std::size_t size);

} // namespace voxlet::org::fuzz
