/*
 * Pins the mapping between engine types and their stored text, where an exact reader returns
 * nothing for unknown text while the persisted reader falls back to a default, and the label built
 * from engine, model and Core ML flag.
 */
#include "VoxletCore/Foundation/TranscriptionEngineType.hpp"

#include <gtest/gtest.h>

namespace voxlet {
namespace {

TEST(TranscriptionEngineTypeTests, RawValuesAndPersistedReadings) {
    EXPECT_EQ(TranscriptionEngineType(TranscriptionEngineType::whisper).rawValue(), "whisper");
    EXPECT_EQ(TranscriptionEngineType(TranscriptionEngineType::parakeet).rawValue(), "parakeet");
    EXPECT_EQ(TranscriptionEngineType::fromRawValue("whisper"), TranscriptionEngineType::whisper);
    EXPECT_EQ(TranscriptionEngineType::fromRawValue("parakeet"), TranscriptionEngineType::parakeet);
    // Matching is exact, so case and a trailing space count: for "whisper " fromRawValue gives
    // nullopt, while fromPersisted gives parakeet and the caller still has an engine.
    for (const char* other : {"Whisper", "Parakeet", "", "whisper "}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(TranscriptionEngineType::fromRawValue(other), std::nullopt);
        EXPECT_EQ(TranscriptionEngineType::fromPersisted(other), TranscriptionEngineType::parakeet);
    }
    EXPECT_EQ(TranscriptionEngineType::fromPersisted("whisper"), TranscriptionEngineType::whisper);
}

TEST(TranscriptionEngineTypeTests, DisplayNames) {
    struct Case {
        TranscriptionEngineType type;
        const char* model;
        bool coreML;
        const char* label;
    };
    // Parakeet ignores the model and the flag. For whisper the parts between hyphens are
    // capitalised, then Neural or CPU follows from the flag, except that tiny gets no suffix
    // either way.
    const Case cases[] = {
        {TranscriptionEngineType::parakeet, "tiny", true, "Parakeet"},
        {TranscriptionEngineType::parakeet, "", false, "Parakeet"},
        {TranscriptionEngineType::whisper, "tiny", true, "Whisper (Tiny)"},
        {TranscriptionEngineType::whisper, "tiny", false, "Whisper (Tiny)"},
        {TranscriptionEngineType::whisper, "base", true, "Whisper (Base Neural)"},
        {TranscriptionEngineType::whisper, "large-v3-turbo", false, "Whisper (Large-V3-Turbo CPU)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.type.displayName(c.model, c.coreML), c.label);
    }
}

} // namespace
} // namespace voxlet
