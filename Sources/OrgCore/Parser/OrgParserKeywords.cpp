/*
 * Reads "#+KEY: value" lines in three ways: as plain keywords, as affiliated keywords that belong
 * to the next element, and as settings that hold for the whole buffer. keywordRange finds the key
 * and value without copying, and keywordParts builds upper-cased copies from it for the settings
 * scan. affiliatedParts splits one line under stricter naming rules, and affiliatedValue then
 * merges a run of such parts into one value per base name. scanInBufferSettings visits the keyword
 * lines outside literal bodies and may build the line index, which it leaves with the caller.
 */
#include "OrgCore/Parser/detail/OrgParser.hpp"

#include "OrgCore/Parser/detail/OrgCharacterClasses.hpp"
#include "OrgCore/Parser/detail/OrgParserLineIndex.hpp"
#include "OrgCore/Parser/detail/OrgParserSupport.hpp"
#include "OrgCore/Parser/detail/OrgParserTree.hpp"

#include <algorithm>
#include <array>
#include <memory>

namespace voxlet::org {

using namespace detail;

// The key runs to the last colon of the unbroken run after "#+", so it may contain colons: "#+A:B:
// x" has key "A:B" and value "x". In "#+a:b c" the run is "a:b", which gives key "a" and value "b
// c".
std::optional<OrgParser::KeywordRange> OrgParser::keywordRange(const Line& line) {
    const auto& t = line.text;
    const std::size_t i = skipBlanks(t, 0);
    // At least one scalar must follow "#+", otherwise there is no room for a key.
    if (i + 2 >= t.count() || t[i] != U'#' || t[i + 1] != U'+') return std::nullopt;
    std::size_t runEnd = i + 2;
    while (runEnd < t.count() && !isBlank(t[runEnd])) ++runEnd;
    std::size_t colon = runEnd;
    while (colon > i + 2 && t[colon - 1] != U':') --colon;
    if (colon == i + 2) return std::nullopt;  // no ":" in the run
    --colon;                                  // position of the last ":"
    if (colon == i + 2) return std::nullopt;  // empty key
    return KeywordRange{i + 2, colon, trimBlanks(t.slice(colon + 1))};
}

std::optional<std::pair<std::u32string, std::u32string>> OrgParser::keywordParts(const Line& line) {
    const auto range = keywordRange(line);
    if (!range) return std::nullopt;
    return std::make_pair(emacsUpcased(line.text.slice(range->keyBegin, range->keyEnd).scalars()),
                          range->value.scalars());
}

// Upper-cases a key straight into UTF-8, skipping the scalar string on the common path.
std::string OrgParser::keywordKey(const ScalarSlice& key) {
    // Keys are nearly always ASCII, whose upper case is one scalar each.
    std::string ascii;
    ascii.reserve(key.count());
    for (std::size_t k = 0; k < key.count(); ++k) {
        const char32_t c = key[k];
        // The first scalar beyond ASCII drops the partial result and converts the whole key again,
        // because its upper case may be more than one scalar.
        if (c >= 128) return u8(emacsUpcased(key.scalars()));
        ascii.push_back(static_cast<char>((c >= U'a' && c <= U'z') ? c - 32 : c));
    }
    return ascii;
}

std::optional<std::u32string> OrgParser::babelCallValue(const Line& line) {
    const auto& t = line.text;
    const std::size_t i = skipBlanks(t, 0);
    if (!matchesFolded(t, i, U"#+call:")) return std::nullopt;
    // Seven is the length of "#+call:". The value may be empty and still counts as a call.
    return trimBlanks(t.slice(i + 7)).scalars();
}

// The name must already be in upper case, since the comparison is exact.
bool OrgParser::isAffiliatedName(std::u32string_view name) {
    static constexpr std::array<std::u32string_view, 13> names = {
        U"CAPTION", U"DATA", U"HEADER", U"HEADERS", U"LABEL", U"NAME", U"PLOT",
        U"RESNAME", U"RESULT", U"RESULTS", U"SOURCE", U"SRCNAME", U"TBLNAME"};
    if (std::find(names.begin(), names.end(), name) != names.end()) return true;
    // At least one scalar has to follow the prefix: "ATTR_HTML" qualifies, "ATTR_" alone does not.
    if (name.size() > 5 && name.substr(0, 5) == U"ATTR_") {
        return std::all_of(name.begin() + 5, name.end(),
                           [](char32_t c) { return isAsciiAlnum(c) || c == U'-' || c == U'_'; });
    }
    return false;
}

namespace {

// Maps synonyms onto one base name, so that affiliatedValue merges a TBLNAME line and a NAME line
// into a single entry.
std::u32string affiliatedBase(const std::u32string& name) {
    if (name == U"DATA" || name == U"LABEL" || name == U"RESNAME" || name == U"SOURCE" || name == U"SRCNAME" ||
        name == U"TBLNAME") {
        return U"NAME";
    }
    if (name == U"RESULT") return U"RESULTS";
    if (name == U"HEADERS") return U"HEADER";
    return name;
}

} // namespace

// Unlike in keywordRange, the name ends at the first ":" or "[", and it must be one that
// isAffiliatedName accepts.
std::optional<OrgParser::AffiliatedParts> OrgParser::affiliatedParts(const Line& line) {
    const auto& t = line.text;
    const std::size_t i = skipBlanks(t, 0);
    if (i + 2 >= t.count() || t[i] != U'#' || t[i + 1] != U'+') return std::nullopt;
    std::size_t e = i + 2;
    while (e < t.count() && t[e] != U':' && t[e] != U'[') ++e;
    if (e >= t.count() || e == i + 2) return std::nullopt;
    const std::u32string name = emacsUpcased(t.slice(i + 2, e).scalars());
    if (!isAffiliatedName(name)) return std::nullopt;
    AffiliatedParts parts;
    std::size_t valueColon = e;
    if (t[e] == U'[') {
        // Only these two names take a bracketed part before the colon; with any other name the
        // line is not affiliated.
        if (name != U"CAPTION" && name != U"RESULTS") return std::nullopt;
        const std::u32string v = t.scalars();
        // The last "]:" closes the bracket, so the bracketed part may hold one itself:
        // "#+CAPTION[a]: b]: c" gives dual "a]: b" and value "c".
        const std::size_t close = v.rfind(U"]:");
        if (close == std::u32string_view::npos || close < e + 1) return std::nullopt;
        parts.dual = t.slice(e + 1, close);
        valueColon = close + 1;
    }
    const std::size_t vs = skipBlanks(t, valueColon + 1);
    parts.base = affiliatedBase(name);
    parts.value = t.slice(vs, trimmedEnd(t, vs));
    return parts;
}

// Merges parts from consecutive lines. TBLNAME x, HEADER a, NAME y, HEADER b give NAME "y" and
// then HEADER with "a" and "b". The result is never empty, and parseElementRun relies on that when
// it dereferences it unchecked.
std::optional<OrgAffiliated> OrgParser::affiliatedValue(const std::vector<AffiliatedParts>& parts) const {
    // One value per base, in the order each base first appears.
    struct Pending {
        std::u32string base;
        std::string text;
        std::optional<std::string> hash;
        std::vector<std::string> strings;
        std::vector<OrgAffiliated::Caption> captions;
    };
    std::vector<Pending> pending;
    for (const auto& p : parts) {
        // Looked up anew for each part, because adding to pending may move its elements and leave
        // an older pointer dangling.
        Pending* entry = nullptr;
        for (auto& e : pending) {
            if (e.base == p.base) entry = &e;
        }
        if (!entry) {
            pending.push_back(Pending{p.base, {}, {}, {}, {}});
            entry = &pending.back();
        }
        if (p.base == U"NAME" || p.base == U"PLOT") {
            // A later line replaces an earlier one for these single-valued names.
            entry->text = u8(p.value);
        } else if (p.base == U"RESULTS") {
            entry->text = u8(p.value);
            // The hash goes with its own line: a later RESULTS line without one must not keep the
            // hash of the line it replaces.
            entry->hash.reset();
            if (p.dual) entry->hash = u8(*p.dual);
        } else if (p.base == U"CAPTION") {
            OrgAffiliated::Caption caption;
            caption.long_ = parseObjects(p.value, ObjectContainer::keyword);
            // Empty brackets give a caption no short form, whereas for RESULTS they give a hash
            // that is present but empty.
            if (p.dual && !p.dual->empty()) {
                caption.short_ = parseObjects(*p.dual, ObjectContainer::keyword);
            }
            entry->captions.push_back(std::move(caption));
        } else {
            // HEADER and the ATTR_ names end up here and collect one string per line.
            entry->strings.push_back(u8(p.value));
        }
    }
    OrgAffiliated affiliated;
    // The cases must pair with those of the loop above, since each base filled only its own fields
    // of Pending.
    for (auto& e : pending) {
        const std::string key = u8(e.base);
        if (e.base == U"NAME" || e.base == U"PLOT") {
            affiliated.entries.push_back({key, OrgAffiliated::Value::text(std::move(e.text))});
        } else if (e.base == U"RESULTS") {
            affiliated.entries.push_back(
                {key, OrgAffiliated::Value::results(OrgAffiliated::Results{std::move(e.text), std::move(e.hash)})});
        } else if (e.base == U"CAPTION") {
            affiliated.entries.push_back({key, OrgAffiliated::Value::captions(std::move(e.captions))});
        } else {
            affiliated.entries.push_back({key, OrgAffiliated::Value::strings(std::move(e.strings))});
        }
    }
    return affiliated;
}

// --- In-buffer settings -----------------------------------------------------------

namespace {

std::vector<std::u32string> splitAtBlanks(std::u32string_view s) {
    std::vector<std::u32string> pieces;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && isBlank(s[i])) ++i;
        std::size_t e = i;
        while (e < s.size() && !isBlank(s[e])) ++e;
        // Trailing blanks leave e equal to i on the last turn, which must not add an empty piece.
        if (e > i) pieces.emplace_back(s.substr(i, e - i));
        i = e;
    }
    return pieces;
}

