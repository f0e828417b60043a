#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Calendar;
class DateFormat;
U_NAMESPACE_END

namespace voxlet::app {

// The days and times of the History page, in one time zone and locale:
// which day a record belongs to, the title of a day ("Today", "Yesterday",
// else the locale's medium date) and a record's time (the locale's short
// time). ICU does the calendar arithmetic and the formatting. Every call is
// safe from any thread.
class HistoryCalendar {
public:
    using Instant = std::chrono::system_clock::time_point;

    // `timeZoneID` an Olson name ("Europe/Berlin", "UTC"); `locale` an ICU
    // locale name ("en_US", "de_DE"). An unknown zone reads as UTC.
    HistoryCalendar(const std::string& timeZoneID, const std::string& locale);
    // The desktop's own zone and locale.
    static std::shared_ptr<const HistoryCalendar> system();
    ~HistoryCalendar();

    HistoryCalendar(const HistoryCalendar&) = delete;
    HistoryCalendar& operator=(const HistoryCalendar&) = delete;

    // The first instant of the day `instant` falls in.
    Instant startOfDay(Instant instant) const;
    // The day `instant` falls in, from its first instant up to the next
    // day's first: every instant in it has that start of day. When the
    // calendar cannot tell, the instant alone.
    struct Day {
        Instant start;
        Instant end;
        bool contains(Instant instant) const { return start <= instant && instant < end; }
    };
    Day dayOf(Instant instant) const;
    // "Today" for the day of `now`, "Yesterday" for the day before, else the
    // medium date ("Dec 12, 2026" in en_US).
    std::string dayTitle(Instant day, Instant now) const;
    // The short time ("3:41 PM" in en_US).
    std::string timeText(Instant instant) const;

private:
    // startOfDay with the lock held; none when ICU fails.
    std::optional<Instant> startOfDayLocked(Instant instant) const;

    mutable std::mutex mutex_;
    std::unique_ptr<icu::Calendar> calendar_;
    std::unique_ptr<icu::DateFormat> date_;
    std::unique_ptr<icu::DateFormat> time_;
};

// The calendar features group history by: the desktop's live; under tests
// UTC in United States English, so a test's days do not follow the machine.
struct HistoryCalendarKey {
    using Value = std::shared_ptr<const HistoryCalendar>;
    static Value liveValue();
    static Value testValue();
};

} // namespace voxlet::app
