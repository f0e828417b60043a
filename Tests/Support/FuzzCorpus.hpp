#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>

namespace voxlet::test {

// Feeds every regular file of a committed fuzz corpus to a fuzz target, each
// under a trace naming the file, and returns how many inputs it fed.
std::size_t replayFuzzCorpus(const std::filesystem::path& corpus,
                             const std::function<void(const std::uint8_t*, std::size_t)>& target);

} // namespace voxlet::test
