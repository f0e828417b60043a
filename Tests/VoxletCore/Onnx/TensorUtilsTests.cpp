#include "VoxletCore/Onnx/TensorUtils.hpp"

#include "Base/Error.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace voxlet {
namespace {

using ::testing::ElementsAre;

TEST(ExtractFloats, readsNativeOrderFloatsAndRefusesAPartialOne) {
    EXPECT_TRUE(extractFloats({}).empty());
    const std::vector<float> values{1.5F, -2.0F};
    const auto bytes = ortTensorNSMutableData(values);
    ASSERT_EQ(bytes.size(), 8u);
    EXPECT_THAT(extractFloats(bytes), ElementsAre(1.5F, -2.0F));
    const std::vector<std::uint8_t> six(6);
    try {
        extractFloats(six);
        FAIL() << "6 bytes were read as floats";
    } catch (const Error& error) {
        EXPECT_EQ(error.domain(), "TensorUtils");
        EXPECT_EQ(error.code(), 6);
        EXPECT_EQ(error.description(), "Data size (6) is not a multiple of Float size (4)");
    }
}

TEST(OrtTensorData, copiesTheRawBytesOfAnyFixedSizeType) {
    EXPECT_TRUE(ortTensorNSMutableData(std::vector<std::int64_t>{}).empty());
    const auto bytes = ortTensorNSMutableData(std::vector<std::int32_t>{1, 256});
    EXPECT_THAT(bytes, ElementsAre(1, 0, 0, 0, 0, 1, 0, 0));
}

TEST(Masks, textAndLatentMasksPadToTheLongestItem) {
    EXPECT_TRUE(getTextMask({}).empty());
    const auto text = getTextMask({2, 0, 5});
    ASSERT_EQ(text.size(), 3u);
    EXPECT_THAT(text[0][0], ElementsAre(1, 1, 0, 0, 0));
    EXPECT_THAT(text[1][0], ElementsAre(0, 0, 0, 0, 0));
    EXPECT_THAT(text[2][0], ElementsAre(1, 1, 1, 1, 1));
    // Chunks of 4 x 2 samples: 8 samples are one chunk, 9 are two.
    const auto latent = getLatentMask({8, 9, 0}, 4, 2);
    ASSERT_EQ(latent.size(), 3u);
    EXPECT_THAT(latent[0][0], ElementsAre(1, 0));
    EXPECT_THAT(latent[1][0], ElementsAre(1, 1));
    EXPECT_THAT(latent[2][0], ElementsAre(0, 0));
    EXPECT_TRUE(getLatentMask({}, 4, 2).empty());
}

TEST(SampleNoisyLatent, masksEachItemPastItsLengthAndStaysInRange) {
    const auto [noise, mask] = sampleNoisyLatent({0.25F, 0.5F}, 100, 4, 2, 3);
    ASSERT_EQ(noise.size(), 2u);
    ASSERT_EQ(mask.size(), 2u);
    ASSERT_EQ(noise[0].size(), 6u);
    EXPECT_THAT(mask[0][0], ElementsAre(1, 1, 1, 1, 0, 0, 0));
    EXPECT_THAT(mask[1][0], ElementsAre(1, 1, 1, 1, 1, 1, 1));
    bool anyNonZero = false;
    for (const auto& row : noise[0]) {
        ASSERT_EQ(row.size(), 7u);
        for (std::size_t k = 4; k < 7; ++k) EXPECT_EQ(row[k], 0.0F);
    }
    for (const auto& item : noise) {
        for (const auto& row : item) {
            for (const float value : row) {
                EXPECT_LE(std::fabs(value), 4.2920F);
                anyNonZero = anyNonZero || value != 0.0F;
            }
        }
    }
    EXPECT_TRUE(anyNonZero);
    // Unseeded: a second draw differs.
    EXPECT_NE(sampleNoisyLatent({0.5F}, 100, 4, 2, 3).noisyLatent, sampleNoisyLatent({0.5F}, 100, 4, 2, 3).noisyLatent);
}

TEST(SampleNoisyLatent, emptyAndZeroDurations) {
    const auto none = sampleNoisyLatent({}, 100, 4, 2, 3);
    EXPECT_TRUE(none.noisyLatent.empty());
    EXPECT_TRUE(none.latentMask.empty());
    const auto zero = sampleNoisyLatent({0.0F}, 100, 4, 2, 3);
    ASSERT_EQ(zero.latentMask[0][0].size(), 1u) << "the latent keeps at least one step";
    EXPECT_THAT(zero.latentMask[0][0], ElementsAre(0));
    for (const auto& row : zero.noisyLatent[0]) EXPECT_THAT(row, ElementsAre(0));
}

TEST(SampleNoisyLatent, wildDurationsNeitherCrashNorSizeAHugeBuffer) {
    const auto nan = sampleNoisyLatent({std::nanf(""), -3.0F}, 100, 4, 2, 3);
    EXPECT_THAT(nan.latentMask[0][0], ElementsAre(0));
    EXPECT_THAT(nan.latentMask[1][0], ElementsAre(0));
    try {
        sampleNoisyLatent({1e30F}, 44100, 512, 6, 24);
        FAIL() << "a huge latent was drawn";
    } catch (const Error& error) {
        EXPECT_EQ(error.domain(), "TensorUtils");
        EXPECT_EQ(error.code(), 7);
    }
}

} // namespace
} // namespace voxlet
