/*
 * Parses Org timestamps and builds the planning and clock nodes that contain them. timestampMatch
 * finds the delimiters of one timestamp or of two joined by "--", reads date and time from each
 * half, looks for a time range in the first half, and finally scans the whole match for a repeater
 * and a delay. Planning and clock lines call it without a memo, so it searches the line directly,
 * and they fill in postBlank themselves. clockNode expects a line that isClockLine has accepted.
 */
#include "OrgCore/Parser/detail/OrgObjectGrammar.hpp"

#include <limits>

namespace voxlet::org {

using namespace detail;

namespace {

// contentStart is the first digit of the year and close the index of the closing bracket itself,
// so the content is the half-open range between them.
struct Envelope {
    std::size_t contentStart;
    std::size_t close;
};

// Date and time as written in one half of a timestamp. hour and minute are set together or not at
// all.
struct HalfFields {
    std::int64_t year = 0, month = 0, day = 0;
    std::optional<std::string> dayname;
    std::optional<std::int64_t> hour, minute;

    OrgDate date() const {
        OrgDate d;
        d.year = year;
        d.month = month;
        d.day = day;
        d.dayname = dayname;
        d.hour = hour;
        d.minute = minute;
        return d;
    }
};

// The limit is tested before any scalar is read, so callers may pass a position near or past the
// end.
bool digitsAt(const ScalarSlice& s, std::size_t i, std::size_t n, std::size_t limit) {
    if (i + n > limit) return false;
    for (std::size_t k = 0; k < n; ++k) {
        if (!isDigit(s[i + k])) return false;
    }
    return true;
}

// Does no checking: the caller must have verified the digits. The calls here read at most four,
// far from overflowing.
std::int64_t number(const ScalarSlice& s, std::size_t i, std::size_t n) {
    std::int64_t v = 0;
    for (std::size_t k = 0; k < n; ++k) v = v * 10 + static_cast<std::int64_t>(s[i + k] - U'0');
    return v;
}

// The date fills o + 1 to o + 10, so o + 11 decides: a closer ends the timestamp at once, a space
// allows more text up to the first closer on the same line. Either closer is accepted, whichever
// bracket opened.
std::optional<Envelope> timestampEnvelope(const ScalarSlice& s, std::size_t o, ScanMemo* memo) {
    const std::size_t L = s.count();
    if (!digitsAt(s, o + 1, 4, L) || o + 11 >= L || s[o + 5] != U'-' || !digitsAt(s, o + 6, 2, L) ||
        s[o + 8] != U'-' || !digitsAt(s, o + 9, 2, L)) {
        return std::nullopt;
    }
    const char32_t c = s[o + 11];
    if (c == U'>' || c == U']') return Envelope{o + 1, o + 11};
    if (c != U' ') return std::nullopt;
    auto stop = [&](std::size_t i) { return s[i] == U'>' || s[i] == U']' || s[i] == U'\n'; };
    const std::size_t r = nextWhere(memo, ScanMemo::timestampCloser, o + 12, L, stop);
    if (r >= L || s[r] == U'\n') return std::nullopt;
    return Envelope{o + 1, r};
}

// Relies on timestampEnvelope having checked the date layout, so the fixed offsets 0, 5 and 8 hold
// digits.
HalfFields halfFields(const ScalarSlice& s, std::size_t start, std::size_t close) {
    HalfFields f;
    f.year = number(s, start, 4);
    f.month = number(s, start + 5, 2);
    f.day = number(s, start + 8, 2);
    std::size_t cursor = start + 10;
    if (cursor < close && s[cursor] == U' ') {
        std::size_t first = cursor;
        while (first < close && s[first] == U' ') ++first;
        std::size_t letters = first;
        while (letters < close && isAsciiLetter(s[letters])) ++letters;
        if (letters > first) f.dayname = u8(s, first, letters);
        // dayname takes ASCII letters only, but the cursor moves past the whole word, so a time
        // after a weekday in another script is still found. With no word, the cursor stays on the
        // space that the time test below needs.
        std::size_t token = first;
        auto inToken = [](char32_t c) {
            return !(isDigit(c) || c == U' ' || c == U'\n' || c == U'\r' || c == U'+' || c == U'-' || c == U'>' ||
                     c == U']');
        };
        while (token < close && inToken(s[token])) ++token;
        if (token > first) cursor = token;
    }
    // The time must follow the date or the weekday after spaces. In "Fri 9:30" the two-digit form
    // fails on the colon and the one-digit form gives 9 and 30.
    if (cursor < close && s[cursor] == U' ') {
        std::size_t t = cursor;
        while (t < close && s[t] == U' ') ++t;
        if (t + 1 < close && isDigit(s[t]) && isDigit(s[t + 1]) && t + 2 < close && s[t + 2] == U':' &&
            digitsAt(s, t + 3, 2, close)) {
            f.hour = number(s, t, 2);
            f.minute = number(s, t + 3, 2);
        } else if (t < close && isDigit(s[t]) && t + 1 < close && s[t + 1] == U':' && digitsAt(s, t + 2, 2, close)) {
            f.hour = number(s, t, 1);
            f.minute = number(s, t + 2, 2);
        }
    }
    return f;
}

// A clock "H:MM" or "HH:MM" at k before close: (hour, minute, end).
std::optional<std::tuple<std::int64_t, std::int64_t, std::size_t>> clockAt(const ScalarSlice& s, std::size_t k,
                                                                          std::size_t close) {
    // Minutes must be 00 to 59 here, unlike in halfFields, which takes any two digits.
    auto tail = [&](std::size_t colon) -> bool {
        return colon + 2 < close + 0 && s[colon] == U':' && s[colon + 1] >= U'0' && s[colon + 1] <= U'5' &&
               isDigit(s[colon + 2]);
    };
    if (k + 1 < close && s[k] >= U'0' && s[k] <= U'2' && isDigit(s[k + 1]) && tail(k + 2)) {
        return std::make_tuple(number(s, k, 2), number(s, k + 3, 2), k + 5);
    }
    if (k < close && isDigit(s[k]) && tail(k + 1)) {
        return std::make_tuple(number(s, k, 1), number(s, k + 2, 2), k + 4);
    }
    return std::nullopt;
}

// Returns only the end of the first "H:MM-H:MM"; the start is already known from halfFields. For
// "10:00-11:30" the first clock ends on the "-" and the result is 11 and 30. A clock not followed
// by "-" and a second clock is passed over.
std::optional<std::pair<std::int64_t, std::int64_t>> scrapeTimeRange(const ScalarSlice& s, std::size_t start,
                                                                     std::size_t close) {
    for (std::size_t k = start; k < close; ++k) {
        // A clock is a digit, one more perhaps, and a colon: most scalars
        // of a timestamp start none.
        if (!isDigit(s[k]) || !((k + 1 < close && s[k + 1] == U':') || (k + 2 < close && s[k + 2] == U':'))) continue;
        auto first = clockAt(s, k, close);
        if (!first) continue;
        const std::size_t e = std::get<2>(*first);
        if (e < close && s[e] == U'-') {
            if (auto second = clockAt(s, e + 1, close)) return std::make_pair(std::get<0>(*second), std::get<1>(*second));
        }
    }
    return std::nullopt;
}

// A repeater ('+') or a delay ('-') that starts at k, before end.
std::optional<OrgRep> repAt(const ScalarSlice& s, std::size_t k, std::size_t end, bool repeater) {
    const char32_t sign = repeater ? U'+' : U'-';
    std::size_t digits;
    OrgRepType type;
    // A doubled sign is recognised from its first scalar, so findReps has to walk left to right or
    // "++1w" would be read as "+1w". The same goes for ".+", which is seen at the dot.
    if (s[k] == sign) {
        const bool doubled = k + 1 < end && s[k + 1] == sign;
        type = repeater ? (doubled ? OrgRepType::plusPlus : OrgRepType::plus)
                        : (doubled ? OrgRepType::minusMinus : OrgRepType::minus);
        digits = k + (doubled ? 2 : 1);
    } else if (repeater && s[k] == U'.' && k + 1 < end && s[k + 1] == U'+') {
        type = OrgRepType::dotPlus;
        digits = k + 2;
    } else {
        return std::nullopt;
    }
    std::size_t d = digits;
    std::int64_t value = 0;
    bool overflow = false;
    while (d < end && isDigit(s[d])) {
        const int digit = static_cast<int>(s[d] - U'0');
        // The bound is tested before multiplying, so the signed value never overflows. The
        // remaining digits are still consumed.
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) overflow = true;
        else value = value * 10 + digit;
        ++d;
    }
    // A value too large for 64 bits is no repeater here; the scan goes on.
    if (d == digits || overflow || d >= end) return std::nullopt;
    std::optional<OrgRepUnit> unit;
    // The unit must follow the digits directly. In "++12w" the digits start at k + 2, the value
    // goes 1, 12, and "w" ends the match.
    switch (s[d]) {
    case U'h': unit = OrgRepUnit::h; break;
    case U'd': unit = OrgRepUnit::d; break;
    case U'w': unit = OrgRepUnit::w; break;
    case U'm': unit = OrgRepUnit::m; break;
    case U'y': unit = OrgRepUnit::y; break;
    default: break;
    }
    if (!unit) return std::nullopt;
    OrgRep rep;
    rep.type = type;
    rep.value = value;
    rep.unit = *unit;
    return rep;
}

// The first repeater and the first delay anywhere in p ..< end, in one walk.
void findReps(const ScalarSlice& s, std::size_t p, std::size_t end, OrgTimestamp& ts) {
    // Date hyphens reach repAt too but fail there: after "-01" comes another hyphen, a space or a
    // bracket instead of a unit. The "--" between two timestamps fails because no digit follows
    // it.
    for (std::size_t k = p; k < end && !(ts.repeater && ts.delay); ++k) {
        const char32_t c = s[k];
        if (!ts.repeater && (c == U'+' || c == U'.')) ts.repeater = repAt(s, k, end, true);
        if (!ts.delay && c == U'-') ts.delay = repAt(s, k, end, false);
    }
}

} // namespace

