#include "OrgTreeFuzzTarget.hpp"

#include "Support/FuzzCorpus.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

namespace voxlet::org::fuzz {
namespace {

// Every committed fuzz input is read without breaking a rule of the target.
TEST(OrgTreeCorpusTest, EveryCommittedInputReads) {
    const auto count = test::replayFuzzCorpus(test::sourceDir() / "Tests/OrgCore/TreeFuzz/corpus", readTreeOne);
    EXPECT_GE(count, 8u) << "the corpus is missing";
}

} // namespace
} // namespace voxlet::org::fuzz