template <class F>
void forEachKeyword(const std::vector<OrgParser::Line>& lines, std::unique_ptr<OrgParser::LineIndex>& index, F&& f) {
    // Most lines hold no keyword; the block map is built only when one does.
    std::vector<bool> hidden;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto kw = OrgParser::keywordParts(lines[i]);
        if (!kw) continue;
        // An empty vector stands for "not built yet". That works because lines has at least one
        // element here and the result is indexed by line.
        if (hidden.empty()) {
            if (!index) index = std::make_unique<OrgParser::LineIndex>(lines);
            hidden = OrgParser::literalBodyLines(lines, *index);
        }
        if (!hidden[i]) f(kw->first, kw->second);
    }
}

} // namespace

OrgParser::InBufferSettings OrgParser::scanInBufferSettings(const std::vector<Line>& lines,
                                                            std::unique_ptr<LineIndex>& index) {
    InBufferSettings result;
    forEachKeyword(lines, index, [&](const std::u32string& key, const std::u32string& value) {
        if (key == U"TODO" || key == U"SEQ_TODO" || key == U"TYP_TODO") {
            if (!result.todo) result.todo.emplace();
            for (auto& piece : splitAtBlanks(value)) {
                // The bar only separates groups of words and is not a word itself.
                if (piece != U"|") result.todo->insert(std::move(piece));
            }
        } else if (key == U"STARTUP") {
            for (const auto& piece : splitAtBlanks(value)) {
                if (piece == U"odd") result.oddLevels = true;
            }
        } else if (key == U"LINK") {
            std::size_t b = 0;
            while (b < value.size() && !isBlank(value[b])) ++b;
            // A LINK value without a blank has no replacement text and is skipped; the return
            // leaves only this callback, not the scan.
            if (b == value.size()) return;
            std::size_t e = b;
            while (e < value.size() && isBlank(value[e])) ++e;
            // For "doc file:%s" this stores "file:%s" under "doc". A later line with the same name
            // replaces it.
            result.linkAbbrevs[value.substr(0, b)] = value.substr(e);
        }
    });
    return result;
}

} // namespace voxlet::org
