#pragma once

// How the object scanner skips text where no object may start: the lead
// scalars of the objects, and the searches over the units of a scalar text.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace voxlet::org::detail {

#if defined(__SSE2__)
// Sixteen bytes of units, compared lane by lane: all ones where equal.
template <class Unit>
__m128i lanesEqual(__m128i v, unsigned c) {
    if constexpr (sizeof(Unit) == 1) return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(c)));
    else if constexpr (sizeof(Unit) == 2) return _mm_cmpeq_epi16(v, _mm_set1_epi16(static_cast<short>(c)));
    else return _mm_cmpeq_epi32(v, _mm_set1_epi32(static_cast<int>(c)));
}
// The lanes with their lowest bit cleared.
template <class Unit>
__m128i lanesWithoutLowestBit(__m128i v) {
    if constexpr (sizeof(Unit) == 1) return _mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xFE)));
    else if constexpr (sizeof(Unit) == 2) return _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFFFE)));
    else return _mm_and_si128(v, _mm_set1_epi32(-2));
}
template <class Unit>
__m128i loadLanes(const Unit* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}
// The first lane set in a mask of lanes (one bit per byte).
template <class Unit>
std::size_t firstLane(unsigned bits) {
    return static_cast<std::size_t>(__builtin_ctz(bits)) / sizeof(Unit);
}
#endif

// The first colon in from ..< n, or n.
template <class Unit>
std::size_t nextColon(const Unit* scalars, std::size_t from, std::size_t n) {
    if constexpr (sizeof(Unit) == 1) {
        if (from >= n) return n;
        const void* hit = std::memchr(scalars + from, ':', n - from);
        return hit ? static_cast<std::size_t>(static_cast<const Unit*>(hit) - scalars) : n;
    } else {
#if defined(__SSE2__)
        constexpr std::size_t lanes = 16 / sizeof(Unit);
        for (; from + lanes <= n; from += lanes) {
            const auto bits = static_cast<unsigned>(_mm_movemask_epi8(lanesEqual<Unit>(loadLanes(scalars + from), ':')));
            if (bits) return from + firstLane<Unit>(bits);
        }
#endif
        while (from < n && scalars[from] != U':') ++from;
        return from;
    }
}

// The tables the skip reads, made once.
struct LeadTables {
    // The ASCII scalars that open some object other than a plain link, and
    // those and the letters a link type begins with, for every byte value.
    std::array<bool, 256> others;
    std::array<bool, 256> leads;
    // The ASCII scalars after which no plain link may start (inside a word).
    std::array<bool, 128> suppressors;
};
LeadTables makeLeadTables();
inline const LeadTables& leadTables() {
    static const LeadTables tables = makeLeadTables();
    return tables;
}

// The positions of a scan, without radio targets, where some object may
// start. Nothing starts at any scalar but a lead; "call_" and "src_" not
// without their second letter; a plain link only where its type may end at
// the next colon: at a lead two to ten scalars before it, with nothing but
// link-type scalars between, and no scalar right before it that rules a
// link out. Skipping those gives the same answer as trying each position.
// The colon is searched for once per stretch and the few places before it
// are looked at once per call, so a scan's skips are linear.
class CandidateSkip {
public:
    // The first position at or after p (of n) where an object may start, or n.
    template <class Unit>
    std::size_t next(const Unit* scalars, std::size_t n, std::size_t p);
    // Whether a plain link may start at p, the position next() last gave
    // (what plainLinkEnd asks first, already answered on the way).
    bool mayStartPlainLink(std::size_t p) const { return p == link_; }

private:
    static bool isLinkTypeScalar(char32_t c) {
        return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'+';
    }
    // Finds the next colon at or after `from` and where a link type ending
    // at it may begin at the earliest.
    template <class Unit>
    void findColon(const Unit* scalars, std::size_t n, std::size_t from);
    // The first position in p ..< colon_ where a plain link may start whose
    // type ends at colon_, or colon_.
    template <class Unit>
    std::size_t plainLinkCandidate(const Unit* scalars, std::size_t p) const;
    // The first position in p ..< end (of n) where an object other than a
    // plain link may start, or end.
    template <class Unit>
    std::size_t otherLead(const Unit* scalars, std::size_t n, std::size_t p, std::size_t end) const;

