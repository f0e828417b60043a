#pragma once

#include <cstddef>
#include <string>

namespace voxlet::test {

// How many times fsync was called, in this process, on a descriptor whose
// file name ends in `suffix`. The test executable defines fsync itself and
// forwards to the real one, so nothing in the code under test changes.
std::size_t syncCount(const std::string& suffix);
void resetSyncCounts();

} // namespace voxlet::test
