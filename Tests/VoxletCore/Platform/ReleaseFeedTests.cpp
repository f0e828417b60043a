#include "VoxletCore/Platform/ReleaseFeed.hpp"

#include <gtest/gtest.h>

namespace voxlet {
namespace {

std::string feedOf(const std::string& items) {
    return R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:vx="https://voxlet.invalid/release-feed"><channel><title>Voxlet</title>)" +
           items + "</channel></rss>";
}

TEST(ReleaseFeed, ReadsItemsWithVersionElementsOrEnclosureAttributes) {
    auto feed = ReleaseFeed::parse(feedOf(R"(
      <item><title>Voxlet 0.2.0</title><link> https://example.invalid/0.2.0 </link>
            <vx:version>0.2.0</vx:version><vx:shortVersionString>0.2</vx:shortVersionString></item>
      <item><title>Voxlet 0.3</title><enclosure url="https://example.invalid/v.deb" vx:version="0.3" /></item>
      <item><title>no version</title></item>
      <item><title>odd version</title><version>beta</version></item>)"));
    ASSERT_EQ(feed.items().size(), 2u);
    EXPECT_EQ(feed.items()[0],
              (ReleaseFeedItem{"0.2.0", "0.2", "Voxlet 0.2.0", std::string("https://example.invalid/0.2.0")}));
    EXPECT_EQ(feed.items()[1], (ReleaseFeedItem{"0.3", std::nullopt, "Voxlet 0.3", std::nullopt}));
}

TEST(ReleaseFeed, PicksTheHighestVersionAboveTheCurrentOne) {
    auto feed = ReleaseFeed::parse(feedOf(R"(
      <item><title>a</title><version>0.10.0</version></item>
      <item><title>b</title><version>0.9.9</version></item>
      <item><title>c</title><version>0.1.0</version></item>)"));
    EXPECT_EQ(feed.newestNewerThan("0.1.0")->title, "a"); // 10 > 9: numbers, not text
    EXPECT_EQ(feed.newestNewerThan("0.10"), std::nullopt);
    EXPECT_EQ(feed.newestNewerThan("1.0.0"), std::nullopt);
    EXPECT_EQ(ReleaseFeed::parse(feedOf("")).newestNewerThan("0.0.1"), std::nullopt);
}

TEST(ReleaseFeed, ComparesDottedNumbers) {
    struct Case {
        const char* a;
        const char* b;
        std::optional<int> expected;
    };
    const Case cases[] = {
        {"1.2", "1.2.0", 0},     {"1.2.1", "1.2", 1}, {"1.9", "1.10", -1}, {"2", "1.99.99", 1},
        {"1.2a", "1.2", std::nullopt}, {"", "1", std::nullopt}, {"1..2", "1", std::nullopt},
        {"99999999999999999999", "1", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReleaseFeed::compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    }
}

TEST(ReleaseFeed, RefusesWhatIsNotAFeed) {
    for (const char* text : {"", "not xml", "<html><body/></html>", "<rss version=\"2.0\"></rss>", "<rss><channel>"}) {
        EXPECT_THROW(ReleaseFeed::parse(text), ReleaseFeedError) << text;
    }
}

TEST(ReleaseFeed, DoesNotExpandDeclaredEntities) {
    auto feed = ReleaseFeed::parse(R"(<?xml version="1.0"?>
<!DOCTYPE rss [<!ENTITY big "xxxxxxxxxxxxxxxx"><!ENTITY ext SYSTEM "file:///etc/passwd">]>
<rss><channel><item><title>&big;&ext;</title><version>9</version></item></channel></rss>)");
    ASSERT_EQ(feed.items().size(), 1u);
    EXPECT_EQ(feed.items()[0].title.find("xxxx"), std::string::npos);
    EXPECT_EQ(feed.items()[0].title.find("root"), std::string::npos);
}

} // namespace
} // namespace voxlet