    const LeadTables* tables_ = &leadTables();
    // The first colon after the last position looked from, and the first
    // place before it a link type ending at it may begin (nothing but
    // link-type scalars after it up to the colon, ten scalars at most).
    std::size_t colon_ = 0;
    std::size_t typeFrom_ = 0;
    // The first place a plain link may start at or after that position.
    std::size_t link_ = SIZE_MAX;
};

template <class Unit>
std::size_t CandidateSkip::next(const Unit* scalars, std::size_t n, std::size_t p) {
    while (p < n) {
        if (colon_ <= p) findColon(scalars, n, p + 1);
        const std::size_t link = link_ = colon_ < n ? plainLinkCandidate(scalars, p) : n;
        const std::size_t other = otherLead(scalars, n, p, link);
        if (other < link || link < colon_) return other;
        // Nothing up to the colon, which is no lead itself.
        if (colon_ >= n) return n;
        p = colon_ + 1;
    }
    return n;
}

template <class Unit>
void CandidateSkip::findColon(const Unit* scalars, std::size_t n, std::size_t from) {
    const std::size_t colon = colon_ = nextColon(scalars, from, n);
    if (colon >= n) return;
    const std::size_t lowest = colon > 10 ? colon - 10 : 0;
    // The link-type scalars right before the colon: a type begins one
    // before them at the earliest.
    std::size_t run = colon;
    while (run > lowest + 1 && isLinkTypeScalar(scalars[run - 1])) --run;
    typeFrom_ = std::max(lowest, run - 1);
}

template <class Unit>
std::size_t CandidateSkip::plainLinkCandidate(const Unit* scalars, std::size_t p) const {
    const std::size_t colon = colon_;
    for (std::size_t q = std::max(p, typeFrom_); q + 2 <= colon; ++q) {
        const char32_t c = scalars[q];
        if (c >= 256 || !tables_->leads[c]) continue;
        if (q > 0) {
            const char32_t before = scalars[q - 1];
            if (before < 128 && tables_->suppressors[before]) continue;
        }
        return q;
    }
    return colon;
}

template <class Unit>
std::size_t CandidateSkip::otherLead(const Unit* scalars, std::size_t n, std::size_t p, std::size_t end) const {
    const auto& others = tables_->others;
    const auto callOrSource = [&](char32_t c, std::size_t at) {
        if (c != U'c' && c != U's') return true;
        const char32_t second = at + 1 < n ? static_cast<char32_t>(scalars[at + 1]) : U'\0';
        return (c == U'c' && second == U'a') || (c == U's' && second == U'r');
    };
#if defined(__SSE2__)
    // Sixteen bytes a round, each unit and the one after it side by side
    // (four units of four bytes pay no more than their plain walk).
    constexpr std::size_t lanes = 16 / sizeof(Unit);
    const auto is = [](__m128i v, char c) { return lanesEqual<Unit>(v, static_cast<unsigned char>(c)); };
    while (sizeof(Unit) <= 2 && p < end && p + lanes + 1 <= n) {
        const __m128i v = loadLanes(scalars + p);
        const __m128i after = loadLanes(scalars + p + 1);
        // "*+", "<=" and "^_" differ in their lowest bit alone.
        const __m128i pairs = lanesWithoutLowestBit<Unit>(v);
        __m128i hit = _mm_or_si128(_mm_or_si128(is(pairs, '*'), is(pairs, '<')), is(pairs, '^'));
        hit = _mm_or_si128(hit, _mm_or_si128(_mm_or_si128(is(v, '$'), is(v, '/')), _mm_or_si128(is(v, '@'), is(v, '['))));
        hit = _mm_or_si128(hit, _mm_or_si128(_mm_or_si128(is(v, '\\'), is(v, '{')), is(v, '~')));
        hit = _mm_or_si128(hit, _mm_and_si128(is(v, 'c'), is(after, 'a')));
        hit = _mm_or_si128(hit, _mm_and_si128(is(v, 's'), is(after, 'r')));
        if (const auto bits = static_cast<unsigned>(_mm_movemask_epi8(hit))) return std::min(end, p + firstLane<Unit>(bits));
        p += lanes;
    }
#endif
    for (; p < end; ++p) {
        const char32_t c = scalars[p];
        if (c < 256 && others[c] && callOrSource(c, p)) return p;
    }
    return end;
}

} // namespace voxlet::org::detail
