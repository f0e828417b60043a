#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "OrgTreeFuzzTarget.hpp"
#include "Support/TestEnvironment.hpp"

namespace voxlet::org::fuzz {
namespace {

// Every committed fuzz input is read without breaking a rule of the target.
TEST(OrgTreeCorpusTest, EveryCommittedInputReads) {
    const auto corpus = test::sourceDir() / "Tests/OrgCore/TreeFuzz/corpus";
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().filename().string());
        readTreeOne(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ++count;
    }
    EXPECT_GE(count, 8u) << "the corpus is missing";
}

} // namespace
} // namespace voxlet::org::fuzz
