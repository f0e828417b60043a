/*
 * Tests which Content-Range values are turned into a first byte, last byte and optional total, and
 * which are refused by returning no value. The number parser underneath is tested on its own at
 * its limits.
 */
#include "VoxletCore/Models/HTTPContentRange.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace voxlet {
namespace {

using Range = HTTPContentRange::ByteRange;

TEST(HTTPContentRangeTests, ParsesWellFormedValues) {
    struct Case {
        const char* value;
        Range range;
    };
    // The unit is matched without regard to case, and a total of * becomes an empty optional.
    const Case cases[] = {
        {"bytes 100-199/200", {100, 199, 200}},
        {"BYTES 0-0/1", {0, 0, 1}},
        {"Bytes 5-9/100", {5, 9, 100}},
        {"bytes 0-9/*", {0, 9, std::nullopt}},
        {"bytes 0-9223372036854775806/9223372036854775807", {0, INT64_MAX - 1, INT64_MAX}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(HTTPContentRange::parse(c.value), std::optional<Range>(c.range));
    }
}

TEST(HTTPContentRangeTests, RefusesMalformedValues) {
    // Positions count from 0, so a total of 10 allows 9 as the last byte and 0-10/10 is refused.
    // INT64_MAX as last byte is refused even without a total: such a range from 0 has one byte
    // more than the type can count.
    const char* cases[] = {
        "bytes 0-9/10/11",
        "bytes 0-9/",
        "bytes -9/10",
        "bytes  0-9/10",
        "bytes +0-9/10",
        "bytes 5-4/10",
        "bytes 0-10/10",
        "bytes 9223372036854775808-9223372036854775809/*",
        "bytes 0-9223372036854775807/*",
        "bytes 0-1-2/10",
        "bytes 0-9",
        "bytes 0-9/ten",
        "bytes 0-9/**",
        "bytes 0 -9/10",
        "bytes=0-9/10",
        "items 0-9/10",
        "bytes",
        "",
    };
    for (const char* value : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(HTTPContentRange::parse(value), std::nullopt);
    }
}

TEST(HTTPContentRangeTests, DecimalAcceptsOnlyAsciiDigitsWithinRange) {
    EXPECT_EQ(HTTPContentRange::decimal("0"), 0);
    EXPECT_EQ(HTTPContentRange::decimal("007"), 7);
    EXPECT_EQ(HTTPContentRange::decimal("9223372036854775807"), INT64_MAX);
    // One past the largest value must give no result rather than wrap around to a negative number.
    EXPECT_EQ(HTTPContentRange::decimal("9223372036854775808"), std::nullopt);
    EXPECT_EQ(HTTPContentRange::decimal(""), std::nullopt);
    EXPECT_EQ(HTTPContentRange::decimal("-1"), std::nullopt);
    EXPECT_EQ(HTTPContentRange::decimal(" 1"), std::nullopt);
    EXPECT_EQ(HTTPContentRange::decimal("\xd9\xa1"), std::nullopt); // an Arabic-Indic digit
}

} // namespace
} // namespace voxlet
