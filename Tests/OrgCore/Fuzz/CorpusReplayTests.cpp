#include "OrgParserFuzzTarget.hpp"

#include "Support/FuzzCorpus.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

namespace voxlet::org::fuzz {
namespace {

// Every committed fuzz input parses without breaking a rule of the target.
TEST(OrgParserCorpusTest, EveryCommittedInputParses) {
    const auto count = test::replayFuzzCorpus(test::sourceDir() / "Tests/OrgCore/Fuzz/corpus", parseOne);
    EXPECT_GT(count, 10u) << "the corpus is missing";
}

} // namespace
} // namespace voxlet::org::fuzz
