#include "VoxletCore/Models/VoiceCatalog.hpp"

#include <gtest/gtest.h>

using voxlet::VoiceCatalog;
using voxlet::VoiceGender;

TEST(VoiceCatalog, personaIsFoundAsGivenOrInUpperCase) {
    const auto nora = VoiceCatalog::persona("f5");
    ASSERT_TRUE(nora.has_value());
    EXPECT_EQ(*nora, (voxlet::VoicePersona{"Nora", "Deep and smooth", VoiceGender::female}));
    EXPECT_EQ(VoiceCatalog::persona("m1")->givenName, "Julian");
    EXPECT_EQ(VoiceCatalog::persona("M3")->gender, VoiceGender::male);
    for (const char* unknown : {"M6", "", "F1 ", "FF1", "m"}) {
        EXPECT_FALSE(VoiceCatalog::persona(unknown).has_value()) << unknown;
    }
}

TEST(VoiceCatalog, everyBuiltinVoiceHasAPersonaFemalesFirst) {
    const auto& ids = VoiceCatalog::builtinStyleIDs();
    ASSERT_EQ(ids.size(), 10u);
    EXPECT_EQ(VoiceCatalog::personas().size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto persona = VoiceCatalog::persona(ids[i]);
        ASSERT_TRUE(persona.has_value()) << ids[i];
        EXPECT_EQ(persona->gender, i < 5 ? VoiceGender::female : VoiceGender::male) << ids[i];
    }
}

TEST(VoiceCatalog, hudNameFallsBackToReading) {
    EXPECT_EQ(VoiceCatalog::hudName(std::nullopt), "Reading");
    EXPECT_EQ(VoiceCatalog::hudName("X9"), "Reading");
    EXPECT_EQ(VoiceCatalog::hudName(""), "Reading");
    EXPECT_EQ(VoiceCatalog::hudName("M4"), "Oliver");
    EXPECT_EQ(VoiceCatalog::hudName("f2"), "Chloe");
}

TEST(VoiceGender, rawValuesAreExactAndTitlesCapitalised) {
    EXPECT_EQ(VoiceGender::fromRawValue("female"), VoiceGender::female);
    EXPECT_EQ(VoiceGender::fromRawValue("male"), VoiceGender::male);
    EXPECT_FALSE(VoiceGender::fromRawValue("Female").has_value());
    EXPECT_FALSE(VoiceGender::fromRawValue("").has_value());
    EXPECT_EQ(VoiceGender(VoiceGender::male).rawValue(), "male");
    EXPECT_EQ(VoiceGender(VoiceGender::male).sectionTitle(), "Male");
    EXPECT_EQ(VoiceGender(VoiceGender::female).sectionTitle(), "Female");
}
