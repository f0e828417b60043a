#include "Voxlet/Logic/History/HistoryCalendar.hpp"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <stdexcept>

namespace voxlet::app {

namespace {

using Instant = HistoryCalendar::Instant;

UDate toUDate(Instant instant) {
    return static_cast<UDate>(
        std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch()).count());
}

Instant fromUDate(UDate date) {
    return Instant(std::chrono::duration_cast<Instant::duration>(
        std::chrono::milliseconds(static_cast<std::int64_t>(date))));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::unique_ptr<icu::TimeZone> zoneNamed(const std::string& id) {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id)));
    if (*zone == icu::TimeZone::getUnknown()) zone.reset(icu::TimeZone::getGMT()->clone());
    return zone;
}

std::unique_ptr<icu::DateFormat> formatter(icu::DateFormat* made, const icu::TimeZone& zone) {
    if (made == nullptr) throw std::runtime_error("ICU made no date formatter");
    std::unique_ptr<icu::DateFormat> format(made);
    format->setTimeZone(zone);
    return format;
}

void build(std::unique_ptr<icu::TimeZone> zone, const icu::Locale& locale, std::unique_ptr<icu::Calendar>& calendar,
           std::unique_ptr<icu::DateFormat>& date, std::unique_ptr<icu::DateFormat>& time) {
    date = formatter(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, locale), *zone);
    time = formatter(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale), *zone);
    UErrorCode status = U_ZERO_ERROR;
    calendar.reset(icu::Calendar::createInstance(zone.release(), locale, status));
    if (U_FAILURE(status) || !calendar) throw std::runtime_error("ICU made no calendar");
}

} // namespace

HistoryCalendar::HistoryCalendar(const std::string& timeZoneID, const std::string& locale) {
    build(zoneNamed(timeZoneID), icu::Locale::createCanonical(locale.c_str()), calendar_, date_, time_);
}

HistoryCalendar::~HistoryCalendar() = default;

std::shared_ptr<const HistoryCalendar> HistoryCalendar::system() {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    icu::UnicodeString id;
    zone->getID(id);
    return std::make_shared<const HistoryCalendar>(utf8(id), icu::Locale::getDefault().getName());
}

std::optional<HistoryCalendar::Instant> HistoryCalendar::startOfDayLocked(Instant instant) const {
    UErrorCode status = U_ZERO_ERROR;
    calendar_->setTime(toUDate(instant), status);
    calendar_->set(UCAL_HOUR_OF_DAY, 0);
    calendar_->set(UCAL_MINUTE, 0);
    calendar_->set(UCAL_SECOND, 0);
    calendar_->set(UCAL_MILLISECOND, 0);
    const UDate start = calendar_->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return fromUDate(start);
}

Instant HistoryCalendar::startOfDay(Instant instant) const {
    std::lock_guard lock(mutex_);
    return startOfDayLocked(instant).value_or(instant);
}

HistoryCalendar::Day HistoryCalendar::dayOf(Instant instant) const {
    const Day alone{instant, instant + Instant::duration(1)};
    std::lock_guard lock(mutex_);
    const auto start = startOfDayLocked(instant);
    if (!start) return alone;
    // A day lasts 23 to 25 hours, so 36 hours after its start is always
    // within the next one.
    const auto next = startOfDayLocked(*start + std::chrono::hours(36));
    if (!next || !(*start <= instant && instant < *next)) return alone;
    return {*start, *next};
}

std::string HistoryCalendar::dayTitle(Instant day, Instant now) const {
    const Instant dayStart = startOfDay(day);
    const Instant today = startOfDay(now);
    if (dayStart == today) return "Today";
    // Noon of the day before, so a day of 23 or 25 hours still lands in it.
    if (dayStart == startOfDay(today - std::chrono::hours(12))) return "Yesterday";
    std::lock_guard lock(mutex_);
    icu::UnicodeString text;
    date_->format(toUDate(day), text);
    return utf8(text);
}

std::string HistoryCalendar::timeText(Instant instant) const {
    std::lock_guard lock(mutex_);
    icu::UnicodeString text;
    time_->format(toUDate(instant), text);
    return utf8(text);
}

HistoryCalendarKey::Value HistoryCalendarKey::liveValue() {
    static const auto calendar = HistoryCalendar::system();
    return calendar;
}

HistoryCalendarKey::Value HistoryCalendarKey::testValue() {
    static const auto calendar = std::make_shared<const HistoryCalendar>("UTC", "en_US");
    return calendar;
}

} // namespace voxlet::app
