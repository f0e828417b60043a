#include "TextFuzzTargets.hpp"

#include "Support/FuzzCorpus.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

namespace voxlet::text::fuzz {
namespace {

const std::filesystem::path corpus() { return test::sourceDir() / "Tests/VoxletCore/Text/Fuzz/corpus"; }

// Every committed input goes through every target without breaking a rule.
TEST(TextFuzzCorpusTests, EveryCommittedInputKeepsTheRules) {
    EXPECT_GT(test::replayFuzzCorpus(corpus(), normalizeAndChunk), 20u) << "the corpus is missing";
    test::replayFuzzCorpus(corpus(), markdownPath);
    test::replayFuzzCorpus(corpus(), htmlPath);
    test::replayFuzzCorpus(corpus(), orgPath);
}

} // namespace
} // namespace voxlet::text::fuzz
