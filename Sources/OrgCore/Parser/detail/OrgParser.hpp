#pragma once

// The parser's state: one pass over Org text, its line tests and the grammar
// parts its element parsers share. The library's users go through the
// entry points of OrgCore/Parser/OrgParser.hpp.

#include "OrgCore/Parser/detail/NestingGuard.hpp"
#include "OrgCore/Parser/detail/RadioLinkMatcher.hpp"
#include "OrgCore/Parser/detail/RadioTarget.hpp"
#include "OrgCore/Parser/detail/ScalarSlice.hpp"
#include "OrgCore/Tree/OrgDocument.hpp"
#include "OrgCore/Tree/OrgNode.hpp"
#include "OrgCore/Tree/OrgRecords.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <tuple>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace voxlet::org {

enum class PropertyDrawerMode { headlineStart, afterLeadIn, documentStart, notAllowed };

enum class ObjectContainer {
    bold, citationReference, footnoteReference, headline, italic, item, keyword, link,
    paragraph, radioTarget, strikeThrough, subscript, superscript, tableCell, underline, verseBlock,
};

class ObjectScanner;

// The parser state of one pass, or of a sub-parser over the body lines of an
// item or a footnote definition (same buffer, same collector and guard).
class OrgParser {
public:
    struct Line {
        ScalarSlice text;          // without its line feed
        bool hasNewline = false;   // a line feed followed it in the source
        std::size_t start() const { return text.base(); }
        std::size_t end() const { return text.base() + text.count() + (hasNewline ? 1 : 0); }
    };

    // The in-buffer settings, read once per pass and shared by its sub-parsers.
    struct Settings {
        std::unordered_set<std::u32string> todoSet;
        bool oddLevels = false;
        std::unordered_map<std::u32string, std::u32string> linkAbbrevs;
    };

    struct AffiliatedParts {
        std::u32string base;
        std::optional<ScalarSlice> dual;
        ScalarSlice value;
    };

    struct BulletMatch {
        std::u32string bullet;
        std::size_t contentIndex = 0;
        std::size_t indent = 0;
        bool ordered = false;
    };

    OrgParser(ScalarBuffer source, std::vector<Line> lines, std::shared_ptr<const Settings> settings,
              bool firstLineIsSliced, std::shared_ptr<const RadioLinkMatcher> radioLinks,
              RadioTargetCollector* collector, NestingGuard* nesting);
    ~OrgParser();
    OrgParser(OrgParser&&) noexcept;

    // Splits a scalar buffer into lines at line feeds.
    static std::vector<Line> splitLines(ScalarBuffer buffer);

    // Receives each top-level node of a document as soon as it is complete.
    using TopLevelSink = std::function<void(OrgNode&&)>;
    // The document; with a sink, its top-level nodes go to the sink instead
    // of into the document's children.
    OrgDocument parseDocument(const TopLevelSink* sink = nullptr);

    // Where the closing lines of the lines stand (OrgParserLineIndex.hpp).
    struct LineIndex;
    // The parser's index of its lines, made from the same lines before (or
    // null: then it is made when first asked for).
    void adoptIndex(std::unique_ptr<LineIndex> index);

    // In-buffer settings, read in one pass over all lines (bodies of literal
    // blocks are skipped).
    static std::vector<bool> literalBodyLines(const std::vector<Line>& lines, const LineIndex& index);
    struct InBufferSettings {
        std::optional<std::unordered_set<std::u32string>> todo;
        bool oddLevels = false;
        std::unordered_map<std::u32string, std::u32string> linkAbbrevs;
    };
    // `index` is the lines' index, made here when the scan needs it and
    // left null otherwise, for the parser of the same lines to adopt.
    static InBufferSettings scanInBufferSettings(const std::vector<Line>& lines, std::unique_ptr<LineIndex>& index);