// Tries the diary form "<%%(...)>" first, then a plain timestamp or range. On success m.end is one
// past the last bracket consumed.
std::optional<TimestampMatch> detail::timestampMatch(const ScalarSlice& s, std::size_t p, ScanMemo* memo) {
    const std::size_t L = s.count();
    if (p >= L) return std::nullopt;
    const char32_t o = s[p];
    if (o == U'<' && p + 3 < L && s[p + 1] == U'%' && s[p + 2] == U'%' && s[p + 3] == U'(') {
        auto stop = [&](std::size_t i) { return s[i] == U'>' || s[i] == U'\n'; };
        const std::size_t gt = nextWhere(memo, ScanMemo::diaryCloser, p + 4, L, stop);
        if (gt >= L || s[gt] == U'\n') return std::nullopt;
        std::size_t paren;
        if (memo) {
            paren = memo->afterLastParenBefore(gt);
        } else {
            // Walks back from the closer until just after the nearest ")", as the memo lookup
            // does.
            paren = gt;
            while (paren > 0 && s[paren - 1] != U')') --paren;
        }
        // The "(" is at p + 3 and the ")" must be at p + 5 or later, so "<%%()>" is rejected and
        // "<%%(a)>" passes.
        if (paren <= p + 4 || paren - 1 < p + 5) return std::nullopt;
        TimestampMatch m;
        m.end = gt + 1;
        m.node.kind = OrgTimestampKind::diary;
        // The stored expression keeps its outer parentheses. Anything between the last ")" and the
        // ">" is consumed but not stored.
        m.node.diarySexp = u8(s, p + 3, paren);
        return m;
    }
    if (o != U'<' && o != U'[') return std::nullopt;
    auto first = timestampEnvelope(s, p, memo);
    if (!first) return std::nullopt;
    const std::size_t c = first->close;
    std::optional<Envelope> second;
    // If what follows "--" is no valid timestamp, second stays empty and the match ends after the
    // first one instead of failing.
    if (c + 3 < L && s[c + 1] == U'-' && s[c + 2] == U'-' && (s[c + 3] == U'<' || s[c + 3] == U'[')) {
        second = timestampEnvelope(s, c + 3, memo);
    }
    TimestampMatch m;
    m.end = second ? second->close + 1 : c + 1;
    // The opening bracket of the first half alone decides between active and inactive, also for a
    // range.
    const bool active = o == U'<';
    const HalfFields start = halfFields(s, first->contentStart, c);
    const auto timeRange = scrapeTimeRange(s, first->contentStart, c);
    OrgTimestamp& ts = m.node;
    ts.start = start.date();
    if (second) {
        ts.kind = active ? OrgTimestampKind::activeRange : OrgTimestampKind::inactiveRange;
        ts.rangeType = OrgRangeType::daterange;
        const HalfFields endHalf = halfFields(s, second->contentStart, second->close);
        OrgDate end = endHalf.date();
        // An end date without its own time takes the end of the first half's time range, else the
        // start time. With "10:00-11:30" in the first half and only a date in the second, the
        // range ends at 11:30 on that date.
        if (!endHalf.hour) {
            if (timeRange) {
                end.hour = timeRange->first;
                end.minute = timeRange->second;
            } else {
                end.hour = start.hour;
                end.minute = start.minute;
            }
        }
        ts.end = end;
    } else if (timeRange) {
        ts.kind = active ? OrgTimestampKind::activeRange : OrgTimestampKind::inactiveRange;
        ts.rangeType = OrgRangeType::timerange;
        // A time range lies within one day, so the end copies the start date and weekday and
        // replaces only the time.
        OrgDate end = start.date();
        end.hour = timeRange->first;
        end.minute = timeRange->second;
        ts.end = end;
    } else {
        ts.kind = active ? OrgTimestampKind::active : OrgTimestampKind::inactive;
    }
    // Needs the final m.end, so that a repeater or delay in the second half of a range is found as
    // well.
    findReps(s, p, m.end, ts);
    return m;
}

