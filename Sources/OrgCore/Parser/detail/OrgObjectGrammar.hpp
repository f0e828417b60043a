#pragma once

// The object grammars of the parser: pure matchers over one slice. Each
// answers with an end position and the parts of the object, or nothing. The
// scanner builds the nodes.

#include "OrgCore/Tree/OrgNode.hpp"
#include "OrgCore/Parser/detail/OrgParser.hpp"
#include "OrgCore/Parser/detail/OrgParserSupport.hpp"

#include <array>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace voxlet::org::detail {

// The first position at or after a start where a predicate holds. Queries of
// one scan mostly move forward, so remembering the last answer makes a run
// of failed searches for a closer linear instead of quadratic; the answers
// are exactly those of a fresh search.
class NextFinder {
public:
    template <class Pred>
    std::size_t find(std::size_t start, std::size_t count, Pred&& pred) {
        if (start >= from_ && start <= result_) return result_;
        std::size_t i = start;
        while (i < count && !pred(i)) ++i;
        from_ = start;
        result_ = i;
        return i;
    }

private:
    // No answer yet: no start lies in from_ ..= result_.
    std::size_t from_ = SIZE_MAX;
    std::size_t result_ = 0;
};

// Lazily built look-ups of one slice, shared by the grammars of one scan.
class ScanMemo {
public:
    explicit ScanMemo(const ScalarSlice& s) : s_(s) {}

    const ScalarSlice& slice() const { return s_; }
    // The closer that balances the opener at p ("[" "]", "{" "}", "(" ")"),
    // counting only that pair, or none.
    std::optional<std::size_t> closerOf(std::size_t p);

    // A scan asks few of them: each is set up when first asked for.
    NextFinder& finder(int which) {
        if (!(used_ & (1u << which))) {
            used_ |= 1u << which;
            ::new (&finders_[which]) NextFinder();
        }
        return *std::launder(reinterpret_cast<NextFinder*>(&finders_[which]));
    }
    enum : int {
        emphasisBold, emphasisItalic, emphasisUnderline, emphasisStrike, emphasisVerbatim, emphasisCode,
        dollar, dollarPair, parenCloser, bracketCloser, timestampCloser, diaryCloser, angleCloser,
        targetStop, macroEnd, snippetEnd, citationKey, linkPath, linkDescription, latexParen, latexBracket,
        inlineSrcHead, inlineCallHead,
        finderCount
    };
    // The last ";" at or before q (none: npos).
    std::size_t lastSemicolonAtOrBefore(std::size_t q);
    // The position after the last ")" before `before` (none: 0), remembered
    // for the last `before` asked, which all diary candidates share.
    std::size_t afterLastParenBefore(std::size_t before);

private:
    const ScalarSlice& s_;
    std::array<std::vector<std::uint32_t>, 3> closers_;
    std::array<bool, 3> built_{};
    static_assert(finderCount <= 32);
    std::uint32_t used_ = 0;
    struct FinderStorage {
        alignas(NextFinder) unsigned char bytes[sizeof(NextFinder)];
    };
    std::array<FinderStorage, finderCount> finders_;  // uninitialised until used
    std::vector<std::uint32_t> semicolons_;
    bool semicolonsBuilt_ = false;
    std::size_t parenQuery_ = static_cast<std::size_t>(-1);
    std::size_t parenAnswer_ = 0;
};

// The first position from `from` where pred holds (or n): through the scan's
// memo when there is one, else by a plain walk. Line-level callers have none.
template <class Pred>
std::size_t nextWhere(ScanMemo* memo, int finder, std::size_t from, std::size_t n, Pred&& pred) {
    if (memo) return memo->finder(finder).find(from, n, pred);
    std::size_t i = from;
    while (i < n && !pred(i)) ++i;
    return i;
}

// Timestamps.
struct TimestampMatch {
    std::size_t end = 0;
    OrgTimestamp node;
};
std::optional<TimestampMatch> timestampMatch(const ScalarSlice& s, std::size_t p, ScanMemo* memo);

// Links.
struct LinkMatch {
    std::size_t end = 0;
    OrgLinkType linkType = OrgLinkType::regular;
    std::string rawTarget;  // UTF-8
    std::optional<std::pair<std::size_t, std::size_t>> description;
};
std::optional<std::size_t> registeredLinkTypeLength(const ScalarSlice& s, std::size_t p);
std::optional<LinkMatch> bracketLinkMatch(const ScalarSlice& s, std::size_t p, ScanMemo& memo,
                                          const OrgParser::Settings& settings);
