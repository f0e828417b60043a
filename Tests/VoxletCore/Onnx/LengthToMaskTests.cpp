#include "VoxletCore/Onnx/LengthToMask.hpp"

#include <gtest/gtest.h>

namespace voxlet {
namespace {

using Mask = std::vector<std::vector<std::vector<float>>>;

TEST(LengthToMaskTests, Cases) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> lengths;
        std::optional<std::int64_t> maxLen;
        Mask expected;
    };
    const Case cases[] = {
        {"empty list", {}, 4, {}},
        {"padded to the largest length", {3, 1}, std::nullopt, {{{1, 1, 1}}, {{1, 0, 0}}}},
        {"explicit padded length", {2}, 4, {{{1, 1, 0, 0}}}},
        {"length above the padded length", {5}, 2, {{{1, 1}}}},
        {"zero and negative lengths", {0, -3}, 2, {{{0, 0}}, {{0, 0}}}},
        {"negative padded length", {2}, -1, Mask(1, std::vector<std::vector<float>>(1))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lengthToMask(c.lengths, c.maxLen), c.expected);
    }
}

TEST(LengthToMaskTests, AWildPaddedLengthIsCapped) {
    const Mask mask = lengthToMask({1}, std::int64_t{1} << 40);
    ASSERT_EQ(mask.size(), 1U);
    EXPECT_EQ(mask[0][0].size(), static_cast<std::size_t>(kMaxMaskLength));
    EXPECT_EQ(mask[0][0][0], 1.0F);
    EXPECT_EQ(mask[0][0][1], 0.0F);
}

} // namespace
} // namespace voxlet
