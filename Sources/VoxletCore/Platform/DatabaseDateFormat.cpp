#include "VoxletCore/Platform/DatabaseDateFormat.hpp"

#include <fmt/format.h>

#include <cmath>

namespace voxlet {

using namespace std::chrono;

std::string DatabaseDateFormat::format(Instant instant) {
    auto millis = floor<milliseconds>(instant);
    auto day = floor<days>(millis);
    year_month_day date{day};
    hh_mm_ss time{millis - day};
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count(), time.subseconds().count());
}

namespace {

// Reads exactly `width` decimal digits at `pos`.
bool digits(std::string_view text, std::size_t& pos, std::size_t width, int& value) {
    if (pos + width > text.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += width;
    return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

} // namespace

std::optional<DatabaseDateFormat::Instant> DatabaseDateFormat::parse(std::string_view text) {
    std::size_t pos = 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    if (!digits(text, pos, 4, y) || !expect(text, pos, '-') || !digits(text, pos, 2, mo) ||
        !expect(text, pos, '-') || !digits(text, pos, 2, d)) {
        return std::nullopt;
    }
    if (pos < text.size() && (text[pos] == ' ' || text[pos] == 'T')) {
        ++pos;
        if (!digits(text, pos, 2, h) || !expect(text, pos, ':') || !digits(text, pos, 2, mi)) return std::nullopt;
        if (expect(text, pos, ':')) {
            if (!digits(text, pos, 2, s)) return std::nullopt;
            if (expect(text, pos, '.')) {
                std::size_t start = pos;
                int scale = 100;
                while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
                    ms += (text[pos] - '0') * scale;
                    scale /= 10;
                    ++pos;
                }
                if (pos == start) return std::nullopt;
            }
        }
    }
    expect(text, pos, 'Z');
    if (pos != text.size()) return std::nullopt;
    // The clock counts nanoseconds in 64 bits, so it reaches 1677 to 2262.
    if (y < 1678 || y > 2261) return std::nullopt;
    year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    if (!date.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
    return Instant(sys_days{date} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms});
}

std::optional<DatabaseDateFormat::Instant> DatabaseDateFormat::fromSecondsSince1970(double value) {
    // The clock counts nanoseconds in 64 bits: about 292 years either side.
    constexpr double limit = 9.2e9;
    if (!std::isfinite(value) || std::fabs(value) > limit) return std::nullopt;
    // Whole seconds and the fraction apart: a double holds the seconds exactly
    // but not their count of nanoseconds.
    double whole = std::floor(value);
    auto nanos = static_cast<std::int64_t>(whole) * 1'000'000'000 + std::llround((value - whole) * 1e9);
    return Instant(duration_cast<system_clock::duration>(nanoseconds{nanos}));
}

} // namespace voxlet
