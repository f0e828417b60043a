#include "OrgCore/Parser/detail/OrgParser.hpp"

#include "OrgCore/Parser/detail/OrgCharacterClasses.hpp"
#include "OrgCore/Parser/detail/OrgParserLineIndex.hpp"
#include "OrgCore/Parser/detail/OrgParserSupport.hpp"

namespace voxlet::org {

using namespace detail;

namespace {

bool isLiteralBlockType(std::u32string_view type) {
    return type == U"src" || type == U"example" || type == U"export" || type == U"comment";
}
bool isNonElementBlockType(std::u32string_view type) { return isLiteralBlockType(type) || type == U"verse"; }

std::optional<std::u32string> optionalText(std::u32string_view s) {
    if (s.empty()) return std::nullopt;
    return std::u32string(s);
}

// One src switch at i, or none: its end position.
std::optional<std::size_t> matchOneSrcSwitch(std::u32string_view h, std::size_t i) {
    if (i + 1 >= h.size()) return std::nullopt;
    const char32_t sign = h[i], letter = h[i + 1];
    if ((sign == U'-' || sign == U'+') && letter == U'n') {
        std::size_t j = i + 2;
        while (j < h.size() && isBlank(h[j])) ++j;
        std::size_t d = j;
        while (d < h.size() && isDigit(h[d])) ++d;
        return d > j ? d : i + 2;
    }
    if (sign != U'-') return std::nullopt;
    if (letter == U'i' || letter == U'k' || letter == U'r') return i + 2;
    if (letter == U'l') {
        if (i + 3 >= h.size() || h[i + 2] != U' ' || h[i + 3] != U'"') return std::nullopt;
        const std::size_t lastQuote = h.rfind(U'"');
        if (lastQuote == std::u32string_view::npos || lastQuote < i + 5) return std::nullopt;
        return lastQuote + 1;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::pair<std::u32string, std::size_t>> OrgParser::blockBeginLine(const Line& line) {
    const auto& t = line.text;
    const std::size_t i = skipBlanks(t, 0);
    if (t.at(i) != U'#' || !matchesFolded(t, i, U"#+begin_") || i + 8 >= t.count()) return std::nullopt;
    std::size_t e = i + 8;
    while (e < t.count() && !isBlank(t[e])) ++e;
    if (e == i + 8) return std::nullopt;
    return std::make_pair(asciiLowered(t.slice(i + 8, e).scalars()), e);
}

std::optional<std::u32string> OrgParser::blockEndType(const Line& line) {
    const auto& t = line.text;
    const std::size_t i = skipBlanks(t, 0);
    if (!matchesFolded(t, i, U"#+end_")) return std::nullopt;
    const std::size_t e = trimmedEnd(t, i + 6);
    return asciiLowered(t.slice(i + 6, e).scalars());
}

bool OrgParser::isBlockEndLine(const Line& line, std::u32string_view type) {
    const auto found = blockEndType(line);
    return found && *found == asciiLowered(type);
}

std::optional<std::size_t> OrgParser::blockEndIndex(std::size_t i, const std::u32string& type, std::size_t hi) const {
    const auto& ends = index().blockEnds;
    const auto it = ends.find(type);
    if (it == ends.end()) return std::nullopt;
    return index().closingBeforeHeadline(it->second, i, hi);
}

std::optional<std::u32string> OrgParser::unescapedBlockLine(const ScalarSlice& line) {
    const std::size_t i = skipBlanks(line, 0);
    std::size_t j = i;
    while (j < line.count() && line[j] == U',') ++j;
    if (j == i || j >= line.count()) return std::nullopt;
    const bool escapes = line[j] == U'*' || (line[j] == U'#' && j + 1 < line.count() && line[j + 1] == U'+');
    if (!escapes) return std::nullopt;
    std::u32string out(line.scalars());
    out.erase(j - 1, 1);
    return out;
}

std::tuple<std::optional<std::u32string>, std::optional<std::u32string>, std::optional<std::u32string>>
OrgParser::splitSrcHead(std::u32string_view h) {
    std::size_t i = 0;
    while (i < h.size() && isBlank(h[i])) ++i;
    std::size_t langEnd = i;
    while (langEnd < h.size() && !isBlank(h[langEnd])) ++langEnd;
    std::optional<std::u32string> language = optionalText(h.substr(i, langEnd - i));
    std::size_t pos = langEnd, lastSwitchEnd = langEnd;
    while (true) {
        std::size_t k = pos;
        while (k < h.size() && isBlank(h[k])) ++k;
        if (k == pos) break;  // a blank must precede each switch
        auto end = matchOneSrcSwitch(h, k);
        if (!end) break;
        pos = lastSwitchEnd = *end;
    }
    auto switches = optionalText(trimBlanks(h.substr(langEnd, lastSwitchEnd - langEnd)));
    auto params = optionalText(trimBlanks(h.substr(lastSwitchEnd)));
    return {std::move(language), std::move(switches), std::move(params)};
}

std::optional<std::u32string> OrgParser::exampleSwitches(std::u32string_view rest) {
    if (rest.empty() || rest[0] != U' ') return std::nullopt;
    std::size_t i = 0;
    while (i < rest.size() && rest[i] == U' ') ++i;
    return std::u32string(rest.substr(i));
}

std::optional<std::pair<OrgNode, std::size_t>> OrgParser::parseBlock(std::size_t i, std::size_t hi) const {
    const Line& line = lines_[i];
    auto begin = blockBeginLine(line);
    if (!begin) return std::nullopt;
    auto e = blockEndIndex(i, begin->first, hi);
    if (!e) return std::nullopt;
    const std::u32string& type = begin->first;
    const std::u32string rest = line.text.slice(begin->second).scalars();
    const std::size_t next = *e + 1;

    if (isLiteralBlockType(type)) {
        // The value as UTF-8, each line copied from the source unless it
        // was escaped.
        std::string value;
        const bool unescape = type != U"comment";
        for (std::size_t j = i + 1; j < *e; ++j) {
            const Line& body = lines_[j];
            std::optional<std::u32string> unescaped = unescape ? unescapedBlockLine(body.text) : std::nullopt;
            if (unescaped) {
                value += u8(*unescaped);
            } else {
                appendText(value, body.text);
            }
            if (body.hasNewline) value.push_back('\n');
        }
        if (type == U"src") {
            auto [language, switches, params] = splitSrcHead(rest);
            OrgSrcBlock src;
            if (language) src.language = u8(*language);
            if (switches) src.switches = u8(*switches);
            if (params) src.params = u8(*params);
            src.value = std::move(value);
            return std::make_pair(OrgNode(std::move(src)), next);
        }
        if (type == U"example") {
            OrgExampleBlock example;
            if (auto sw = exampleSwitches(rest)) example.switches = u8(*sw);
            example.value = std::move(value);
            return std::make_pair(OrgNode(std::move(example)), next);
        }
        if (type == U"export") {
            OrgExportBlock exp;
            const auto backend = trimBlanks(rest);
            if (!backend.empty() && backend.find_first_of(U" \t") == std::u32string_view::npos) {
                exp.backend = u8(emacsUpcased(backend));
            }
            exp.value = std::move(value);
            return std::make_pair(OrgNode(std::move(exp)), next);
        }
        OrgCommentBlock comment;
        comment.value = std::move(value);
        return std::make_pair(OrgNode(std::move(comment)), next);
    }
    if (type == U"quote") {
        OrgQuoteBlock quote;
        quote.children = parseElementRun(i + 1, *e, false, PropertyDrawerMode::notAllowed);
        return std::make_pair(OrgNode(std::move(quote)), next);
    }
    if (type == U"center") {
        OrgCenterBlock center;
        center.children = parseElementRun(i + 1, *e, false, PropertyDrawerMode::notAllowed);
        return std::make_pair(OrgNode(std::move(center)), next);
    }
    if (type == U"verse") {
        OrgVerseBlock verse;
        if (*e > i + 1) {
            const std::size_t from = lines_[i + 1].start(), to = lines_[*e - 1].end();
            const ScalarSlice body(line.text.buffer(), from, to - from);
            verse.children = parseObjects(body, ObjectContainer::verseBlock);
        }
        return std::make_pair(OrgNode(std::move(verse)), next);
    }
    OrgSpecialBlock special;
    const auto& t = line.text;
    const std::size_t typeStart = skipBlanks(t, 0) + 8;
    special.blockType = u8(t, typeStart, begin->second);
    if (auto params = optionalText(trimBlanks(rest))) special.parameters = u8(*params);
    special.children = parseElementRun(i + 1, *e, false, PropertyDrawerMode::notAllowed);
    return std::make_pair(OrgNode(std::move(special)), next);
}

std::optional<std::pair<std::u32string, std::optional<std::u32string>>> OrgParser::dynamicBlockBeginLine(const Line& line) {
    const auto& t = line.text;
    std::size_t i = skipBlanks(t, 0);
    if (!matchesFolded(t, i, U"#+begin:")) return std::nullopt;
    i = skipBlanks(t, i + 8);
    if (i >= t.count()) return std::nullopt;
    std::size_t e = i;
    while (e < t.count() && isEmacsWord(t[e])) ++e;
    if (e == i) return std::nullopt;
    std::optional<std::u32string> arguments;
    const std::size_t restLen = t.count() - e;
    if (restLen >= 2 && isBlank(t[e])) {
        std::size_t a = e;
        while (a < t.count() - 1 && isBlank(t[a])) ++a;
        arguments = u32(t, a, t.count());
    }
    return std::make_pair(u32(t, i, e), std::move(arguments));
}

bool OrgParser::isDynamicBlockEndLine(const Line& line) {
    const auto& t = line.text;
    std::size_t i = skipBlanks(t, 0);
    if (!matchesFolded(t, i, U"#+end")) return false;
    i += 5;
    if (i < t.count() && t[i] == U':') ++i;
    return skipBlanks(t, i) == t.count();
}

std::optional<std::size_t> OrgParser::dynamicBlockEndIndex(std::size_t i, std::size_t hi) const {
    return index().closingBeforeHeadline(index().dynamicEnds, i, hi);
}

std::vector<bool> OrgParser::literalBodyLines(const std::vector<Line>& lines, const LineIndex& idx) {
    std::vector<bool> marked(lines.size(), false);
    std::size_t i = 0;
    while (i < lines.size()) {
        auto begin = blockBeginLine(lines[i]);
        if (!begin) {
            ++i;
            continue;
        }
        const auto it = idx.blockEnds.find(begin->first);
        const auto e = it == idx.blockEnds.end() ? std::nullopt
                                                 : idx.closingBeforeHeadline(it->second, i, lines.size());
        if (!e) {
            ++i;
            continue;
        }
        if (isNonElementBlockType(begin->first)) {
            for (std::size_t j = i + 1; j < *e; ++j) marked[j] = true;
        }
        i = *e + 1;
    }
    return marked;
}

// --- Drawers ------------------------------------------------------------------

std::optional<ScalarSlice> OrgParser::drawerName(const Line& line) {
    const auto& t = line.text;
    const std::size_t i = skipBlanks(t, 0);
    if (i >= t.count() || t[i] != U':') return std::nullopt;
    std::size_t e = i + 1;
    while (e < t.count() && (t[e] == U'-' || t[e] == U'_' || isEmacsWord(t[e]))) ++e;
    if (e == i + 1 || e >= t.count() || t[e] != U':') return std::nullopt;
    if (skipBlanks(t, e + 1) != t.count()) return std::nullopt;
    return t.slice(i + 1, e);
}

bool OrgParser::isDrawerEndLine(const Line& line) {
    const auto& t = line.text;
    const std::size_t i = skipBlanks(t, 0);
    if (!matchesFolded(t, i, U":end:")) return false;
    return skipBlanks(t, i + 5) == t.count();
}

std::optional<std::size_t> OrgParser::drawerCloseIndex(std::size_t i, std::size_t hi) const {
    return index().closingBeforeHeadline(index().drawerEnds, i, hi);
}

namespace {

std::optional<OrgNodeProperty> nodePropertyNode(const OrgParser::Line& line) {
    const auto& t = line.text;
    const std::size_t i = skipBlanks(t, 0);
    if (i >= t.count() || t[i] != U':') return std::nullopt;
    std::size_t e = i + 1;
    while (e < t.count() && t[e] != U':') {
        if (isBlank(t[e])) return std::nullopt;
        ++e;
    }
    if (e == i + 1 || e >= t.count()) return std::nullopt;
    OrgNodeProperty property;
    property.key = u8(t, i + 1, e);
    property.value = u8(trimBlanks(t.slice(e + 1)));
    return property;
}

} // namespace

std::optional<std::pair<OrgNode, std::size_t>> OrgParser::parseDrawer(std::size_t i, std::size_t hi,
                                                                      bool propertyDrawerAllowed) const {
    auto name = drawerName(lines_[i]);
    if (!name) return std::nullopt;
    auto close = drawerCloseIndex(i, hi);
    if (!close) return std::nullopt;
    if (propertyDrawerAllowed && asciiLowered(name->scalars()) == U"properties") {
        std::vector<OrgNodeProperty> properties;
        bool all = true;
        for (std::size_t j = i + 1; j < *close; ++j) {
            auto p = nodePropertyNode(lines_[j]);
            if (!p) {
                all = false;
                break;
            }
            properties.push_back(std::move(*p));
        }
        if (all) {
            OrgPropertyDrawer drawer;
            drawer.children = std::move(properties);
            return std::make_pair(OrgNode(std::move(drawer)), *close + 1);
        }
    }
    OrgDrawer drawer;
    drawer.name = u8(*name);
    drawer.children = parseElementRun(i + 1, *close, false, PropertyDrawerMode::notAllowed);
    return std::make_pair(OrgNode(std::move(drawer)), *close + 1);
}

} // namespace voxlet::org
