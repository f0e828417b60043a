#include "VoxletCore/Extensions/UUID.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace voxlet {
namespace {

TEST(UUIDTest, RandomIdentifiersAreVersionFourAndDistinct) {
    std::set<UUID> seen;
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    for (int i = 0; i < 1000; ++i) {
        const UUID uuid = UUID::random();
        EXPECT_TRUE(std::regex_match(uuid.uuidString(), form)) << uuid.uuidString();
        EXPECT_TRUE(seen.insert(uuid).second);
    }
}

TEST(UUIDTest, ParsesEitherCaseAndFormatsUpperCase) {
    const auto parsed = UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(parsed->bytes()[0], 0xE6);
    EXPECT_EQ(parsed->bytes()[15], 0x5F);
    EXPECT_EQ(UUID::parse(parsed->uuidString()), parsed);
}

TEST(UUIDTest, RejectsMalformedText) {
    for (const char* text : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                             "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF", "E621E1F8+C36C-495A-93FC-0C247A3E6E5F",
                             "G621E1F8-C36C-495A-93FC-0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E-F"}) {
        EXPECT_EQ(UUID::parse(text), std::nullopt) << text;
    }
}

TEST(UUIDTest, SixteenBytesRoundTrip) {
    const UUID uuid = UUID::random();
    EXPECT_EQ(UUID::fromBytes(uuid.bytes().data(), 16), uuid);
    EXPECT_EQ(UUID::fromBytes(uuid.bytes().data(), 15), std::nullopt);
    EXPECT_TRUE(UUID().isNil());
    EXPECT_FALSE(uuid.isNil());
}

} // namespace
} // namespace voxlet