    // Line tests. Each looks at one line (without its line feed).
    // The star count of a headline line: stars in column 0 followed by a
    // space (a tab does not do).
    static std::optional<std::size_t> headlineLevel(const Line& line);
    // Whether the line closes a block of `type`: blanks, then "#+end_" and
    // the type (ASCII letters folded on both sides), then only blanks.
    static bool isBlockEndLine(const Line& line, std::u32string_view type);
    // The lower-cased type of a block end line, whatever the type.
    static std::optional<std::u32string> blockEndType(const Line& line);
    static bool isBlankLine(const Line& line);
    static bool isCommentLine(const Line& line);
    static bool isHorizontalRule(const Line& line);
    static std::optional<std::pair<std::u32string, std::size_t>> blockBeginLine(const Line& line);
    static std::optional<std::pair<std::u32string, std::optional<std::u32string>>> dynamicBlockBeginLine(const Line& line);
    static bool isDynamicBlockEndLine(const Line& line);
    static std::optional<ScalarSlice> drawerName(const Line& line);
    static bool isDrawerEndLine(const Line& line);
    static std::optional<std::u32string> latexEnvironmentOpenName(const Line& line);
    static std::optional<std::pair<std::u32string, std::u32string>> keywordParts(const Line& line);
    // Where a keyword line's key (after "#+", up to the last ":" of its
    // first run) and its value (trimmed) stand, read without a copy.
    struct KeywordRange {
        std::size_t keyBegin = 0;
        std::size_t keyEnd = 0;
        ScalarSlice value;
    };
    static std::optional<KeywordRange> keywordRange(const Line& line);
    // The key of a keyword line as UTF-8, upper-cased as keywordParts does.
    static std::string keywordKey(const ScalarSlice& key);
    static std::optional<std::u32string> babelCallValue(const Line& line);
    static std::optional<AffiliatedParts> affiliatedParts(const Line& line);
    static bool isAffiliatedName(std::u32string_view name);
    static std::optional<BulletMatch> bulletMatch(const Line& line);
    static bool isFixedWidthLine(const Line& line);
    static bool isTableElRuleLine(const Line& line);
    static bool isTableLine(const Line& line);
    static bool isTableRuleLine(const Line& line);
    static std::optional<std::u32string> tblfmValue(const Line& line);
    static bool isClockLine(const Line& line);
    static std::optional<std::u32string> unescapedBlockLine(const ScalarSlice& line);
    static std::tuple<std::optional<std::u32string>, std::optional<std::u32string>, std::optional<std::u32string>>
    splitSrcHead(std::u32string_view head);
    static std::optional<std::u32string> exampleSwitches(std::u32string_view rest);

    // The object scanner over a slice of the source.
    std::vector<OrgNode> parseObjects(const ScalarSlice& slice, ObjectContainer container) const;

    const std::vector<Line>& lines() const { return lines_; }
    const Settings& settings() const { return *settings_; }
    // The compiled radio targets of this pass; empty in the first one.
    const RadioLinkMatcher& radioLinks() const { return *radioLinks_; }
    RadioTargetCollector& radioCollector() const { return *collector_; }
    NestingGuard& nesting() const { return *nesting_; }

    // Grammar parts used by the object scanner and the element parsers.
    std::optional<OrgNode> planningLineNode(const Line& line) const;
    OrgNode clockNode(const Line& line) const;

private:
    friend class ObjectScanner;

    std::vector<OrgNode> parseElementRun(std::size_t a, std::size_t b, bool mayOpenWithPlanning,
                                         PropertyDrawerMode mode) const;
    std::pair<OrgNode, std::size_t> parseOneElement(std::size_t i, std::size_t hi, bool propertyDrawerAllowed) const;
    std::pair<OrgNode, std::size_t> parseParagraph(std::size_t i, std::size_t hi) const;
    OrgNode parseSection(std::size_t a, std::size_t b, bool mayOpenWithPlanning, PropertyDrawerMode mode) const;
    std::size_t footnoteDefinitionEnd(std::size_t o, std::size_t hi) const;
    std::optional<std::size_t> latexEnvironmentEndIndex(std::size_t i, const std::u32string& name, std::size_t hi) const;
    std::optional<std::size_t> blockEndIndex(std::size_t i, const std::u32string& type, std::size_t hi) const;
    std::optional<std::size_t> dynamicBlockEndIndex(std::size_t i, std::size_t hi) const;
    std::optional<std::size_t> drawerCloseIndex(std::size_t i, std::size_t hi) const;
    std::optional<std::pair<OrgNode, std::size_t>> parseBlock(std::size_t i, std::size_t hi) const;
    std::optional<std::pair<OrgNode, std::size_t>> parseDrawer(std::size_t i, std::size_t hi,
                                                               bool propertyDrawerAllowed) const;
    std::pair<OrgNode, std::size_t> parseList(std::size_t i, std::size_t hi) const;
    std::pair<OrgNode, std::size_t> parseFixedWidth(std::size_t i, std::size_t hi) const;
    std::pair<OrgNode, std::size_t> parseTable(std::size_t i, std::size_t hi) const;
    std::optional<std::size_t> tableElEnd(std::size_t i, std::size_t hi) const;
    std::size_t readTblfm(OrgTable& table, std::size_t j, std::size_t hi) const;
    std::optional<OrgAffiliated> affiliatedValue(const std::vector<AffiliatedParts>& parts) const;
    std::vector<OrgNode> parseBodyLines(std::vector<Line> body, bool firstIsSliced) const;

    ScalarBuffer source_ = nullptr;
    std::vector<Line> lines_;
    std::shared_ptr<const Settings> settings_;
    bool firstLineIsSliced_ = false;
    std::shared_ptr<const RadioLinkMatcher> radioLinks_;
    RadioTargetCollector* collector_ = nullptr;
    NestingGuard* nesting_ = nullptr;
    mutable std::unique_ptr<LineIndex> index_;
    const LineIndex& index() const;
};

} // namespace voxlet::org