// --- Planning and clock lines -------------------------------------------------------

namespace {

// The order matters: planningLineNode switches on the index returned by planningKeywordAt.
constexpr std::u32string_view planningKeywords[] = {U"SCHEDULED", U"DEADLINE", U"CLOSED"};

std::optional<std::pair<int, std::size_t>> planningKeywordAt(const ScalarSlice& t, std::size_t i) {
    for (int k = 0; k < 3; ++k) {
        const auto word = planningKeywords[k];
        if (matchesExactly(t, i, word) && i + word.size() < t.count() && t[i + word.size()] == U':') {
            return std::make_pair(k, i + word.size() + 1);
        }
    }
    return std::nullopt;
}

// The end of "[YYYY-MM-DD" at `at` followed by "]" or a space; the candidate
// ends are then the position after the direct "]", or after every later "]".
bool inactiveHead(const ScalarSlice& t, std::size_t at) {
    return at + 11 < t.count() && t[at] == U'[' && digitsAt(t, at + 1, 4, t.count()) && t[at + 5] == U'-' &&
           digitsAt(t, at + 6, 2, t.count()) && t[at + 8] == U'-' && digitsAt(t, at + 9, 2, t.count()) &&
           (t[at + 11] == U']' || t[at + 11] == U' ');
}
// Only valid after inactiveHead has accepted at, since t[at + 11] is read unchecked. end is one
// past the "]".
bool isInactiveEnd(const ScalarSlice& t, std::size_t at, std::size_t end) {
    if (t[at + 11] == U']') return end == at + 12;
    return end > at + 12 && t[end - 1] == U']';
}

// Where the duration tail of the line may start ("=> H:MM" to the line end),
// or none: the tail must start at its first blank.
std::optional<std::size_t> durationTailStart(const ScalarSlice& t) {
    std::size_t e = trimmedEnd(t);
    if (e < 2 || !isDigit(t[e - 1]) || !isDigit(t[e - 2])) return std::nullopt;
    e -= 2;
    if (e == 0 || t[e - 1] != U':') return std::nullopt;
    --e;
    const std::size_t digitsEnd = e;
    while (e > 0 && isDigit(t[e - 1])) --e;
    if (e == digitsEnd) return std::nullopt;
    const std::size_t blanksEnd = e;
    while (e > 0 && isBlank(t[e - 1])) --e;
    if (e == blanksEnd || e < 2 || t[e - 1] != U'>' || t[e - 2] != U'=') return std::nullopt;
    e -= 2;
    const std::size_t leadEnd = e;
    while (e > 0 && isBlank(t[e - 1])) --e;
    if (e == leadEnd) return std::nullopt;
    return e;  // the first blank of the run before "=>"
}

// npos marks a line without the keyword. The match ignores case, unlike the one for planning
// keywords.
std::size_t clockKeywordEnd(const ScalarSlice& t) {
    const std::size_t i = skipBlanks(t, 0);
    return matchesFolded(t, i, U"clock:") ? i + 6 : std::u32string::npos;
}

} // namespace

