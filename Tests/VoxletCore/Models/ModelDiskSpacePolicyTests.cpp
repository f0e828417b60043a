/*
 * Checks the arithmetic that decides whether a model download fits on the disk. A policy turns
 * available, remaining and archive bytes into a requirement, which then compares the two totals
 * and gives the needed amount in units of 2^30 bytes. Sums must hold at the far ends of the 64-bit
 * range, since a wrapped total would look like a tiny requirement.
 */
#include "VoxletCore/Models/ModelDiskSpacePolicy.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace voxlet {
namespace {

constexpr std::int64_t reserve = 536870912;
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

TEST(ModelDiskSpacePolicyTests, RequiredBytesAddDownloadExtractionAndReserve) {
    struct Case {
        double multiplier;
        std::int64_t available, remaining, archive;
        std::int64_t expectedAvailable, expectedRequired;
    };
    // The requirement is remaining + archive * multiplier + reserve: 1000 + 3 * 2 adds 1006.
    // Negative inputs count as 0, and fractions round up, so 3 * 1.5 = 4.5 adds 5. In the second
    // saturating row the archive is 2^62, and doubling it gives 2^63, one past the limit.
    const Case cases[] = {
        {2.0, 10, 0, 0, 10, reserve},
        {2.0, 10, 1000, 3, 10, reserve + 1006},
        {2.0, 10, -5, -3, 10, reserve},
        {1.5, 10, 0, 3, 10, reserve + 5},
        {1.5, 10, 0, 4, 10, reserve + 6},
        {2.0, -1, 0, 0, 0, reserve},
        // Outside sizes near the limit saturate instead of wrapping.
        {2.0, int64Max, int64Max, 0, int64Max, int64Max},
        {2.0, 0, 1, int64Max / 2 + 1, 0, int64Max},
        {2.0, 0, int64Max - reserve, 1, 0, int64Max},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.multiplier << " " << c.remaining << " " << c.archive);
        const ModelDiskSpacePolicy policy(reserve, c.multiplier);
        const auto requirement = policy.requirement(c.available, c.remaining, c.archive);
        EXPECT_EQ(requirement.availableBytes, c.expectedAvailable);
        EXPECT_EQ(requirement.requiredBytes, c.expectedRequired);
    }
}

TEST(ModelDiskSpacePolicyTests, SaturatedRequirementIsNeverSufficient) {
    // One byte less than the saturated total is still too little.
    const auto requirement = ModelDiskSpacePolicy::standard().requirement(int64Max - 1, int64Max, int64Max);
    EXPECT_FALSE(requirement.hasSufficientSpace());
}

TEST(ModelDiskSpacePolicyTests, EqualBytesSufficeAndGigabytesAreUnrounded) {
    EXPECT_TRUE((ModelDiskSpaceRequirement{100, 100}.hasSufficientSpace()));
    EXPECT_FALSE((ModelDiskSpaceRequirement{99, 100}.hasSufficientSpace()));
    EXPECT_EQ((ModelDiskSpaceRequirement{0, 536870912}.requiredGigabytes()), 0.5);
    EXPECT_EQ((ModelDiskSpaceRequirement{0, 1073741825}.requiredGigabytes()), 1073741825.0 / 1073741824.0);
    EXPECT_EQ(ModelDiskSpacePolicy::standard(), ModelDiskSpacePolicy(536870912, 2.0));
}

} // namespace
} // namespace voxlet
