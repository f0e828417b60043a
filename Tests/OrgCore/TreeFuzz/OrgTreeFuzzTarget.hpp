#pragma once

#include <cstddef>
#include <cstdint>

namespace voxlet::org::fuzz {

// Reads one input as JSON text and as a JSON tree, and checks what must hold
// for any input: no crash, refusals only as OrgError::malformedTree, and a
// value or tree that was read writes back to one that reads as equal.
// Aborts on a broken rule.
void readTreeOne(const std::uint8_t* data, std::size_t size);

} // namespace voxlet::org::fuzz