std::optional<LinkMatch> angleLinkMatch(const ScalarSlice& s, std::size_t p, ScanMemo& memo);
std::optional<std::size_t> plainLinkEnd(const ScalarSlice& s, std::size_t p);
std::optional<std::size_t> parenGroupEnd(const ScalarSlice& s, std::size_t p);
std::string pathTypeForRawTarget(std::string_view t);
std::u32string expandingLinkAbbrev(std::u32string t, const OrgParser::Settings& settings);
std::string collapsingNewlineIndentation(const ScalarSlice& t);  // UTF-8
std::u32string urlHexified(std::u32string_view t);

// Emphasis, verbatim and code: the closing position and the post-blank.
struct EmphasisMatch {
    std::size_t close = 0;
    std::size_t postBlank = 0;
};
std::optional<EmphasisMatch> emphasisMatch(const ScalarSlice& s, std::size_t p, ScanMemo& memo);

// Entities, LaTeX fragments, line breaks and scripts.
std::optional<std::size_t> dollarLatexMatch(const ScalarSlice& s, std::size_t p, ScanMemo& memo);  // may refuse
std::optional<std::size_t> latexFragmentEnd(const ScalarSlice& s, std::size_t p, ScanMemo& memo);
std::optional<std::size_t> commandLatexFragmentEnd(const ScalarSlice& s, std::size_t p);
struct EntityMatch {
    std::u32string name;
    bool useBrackets = false;
    std::size_t end = 0;
};
std::optional<EntityMatch> entityMatch(const ScalarSlice& s, std::size_t p);
std::optional<std::size_t> lineBreakEnd(const ScalarSlice& s, std::size_t p);
struct ScriptMatch {
    std::size_t end = 0;
    std::size_t contentsBegin = 0;
    std::size_t contentsEnd = 0;
    bool useBrackets = false;
};
std::optional<ScriptMatch> scriptMatch(const ScalarSlice& s, std::size_t p, ScanMemo& memo);

// Citations.
struct CitationMatch {
    std::size_t end = 0;
    std::optional<std::u32string> style;
    std::optional<std::pair<std::size_t, std::size_t>> prefix;
    std::optional<std::pair<std::size_t, std::size_t>> suffix;
    std::pair<std::size_t, std::size_t> contents;
};
std::optional<CitationMatch> citationMatch(const ScalarSlice& s, std::size_t p, ScanMemo& memo);
std::optional<std::pair<std::size_t, std::size_t>> citationKeyRange(const ScalarSlice& s, std::size_t from,
                                                                    std::size_t upTo, ScanMemo* memo);

// Targets, macros, cookies, snippets and inline calls.
struct TargetMatch {
    std::size_t end = 0;
    std::size_t contentsBegin = 0;
    std::size_t contentsEnd = 0;
};
std::optional<TargetMatch> targetMatch(const ScalarSlice& s, std::size_t p, ScanMemo& memo);
std::optional<TargetMatch> radioTargetMatch(const ScalarSlice& s, std::size_t p, ScanMemo& memo);
std::optional<std::size_t> macroEnd(const ScalarSlice& s, std::size_t p, ScanMemo& memo);
std::optional<std::size_t> statisticsCookieEnd(const ScalarSlice& s, std::size_t p);
struct ExportSnippetMatch {
    std::u32string backEnd;
    std::u32string value;
    std::size_t end = 0;
};
std::optional<ExportSnippetMatch> exportSnippetMatch(const ScalarSlice& s, std::size_t p, ScanMemo& memo);
struct InlineCallableMatch {
    std::size_t end = 0;
    std::optional<std::u32string> language;
    std::optional<std::u32string> parameters;
    std::u32string value;
};
std::optional<InlineCallableMatch> inlineCallableMatch(const ScalarSlice& s, std::size_t p, ScanMemo& memo);
std::optional<std::u32string> inlineHeaderValue(std::optional<std::u32string_view> raw);

// Spaces and tabs from i on.
inline std::size_t blanksFrom(const ScalarSlice& s, std::size_t i) {
    std::size_t n = 0;
    while (i + n < s.count() && isBlank(s[i + n])) ++n;
    return n;
}

} // namespace voxlet::org::detail