std::optional<OrgNode> OrgParser::planningLineNode(const Line& line) const {
    const auto& t = line.text;
    std::size_t pos = skipBlanks(t, 0);
    if (!planningKeywordAt(t, pos)) return std::nullopt;
    OrgPlanning planning;
    // Stops at the first text that is no keyword or no timestamp and keeps what was read so far,
    // so a line whose first timestamp fails still gives an empty planning node. If a keyword is
    // repeated, the later timestamp wins.
    while (pos < t.count()) {
        auto kw = planningKeywordAt(t, pos);
        if (!kw) break;
        pos = skipBlanks(t, kw->second);
        auto m = timestampMatch(t, pos, nullptr);
        if (!m) break;
        const std::size_t blanks = blanksFrom(t, m->end);
        m->node.postBlank = static_cast<std::int64_t>(blanks);
        pos = m->end + blanks;
        switch (kw->first) {
        case 0: planning.scheduled = std::move(m->node); break;
        case 1: planning.deadline = std::move(m->node); break;
        default: planning.closed = std::move(m->node); break;
        }
    }
    return OrgNode(std::move(planning));
}

// Accepts a duration alone, a timestamp that ends the line, or two timestamps with a duration. A
// blank is required after the keyword in each case.
bool OrgParser::isClockLine(const Line& line) {
    const auto& t = line.text;
    const std::size_t k = clockKeywordEnd(t);
    if (k == std::u32string::npos) return false;
    const auto tail = durationTailStart(t);
    if (tail && *tail == k) return true;                   // "CLOCK: => 1:30"
    const std::size_t at = skipBlanks(t, k);
    if (at == k || !inactiveHead(t, at)) return false;
    const std::size_t lineEnd = trimmedEnd(t);
    if (isInactiveEnd(t, at, lineEnd)) return true;        // one timestamp, then blanks
    if (!tail) return false;
    // Two timestamps joined by "--", then the duration tail.
    for (std::size_t e1 = at + 12; e1 + 2 < *tail; ++e1) {
        // Each "]" is tried as the end of the first timestamp, because the text after its date may
        // contain others. The second timestamp must end exactly where the duration tail begins.
        if (t[e1 - 1] != U']' || !isInactiveEnd(t, at, e1)) continue;
        if (t[e1] != U'-' || t[e1 + 1] != U'-') continue;
        const std::size_t second = e1 + 2;
        if (inactiveHead(t, second) && isInactiveEnd(t, second, *tail)) return true;
    }
    return false;
}

