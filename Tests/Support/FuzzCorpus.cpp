/*
 * Runs stored inputs through a callback, one file at a time, reading each whole into memory first.
 */
#include "Support/FuzzCorpus.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace voxlet::test {

std::size_t replayFuzzCorpus(const std::filesystem::path& corpus,
                             const std::function<void(const std::uint8_t*, std::size_t)>& target) {
    std::size_t count = 0;
    // Subfolders are not entered, the order is unspecified, and a missing folder throws.
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        // An empty file still reaches the target, with size 0.
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().filename().string());
        target(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ++count;
    }
    return count;
}

} // namespace voxlet::test
