#include "VoxletCore/Extensions/DecodingError.hpp"
#include "VoxletCore/Models/VoiceInfo.hpp"

#include <gtest/gtest.h>

namespace voxlet {
namespace {

TEST(VoiceInfoTests, PersonaGivesNameDescriptorAndGender) {
    const VoiceInfo clara("F1");
    EXPECT_EQ(clara.displayName(), "Clara");
    EXPECT_EQ(clara.descriptor(), "Balanced and warm");
    EXPECT_EQ(clara.gender(), VoiceGender::female);
    EXPECT_EQ(VoiceInfo("m3").displayName(), "Liam") << "the catalogue also looks the id up in upper case";

    const VoiceInfo unknown("X7");
    EXPECT_EQ(unknown.displayName(), "X7");
    EXPECT_EQ(unknown.descriptor(), std::nullopt);
}

TEST(VoiceInfoTests, GenderWithoutPersonaFollowsTheIdPattern) {
    struct Case {
        const char* id;
        std::optional<VoiceGender> gender;
    };
    const Case cases[] = {
        {"F9", VoiceGender::female},  {"f22", VoiceGender::female}, {"m77", VoiceGender::male},
        {"M10", VoiceGender::male},   {"M\xd9\xa3", VoiceGender::male}, // an Arabic-Indic three
        {"F", std::nullopt},          {"FX", std::nullopt},         {"F1a", std::nullopt},
        {"", std::nullopt},           {"X1", std::nullopt},         {"1F", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(VoiceInfo(c.id).gender(), c.gender);
    }
}

TEST(VoiceInfoTests, SearchLooksAtIdNameDescriptorAndGenderWord) {
    struct Case {
        const char* id;
        const char* query;
        bool matches;
    };
    const Case cases[] = {
        {"M1", "  \n\t", true},
        {"X1", "", true},
        {"F3", "male", true}, // "Female" contains it
        {"M2", "male", true},
        {"F1", "clara", true},
        {"F1", " CLARA ", true},
        {"F1", "f1", true},
        {"F4", "expressive", true},
        {"M5", "female", false},
        {"M1", "clara", false},
        {"X1", "male", false}, // no persona, no gender
        {"F9", "fem", true},   // gender from the id pattern
        {"X1", "x", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " / '" << c.query << "'");
        EXPECT_EQ(VoiceInfo(c.id).matchesSearch(c.query), c.matches);
    }
}

TEST(VoiceInfoTests, JsonFormHasTheOneKeyName) {
    EXPECT_EQ(VoiceInfo("F2").encode(), R"({"name":"F2"})");
    EXPECT_EQ(VoiceInfo::decode(R"({"name":"M4","other":1})"), VoiceInfo("M4"));
    EXPECT_THROW(VoiceInfo::decode(R"({"id":"M4"})"), DecodingError);
}

} // namespace
} // namespace voxlet
