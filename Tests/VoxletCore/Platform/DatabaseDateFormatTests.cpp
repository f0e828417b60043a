#include "VoxletCore/Platform/DatabaseDateFormat.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace voxlet {
namespace {

using namespace std::chrono;
using Instant = DatabaseDateFormat::Instant;

Instant at(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return Instant(sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms});
}

TEST(DatabaseDateFormat, WritesFixedWidthUTCWithMilliseconds) {
    EXPECT_EQ(DatabaseDateFormat::format(at(2025, 1, 31, 9, 5, 7, 250)), "2025-01-31 09:05:07.250");
    EXPECT_EQ(DatabaseDateFormat::format(at(1970, 1, 1)), "1970-01-01 00:00:00.000");
    // Before 1970 the millisecond still rounds towards the past.
    EXPECT_EQ(DatabaseDateFormat::format(at(1969, 12, 31, 23, 59, 59, 999) + microseconds{999}),
              "1969-12-31 23:59:59.999");
}

TEST(DatabaseDateFormat, DropsDigitsBelowAMillisecond) {
    Instant precise = at(2024, 2, 29, 23, 59, 59, 999) + microseconds{987};
    EXPECT_EQ(DatabaseDateFormat::format(precise), "2024-02-29 23:59:59.999");
    auto back = DatabaseDateFormat::parse(DatabaseDateFormat::format(precise));
    ASSERT_TRUE(back);
    EXPECT_NE(*back, precise);
    EXPECT_EQ(*back, at(2024, 2, 29, 23, 59, 59, 999));
}

TEST(DatabaseDateFormat, TextOrderIsTimeOrder) {
    Instant a = at(2025, 9, 30, 23, 59, 59, 999);
    Instant b = at(2025, 10, 1, 0, 0, 0, 0);
    EXPECT_LT(DatabaseDateFormat::format(a), DatabaseDateFormat::format(b));
}

TEST(DatabaseDateFormat, ReadsSQLiteDateForms) {
    struct Case {
        const char* text;
        std::optional<Instant> expected;
    };
    const Case cases[] = {
        {"2025-01-31 09:05:07.250", at(2025, 1, 31, 9, 5, 7, 250)},
        {"2025-01-31T09:05:07.250", at(2025, 1, 31, 9, 5, 7, 250)},
        {"2025-01-31 09:05:07.250Z", at(2025, 1, 31, 9, 5, 7, 250)},
        {"2025-01-31 09:05:07.2", at(2025, 1, 31, 9, 5, 7, 200)},
        {"2025-01-31 09:05:07.123456", at(2025, 1, 31, 9, 5, 7, 123)},
        {"2025-01-31 09:05:07", at(2025, 1, 31, 9, 5, 7)},
        {"2025-01-31 09:05", at(2025, 1, 31, 9, 5)},
        {"2025-01-31", at(2025, 1, 31)},
        {"", std::nullopt},
        {"2025-01-31 ", std::nullopt},
        {"2025-01-31 09", std::nullopt},
        {"2025-01-31 09:05:07.", std::nullopt},
        {"2025-02-30", std::nullopt},
        {"2025-13-01", std::nullopt},
        {"2025-01-31 24:00", std::nullopt},
        {"2025-01-31 09:60", std::nullopt},
        {"25-01-31", std::nullopt},
        {"2025/01/31", std::nullopt},
        {"2025-01-31 09:05:07.250 extra", std::nullopt},
        {"9999-12-31 23:59:59.999", std::nullopt}, // beyond what the clock can hold
        {"0001-01-01", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DatabaseDateFormat::parse(c.text), c.expected) << c.text;
    }
}

TEST(DatabaseDateFormat, ReadsSecondsSince1970) {
    EXPECT_EQ(DatabaseDateFormat::fromSecondsSince1970(1738314307.25), at(2025, 1, 31, 9, 5, 7, 250));
    EXPECT_EQ(DatabaseDateFormat::fromSecondsSince1970(-1.0), at(1969, 12, 31, 23, 59, 59));
    EXPECT_EQ(DatabaseDateFormat::fromSecondsSince1970(std::nan("")), std::nullopt);
    EXPECT_EQ(DatabaseDateFormat::fromSecondsSince1970(HUGE_VAL), std::nullopt);
    EXPECT_EQ(DatabaseDateFormat::fromSecondsSince1970(1e300), std::nullopt);
}

} // namespace
} // namespace voxlet
