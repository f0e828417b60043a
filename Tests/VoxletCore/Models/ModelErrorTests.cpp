/*
 * Fixes the texts, domain and equality of ModelError, and the equality and accessors of
 * ModelState, which can carry such an error. Both are built through named factories, one for each
 * case, and compare by case first and payload second. The exact wording matters here because the
 * same text is returned by errorDescription() and what().
 */
#include "VoxletCore/Models/ModelError.hpp"
#include "VoxletCore/Models/ModelState.hpp"

#include "ModelTestPrinters.hpp"

#include <gtest/gtest.h>

namespace voxlet {
namespace {

TEST(ModelErrorTests, DescriptionsAreTheUserFacingTexts) {
    struct Case {
        ModelError error;
        const char* description;
    };
    // Amounts come in as units of 2^30 bytes but are shown in decimal units: 2.0 is 2147483648
    // bytes, hence 2.15 GB. Below one GB the text switches to MB with one decimal, so 0.25 is
    // 268435456 bytes or 268.4 MB. GB is the largest unit used, and 1e300 is capped at the largest
    // 64-bit count, 9223372036854775807 bytes.
    const Case cases[] = {
        // The store's byte style, of gigabytes of 2^30 bytes.
        {ModelError::insufficientSpace(2.0), "Insufficient disk space. At least 2.15 GB is required."},
        {ModelError::insufficientSpace(1.5), "Insufficient disk space. At least 1.61 GB is required."},
        {ModelError::insufficientSpace(0.25), "Insufficient disk space. At least 268.4 MB is required."},
        {ModelError::insufficientSpace(0.1 + 0.2), "Insufficient disk space. At least 322.1 MB is required."},
        {ModelError::insufficientSpace(931323.0773922084), "Insufficient disk space. At least 1000000.54 GB is required."},
        {ModelError::insufficientSpace(1e300), "Insufficient disk space. At least 9223372036.85 GB is required."},
        {ModelError::networkError("HTTP 500"), "Network error: HTTP 500"},
        {ModelError::unknown("Invalid base URL"), "An unknown error occurred: Invalid base URL"},
        {ModelError::integrityFailure("models/a.bin"), "Integrity check failed for models/a.bin. The file may be corrupt."},
        {ModelError::samplingMismatch("models/a.bin"), "Resume verification failed for models/a.bin. Restarting download."},
        {ModelError::invalidVoiceStyle("F1"), "Invalid voice style: F1"},
        {ModelError::unzipFailure("status 9"), "Unzip failed: status 9"},
        {ModelError::rangeNotSatisfiable(),
         "Range not satisfiable (local file may be corrupted or larger than remote)."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.errorDescription(), c.description);
        EXPECT_STREQ(c.error.what(), c.description);
        EXPECT_EQ(c.error.domain(), "ModelError");
    }
}

TEST(ModelErrorTests, EqualityComparesCaseAndPayload) {
    EXPECT_EQ(ModelError::networkError("a"), ModelError::networkError("a"));
    EXPECT_NE(ModelError::networkError("a"), ModelError::networkError("b"));
    // The payloads match, so only the case tells these two apart.
    EXPECT_NE(ModelError::networkError("a"), ModelError::unknown("a"));
    EXPECT_NE(ModelError::insufficientSpace(1.0), ModelError::insufficientSpace(2.0));
    EXPECT_EQ(ModelError::rangeNotSatisfiable(), ModelError::rangeNotSatisfiable());
}

TEST(ModelStateTests, OnlyReadyIsReadyAndPayloadsTakePartInEquality) {
    EXPECT_TRUE(ModelState::ready().isReady());
    EXPECT_FALSE(ModelState::initializing().isReady());
    // Even full progress is not readiness; that takes the separate ready state.
    EXPECT_FALSE(ModelState::downloading(1.0).isReady());
    EXPECT_FALSE(ModelState::missing({}).isReady());
    EXPECT_FALSE(ModelState::error(ModelError::unknown("x")).isReady());

    EXPECT_EQ(ModelState::missing({"a"}), ModelState::missing({"a"}));
    EXPECT_NE(ModelState::missing({"a"}), ModelState::missing({"b"}));
    EXPECT_NE(ModelState::downloading(0.5), ModelState::downloading(0.25));
    EXPECT_NE(ModelState::error(ModelError::unknown("x")), ModelState::error(ModelError::unknown("y")));
    EXPECT_NE(ModelState::initializing(), ModelState::ready());

    const auto state = ModelState::downloading(0.5);
    // The accessors return a pointer that is null when the state holds another case, so it is
    // checked before being read.
    ASSERT_NE(state.downloadProgress(), nullptr);
    EXPECT_EQ(*state.downloadProgress(), 0.5);
    EXPECT_EQ(state.modelError(), nullptr);
}

} // namespace
} // namespace voxlet