OrgNode OrgParser::clockNode(const Line& line) const {
    const auto& t = line.text;
    // On a line without the keyword clockKeywordEnd would give npos here, hence the need for
    // isClockLine beforehand.
    std::size_t pos = skipBlanks(t, clockKeywordEnd(t));
    OrgClock clock;
    // A line with only a duration has no bracket here, and clock.value stays unset.
    if (pos < t.count() && t[pos] == U'[') {
        auto m = timestampMatch(t, pos, nullptr);
        if (!m) ORG_REFUSE("clock: line matched org-element-clock-line-re but its timestamp did not parse");
        const std::size_t blanks = blanksFrom(t, m->end);
        m->node.postBlank = static_cast<std::int64_t>(blanks);
        pos = m->end + blanks;
        clock.value = std::move(m->node);
    }
    const std::u32string v = t.scalars();
    const std::size_t arrow = v.find(U"=> ", pos);
    if (arrow != std::u32string_view::npos) {
        // Skips the two scalars of the arrow, then takes one word. It becomes the duration only if
        // nothing but blanks follows it.
        const std::size_t d = skipBlanks(t, arrow + 2);
        std::size_t e = d;
        while (e < t.count() && !isBlank(t[e])) ++e;
        if (e > d && skipBlanks(t, e) == t.count()) clock.duration = u8(t, d, e);
    }
    return OrgNode(std::move(clock));
}

} // namespace voxlet::org
