#include "OrgRendererFuzzTarget.hpp"

#include "Support/FuzzCorpus.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

namespace voxlet::org::fuzz {
namespace {

// Every committed input of the renderer's fuzzer keeps to the target's rules.
TEST(OrgRendererCorpusTest, EveryCommittedInputKeepsTheRules) {
    const auto count = test::replayFuzzCorpus(test::sourceDir() / "Tests/OrgCore/RendererFuzz/corpus", renderOne);
    EXPECT_GE(count, 5u) << "the corpus is missing";
}

} // namespace
} // namespace voxlet::org::fuzz
