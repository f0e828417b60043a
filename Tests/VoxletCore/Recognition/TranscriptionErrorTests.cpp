/*
 * Pins the identity of each transcription error: its kind, payload, domain, numeric code and
 * generic description. A table drives one loop over the factory functions, and direct comparisons
 * then check equality.
 */
#include "VoxletCore/Recognition/TranscriptionError.hpp"

#include <gtest/gtest.h>

namespace voxlet {
namespace {

TEST(TranscriptionErrorTests, EachCaseKeepsItsPayloadAndHasTheGenericDescription) {
    struct Case {
        TranscriptionError error;
        TranscriptionError::Kind kind;
        const char* message;
        int code;
    };
    // Codes run from 0 to 4 in the order of the rows, so a reordering that shifts them fails here.
    // An empty recording carries no payload and reads as an empty message.
    const Case cases[] = {
        {TranscriptionError::modelNotFound("encoder.onnx"), TranscriptionError::Kind::modelNotFound, "encoder.onnx", 0},
        {TranscriptionError::binaryMissing("whisper"), TranscriptionError::Kind::binaryMissing, "whisper", 1},
        {TranscriptionError::processFailed("exit 3"), TranscriptionError::Kind::processFailed, "exit 3", 2},
        {TranscriptionError::engineError("WhisperCliEngine: x"), TranscriptionError::Kind::engineError,
         "WhisperCliEngine: x", 3},
        {TranscriptionError::audioEmpty(), TranscriptionError::Kind::audioEmpty, "", 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.domain(), "TranscriptionError");
        EXPECT_EQ(c.error.code(), c.code);
        // The payload stays out of the description: code 3 gives "(TranscriptionError error 3.)"
        // whatever the message says. The apostrophe is the typographic one, U+2019.
        EXPECT_EQ(c.error.description(),
                  "The operation couldn\u2019t be completed. (TranscriptionError error " + std::to_string(c.code) + ".)");
    }
    EXPECT_EQ(TranscriptionError::processFailed("a"), TranscriptionError::processFailed("a"));
    // Equality needs both the kind and the payload to match; sharing only one of them is not
    // enough.
    EXPECT_FALSE(TranscriptionError::processFailed("a") == TranscriptionError::engineError("a"));
    EXPECT_FALSE(TranscriptionError::processFailed("a") == TranscriptionError::processFailed("b"));
}

} // namespace
} // namespace voxlet
