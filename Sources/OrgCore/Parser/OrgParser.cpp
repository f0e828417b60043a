#include "OrgCore/Parser/OrgParser.hpp"
#include "OrgCore/Parser/detail/OrgParser.hpp"

#include "OrgCore/Tree/OrgJSON.hpp"

#include "OrgCore/Parser/detail/OrgCharacterClasses.hpp"
#include "OrgCore/Parser/detail/OrgParserLineIndex.hpp"
#include "OrgCore/Parser/detail/OrgParserSupport.hpp"

#include <algorithm>
#include <cstring>

namespace voxlet::org {

using namespace detail;

std::string detail::sourceIdentifier(const char* file) {
    std::string name = baseName(file);
    if (const auto dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
    return "OrgCore/" + name;
}

void detail::refuse(const char* message, const char* file, int line) {
    throw OrgError::unimplemented(message, sourceIdentifier(file), static_cast<unsigned long>(line));
}

// --- The parser value ----------------------------------------------------------

OrgParser::OrgParser(ScalarBuffer source, std::vector<Line> lines, std::shared_ptr<const Settings> settings,
                     bool firstLineIsSliced, std::shared_ptr<const RadioLinkMatcher> radioLinks,
                     RadioTargetCollector* collector, NestingGuard* nesting)
    : source_(source), lines_(std::move(lines)), settings_(std::move(settings)), firstLineIsSliced_(firstLineIsSliced),
      radioLinks_(std::move(radioLinks)), collector_(collector), nesting_(nesting) {}

OrgParser::~OrgParser() = default;
OrgParser::OrgParser(OrgParser&&) noexcept = default;

void OrgParser::adoptIndex(std::unique_ptr<LineIndex> index) { index_ = std::move(index); }

const OrgParser::LineIndex& OrgParser::index() const {
    if (!index_) index_ = std::make_unique<LineIndex>(lines_);
    return *index_;
}

std::vector<OrgParser::Line> OrgParser::splitLines(ScalarBuffer buffer) {
    std::vector<Line> lines;
    const std::size_t size = buffer->size();
    ScalarSlice(buffer).withUnits([&](const auto* units) {
        // Bytes are searched with memchr, wider units one by one.
        const auto next = [&](std::size_t from) -> std::size_t {
            if constexpr (sizeof(*units) == 1) {
                if (from >= size) return size;
                const void* hit = std::memchr(units + from, '\n', size - from);
                return hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - units) : size;
            }
            while (from < size && units[from] != '\n') ++from;
            return from;
        };
        std::size_t count = 1;
        if constexpr (sizeof(*units) == 1) {
            for (std::size_t i = next(0); i < size; i = next(i + 1)) ++count;
        } else {
            count += static_cast<std::size_t>(std::count(units, units + size, '\n'));
        }
        lines.reserve(count);
        std::size_t start = 0;
        for (std::size_t i = next(0); i < size; i = next(i + 1)) {
            lines.push_back(Line{ScalarSlice(buffer, start, i - start), true});
            start = i + 1;
        }
        if (start < size) lines.push_back(Line{ScalarSlice(buffer, start, size - start), false});
    });
    return lines;
}

namespace {

struct Pass {
    ScalarBuffer buffer;
    RadioTargetCollector collector;
    NestingGuard nesting;
};

// Each pass takes its records from an arena of its own. With a sink, each
// top-level node leaves with an arena of its own too: what the sink lets go
// of is freed while the parse goes on.
OrgDocument runPass(Pass& pass, const std::optional<std::vector<std::string>>& todoKeywords,
                    std::shared_ptr<const RadioLinkMatcher> radioLinks, const OrgParser::TopLevelSink* sink = nullptr) {
    detail::OrgArena::Scope arena;
    const OrgParser::TopLevelSink renewing = [&arena, sink](OrgNode&& node) {
        arena.renew();
        (*sink)(std::move(node));
    };
    auto lines = OrgParser::splitLines(pass.buffer);
    auto settings = std::make_shared<OrgParser::Settings>();
    std::unique_ptr<OrgParser::LineIndex> index;
    auto scanned = OrgParser::scanInBufferSettings(lines, index);
    if (todoKeywords) {
        for (const auto& k : *todoKeywords) settings->todoSet.insert(decodeUTF8(k));
    } else if (scanned.todo) {
        settings->todoSet = std::move(*scanned.todo);
    } else {
        settings->todoSet = {U"TODO", U"DONE"};
    }
    settings->oddLevels = scanned.oddLevels;
    settings->linkAbbrevs = std::move(scanned.linkAbbrevs);
    OrgParser parser(pass.buffer, std::move(lines), std::move(settings), false,
                     std::move(radioLinks), &pass.collector, &pass.nesting);
    parser.adoptIndex(std::move(index));
    return parser.parseDocument(sink != nullptr ? &renewing : nullptr);
}

} // namespace

OrgDocument parseOrgDocument(std::string_view text, const std::optional<std::vector<std::string>>& todoKeywords) {
    const ScalarText scalars(text);
    const ScalarBuffer buffer = &scalars;
    Pass first{buffer, {}, {}};
    auto document = runPass(first, todoKeywords, std::make_shared<const RadioLinkMatcher>());
    if (first.collector.values().empty()) return document;
    auto targets = std::make_shared<const RadioLinkMatcher>(RadioTarget::compile(first.collector.values()));
    Pass second{buffer, RadioTargetCollector(false), {}};
    return runPass(second, todoKeywords, std::move(targets));
}

// The passes of parseOrgDocument, but no tree is kept whole. Radio targets
// are known only once the whole text has been read: when the text may hold
// one, a first pass that keeps nothing collects them; without "<<<" there is
// none, and the one pass is the whole parse's first.
void parseOrgDocumentNodes(std::string_view text, const std::function<void(OrgNode&&)>& take,
                           const std::optional<std::vector<std::string>>& todoKeywords,
                           const std::function<void()>& restart) {
    const ScalarText scalars(text);
    const OrgParser::TopLevelSink sink = take;
    // "<" is never part of a longer UTF-8 sequence: the bytes answer.
    if (restart || text.find("<<<") != std::string_view::npos) {
        Pass first{&scalars, {}, {}};
        const OrgParser::TopLevelSink discard = [](OrgNode&&) {};
        runPass(first, todoKeywords, std::make_shared<const RadioLinkMatcher>(), restart ? &sink : &discard);
        if (restart && !first.collector.values().empty()) restart();
        if (!first.collector.values().empty()) {
            auto targets = std::make_shared<const RadioLinkMatcher>(RadioTarget::compile(first.collector.values()));
            Pass second{&scalars, RadioTargetCollector(false), {}};
            runPass(second, todoKeywords, std::move(targets), &sink);
            return;
        }
        if (restart) return;
    }
    Pass only{&scalars, {}, {}};
    runPass(only, todoKeywords, std::make_shared<const RadioLinkMatcher>(), &sink);
}

OrgJSON parseOrg(std::string_view text, const std::optional<std::vector<std::string>>& todoKeywords) {
    return parseOrgDocument(text, todoKeywords).toJSON();
}

OrgDocument OrgDocument::parsing(std::string_view text, std::optional<std::vector<std::string>> todoKeywords) {
    return parseOrgDocument(text, todoKeywords);
}

// --- Document, headlines and sections -------------------------------------------

std::optional<std::size_t> OrgParser::headlineLevel(const Line& line) {
    const auto& t = line.text;
    std::size_t n = 0;
    while (n < t.count() && t[n] == U'*') ++n;
    if (n == 0 || n == t.count() || t[n] != U' ') return std::nullopt;
    return n;
}

bool OrgParser::isBlankLine(const Line& line) { return skipBlanks(line.text, 0) == line.text.count(); }

namespace {

// A headline whose subtree is still open, and where its line and its
// contents start in the source.
struct OpenHeadline {
    OrgHeadline headline;
    std::int64_t beginOffset = 0;
    std::int64_t contentsOffset = 0;
};

bool isTagScalar(char32_t c) {
    return c == U'_' || c == U'@' || c == U'#' || c == U'%' || c == U':' || isEmacsAlnum(c);
}

void parseHeadlineLine(const OrgParser& parser, const OrgParser::Line& line, std::size_t stars, OrgHeadline& h) {
    const ScalarSlice& t = line.text;
    std::size_t restStart = skipBlanks(t, std::min(stars + 1, t.count()));
    const std::size_t lineEnd = t.count();
    std::size_t restEnd = trimmedEnd(t, restStart);
    const bool trailingBlank = lineEnd > 0 && isBlank(t[lineEnd - 1]);
    const ScalarSlice rest = t.slice(restStart, restEnd);
    const std::size_t L = rest.count();

    // Tags: a group of tag scalars running to the end of the rest, opened and
    // closed by ":" and at least three long; the first start that gives one wins.
    std::size_t headEnd = L;
    bool tagsFound = false;
    if (L >= 3 && rest[L - 1] == U':') {
        std::size_t S = L;
        while (S > 0 && isTagScalar(rest[S - 1])) --S;
        for (std::size_t j = S; j + 3 <= L; ++j) {
            if (rest[j] != U':') continue;
            std::size_t t0 = j;
            if (j == S) {
                while (t0 > 0 && isBlank(rest[t0 - 1])) --t0;
            }
            headEnd = t0;
            tagsFound = true;
            std::size_t pieceStart = j + 1;
            for (std::size_t k = j + 1; k < L; ++k) {
                if (rest[k] == U':') {
                    h.tags.push_back(u8(rest, pieceStart, k));
                    pieceStart = k + 1;
                }
            }
            break;
        }
    }

    std::size_t p = 0;
    std::size_t wordEnd = 0;
    while (wordEnd < headEnd && !isBlank(rest[wordEnd])) ++wordEnd;
    if (wordEnd > 0 && parser.settings().todoSet.count(u32(rest, 0, wordEnd))) {
        h.todo = u8(rest, 0, wordEnd);
        p = wordEnd;
        while (p < headEnd && isBlank(rest[p])) ++p;
    }
    if (p + 3 < headEnd && rest[p] == U'[' && rest[p + 1] == U'#' && rest[p + 3] == U']') {
        h.priority = u8(rest, p + 2, p + 3);
        p += 4;
        while (p < headEnd && isBlank(rest[p])) ++p;
    }
    std::size_t commentEnd = p;
    while (commentEnd < headEnd && !isBlank(rest[commentEnd])) ++commentEnd;
    std::size_t titleStart = p;
    if (commentEnd - p == 7 && rest.matches(p, U"COMMENT")) {
        h.commented = true;
        titleStart = commentEnd;
        while (titleStart < headEnd && isBlank(rest[titleStart])) ++titleStart;
    }
    if (titleStart < headEnd) {
        const ScalarSlice title = rest.slice(titleStart, headEnd);
        h.title = parser.parseObjects(title, ObjectContainer::headline);
    } else if (headEnd == 0 || tagsFound || trailingBlank) {
        OrgText empty;
        h.title.push_back(OrgNode(std::move(empty)));
    }
    h.level = parser.settings().oddLevels ? static_cast<std::int64_t>(stars / 2 + 1) : static_cast<std::int64_t>(stars);
    h.trueLevel = static_cast<std::int64_t>(stars);
}

} // namespace

std::pair<std::size_t, std::size_t> detail::contentsStartOf(const std::vector<OrgParser::Line>& lines, std::size_t a,
                                                            std::size_t b) {
    for (std::size_t i = a; i < b; ++i) {
        if (!OrgParser::isBlankLine(lines[i])) return {i, i - a};
    }
    return {b, b - a};
}

OrgNode OrgParser::parseSection(std::size_t a, std::size_t b, bool mayOpenWithPlanning, PropertyDrawerMode mode) const {
    OrgSection section;
    section.children = parseElementRun(a, b, mayOpenWithPlanning, mode);
    const auto begin = static_cast<std::int64_t>(lines_[a].start());
    const auto end = static_cast<std::int64_t>(lines_[b - 1].end());
    section.span = OrgSpan{begin, end, begin, end};
    return OrgNode(std::move(section));
}

OrgDocument OrgParser::parseDocument(const TopLevelSink* sink) {
    if (source_ && source_->find(U'\r') < source_->size()) ORG_REFUSE("CR byte in source");
    OrgDocument document;
    document.postBlank = 0;
    const std::size_t count = lines_.size();
    if (contentsStartOf(lines_, 0, count).first == count) return document;

    std::vector<std::pair<std::size_t, std::size_t>> headlines;  // (line, stars)
    // Every headline opens with a star: counted first, the list is made once
    // at its size instead of doubling on a text of nothing but headlines.
    headlines.reserve(static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [](const Line& line) {
        return line.text.count() > 0 && line.text[0] == U'*';
    })));
    for (std::size_t i = 0; i < count; ++i) {
        if (auto level = headlineLevel(lines_[i])) headlines.emplace_back(i, *level);
    }

    std::vector<OrgNode> top;
    const auto addTopLevel = [&](OrgNode&& node) {
        if (sink != nullptr) {
            (*sink)(std::move(node));
        } else {
            top.push_back(std::move(node));
        }
    };
    const std::size_t firstHeadline = headlines.empty() ? count : headlines.front().first;
    const std::size_t zeroStart = contentsStartOf(lines_, 0, firstHeadline).first;
    if (zeroStart < firstHeadline) {
        addTopLevel(parseSection(zeroStart, firstHeadline, false, PropertyDrawerMode::documentStart));
    }

    std::vector<OpenHeadline> stack;
    auto closeTop = [&](std::int64_t x) {
        OpenHeadline open = std::move(stack.back());
        stack.pop_back();
        OrgSpan span{open.beginOffset, x, std::nullopt, std::nullopt};
        if (!open.headline.children.empty()) {
            span.contentsBegin = open.contentsOffset;
            span.contentsEnd = x;
        }
        open.headline.span = span;
        OrgNode node(std::move(open.headline));
        nesting_->leave();
        if (stack.empty()) {
            addTopLevel(std::move(node));
        } else {
            stack.back().headline.children.push_back(std::move(node));
        }
    };

    const std::int64_t sourceLength = static_cast<std::int64_t>(lines_.back().end());
    for (std::size_t h = 0; h < headlines.size(); ++h) {
        const auto [i, stars] = headlines[h];
        const auto lineStart = static_cast<std::int64_t>(lines_[i].start());
        while (!stack.empty() && stack.back().headline.trueLevel >= static_cast<std::int64_t>(stars)) {
            closeTop(lineStart);
        }

        OpenHeadline open;
        OrgHeadline& headline = open.headline;
        parseHeadlineLine(*this, lines_[i], stars, headline);
        open.beginOffset = lineStart;
        const std::size_t w = h + 1 < headlines.size() ? headlines[h + 1].first : count;
        const auto [e, blanks] = contentsStartOf(lines_, i + 1, w);
        open.contentsOffset = e < count ? static_cast<std::int64_t>(lines_[e].start()) : sourceLength;
        if (e < w) {
            headline.preBlank = static_cast<std::int64_t>(blanks);
            if (blanks == 0) {
                headline.children.push_back(parseSection(e, w, true, PropertyDrawerMode::headlineStart));
            } else {
                headline.children.push_back(parseSection(e, w, false, PropertyDrawerMode::notAllowed));
            }
        } else if (h + 1 < headlines.size() && headlines[h + 1].second > stars) {
            headline.preBlank = static_cast<std::int64_t>(blanks);
        } else {
            headline.postBlank = static_cast<std::int64_t>(blanks);
        }
        nesting_->enter(baseName(__FILE__), __LINE__);
        stack.push_back(std::move(open));
    }
    while (!stack.empty()) closeTop(sourceLength);

    document.children = std::move(top);
    document.span = OrgSpan{0, sourceLength, 0, sourceLength};
    return document;
}

} // namespace voxlet::org
