#include "VoxletCore/Text/TextNormalizer.hpp"

#include "Base/UTF8.hpp"
#include "VoxletCore/Text/detail/TextLines.hpp"
#include "VoxletCore/Text/TextScalars.hpp"

#include <unicode/uchar.h>

#include <array>
#include <functional>
#include <utility>
#include <vector>

namespace voxlet::TextNormalizer {

namespace {

using text_detail::firstScalar;
using text_detail::Graphemes;
using text_detail::isASCII;
using text_detail::isSpaceOrTab;
using text_detail::isWhiteSpace;

// The single scalar a character consists of, or 0 when it has several.
char32_t soleScalar(std::string_view character) {
    if (character.empty()) return 0;
    const UTF8Step step = decodeUTF8At(character, 0);
    return step.length == character.size() ? step.scalar : 0;
}

bool isBullet(char32_t c) { return c == U'\u2022' || c == U'\u25E6' || c == U'\u25AA' || c == U'\u2023' || c == U'\u00B7'; }

bool isDecorativeCharacter(std::string_view character) {
    const char32_t first = firstScalar(character);
    if ((first >= 0x2500 && first <= 0x27BF) || (first >= 0x2B00 && first <= 0x2BFF)) return true;
    const char32_t sole = soleScalar(character);
    switch (sole) {
    case U'-': case U'_': case U'=': case U'*': case U'~': case U'#': case U'+': case U'|':
    case U'/': case U'\\': case U'.': case U':': case U'\u2026':
        return true;
    default:
        return isBullet(sole);
    }
}

bool collapsesToOne(char32_t c) {
    switch (c) {
    case U'-': case U'=': case U'~': case U'#': case U'+': case U'|':
    case U'\u2014': case U'\u2013':
    case U',': case U';': case U':':
        return true;
    default:
        return false;
    }
}

bool isLetterOrDigit(std::string_view character) {
    const int8_t type = u_charType(static_cast<UChar32>(firstScalar(character)));
    const uint32_t mask = U_MASK(type);
    return (mask & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool isSpaceOrTabCharacter(std::string_view character) {
    const char32_t sole = soleScalar(character);
    return sole != 0 && isSpaceOrTab(sole);
}

// The buffers one pass over many lines reuses, so a line costs no allocation.
struct LineWork {
    Graphemes graphemes;
    std::vector<std::string_view> characters;
};

// ASCII without a carriage return: every byte is a character, so the passes
// below may walk bytes instead of asking for the character boundaries.
bool isBytewise(std::string_view line) { return isASCII(line) && line.find('\r') == std::string_view::npos; }

// Each step below gives its line back as it was when it has nothing to do,
// or the changed line in `result`: a line no step changes is never copied
// before it goes into the text.
std::string_view removingBoxDrawingIn(std::string_view line, std::string& result) {
    if (isASCII(line)) return line;  // no box drawing in ASCII
    result.clear();
    for (std::size_t offset = 0; offset < line.size();) {
        const UTF8Step step = decodeUTF8At(line, offset);
        if (step.scalar >= 0x2500 && step.scalar <= 0x259F) {
            result.push_back(' ');
        } else {
            result.append(line.substr(offset, step.length));
        }
        offset += step.length;
    }
    return result;
}

// The rules for the different marks never meet (a collapsed run still holds
// its mark), so one pass over runs of equal characters does them all.
std::string_view collapsingDecorationRunsIn(std::string_view line, bool bytewise, LineWork& work, std::string& result) {
    result.clear();
    if (bytewise) {
        std::size_t kept = 0;  // start of the bytes not yet copied
        for (std::size_t i = 0; i < line.size();) {
            // Only a run of these marks can change.
            if (!collapsesToOne(static_cast<unsigned char>(line[i])) && line[i] != '.') {
                ++i;
                continue;
            }
            std::size_t end = i + 1;
            while (end < line.size() && line[end] == line[i]) ++end;
            const std::size_t run = end - i;
            const bool collapses = run >= 2 && collapsesToOne(static_cast<unsigned char>(line[i]));
            if (collapses || (run >= 4 && line[i] == '.')) {
                result.append(line.substr(kept, i - kept));
                result.append(collapses ? line.substr(i, 1) : std::string_view("..."));
                kept = end;
            }
            i = end;
        }
        if (kept == 0) return line;
        result.append(line.substr(kept));
        return result;
    }
    std::vector<std::string_view>& characters = work.characters;
    work.graphemes.characters(line, characters);
    for (std::size_t i = 0; i < characters.size();) {
        std::size_t end = i + 1;
        while (end < characters.size() && characters[end] == characters[i]) ++end;
        const std::size_t run = end - i;
        const char32_t sole = soleScalar(characters[i]);
        if (run >= 2 && collapsesToOne(sole)) {
            result.append(characters[i]);
        } else if (run >= 4 && sole == U'.') {
            result.append("...");
        } else {
            for (std::size_t k = i; k < end; ++k) result.append(characters[k]);
        }
        i = end;
    }
    return result;
}

std::string_view replacingWordUnderscoresIn(std::string_view line, LineWork& work, std::string& result) {
    if (line.find('_') == std::string_view::npos) return line;  // nothing to replace
    result.clear();
    std::vector<std::string_view>& characters = work.characters;
    work.graphemes.characters(line, characters);
    for (std::size_t i = 0; i < characters.size();) {
        if (characters[i] != "_") {
            result.append(characters[i++]);
            continue;
        }
        std::size_t end = i + 1;
        while (end < characters.size() && characters[end] == "_") ++end;
        if (i > 0 && end < characters.size() && isLetterOrDigit(characters[i - 1]) && isLetterOrDigit(characters[end])) {
            result.push_back(' ');
        } else {
            for (std::size_t k = i; k < end; ++k) result.append(characters[k]);
        }
        i = end;
    }
    return result;
}

// A bytewise line without the blanks at its ends.
template <typename IsBlank>
std::string_view bytewiseWords(std::string_view line, IsBlank isBlank) {
    std::size_t first = 0;
    while (first < line.size() && isBlank(line[first])) ++first;
    std::size_t last = line.size();
    while (last > first && isBlank(line[last - 1])) --last;
    return line.substr(first, last - first);
}

// The first run of blanks in `words` (which end in a non-blank) from `from`
// on that is other than a single space, and its end; npos when none is.
template <typename IsBlank>
std::pair<std::size_t, std::size_t> nextUnevenBlanks(std::string_view words, IsBlank isBlank, std::size_t from) {
    for (std::size_t i = from; i < words.size(); ++i) {
        if (!isBlank(words[i])) continue;
        std::size_t end = i + 1;
        while (isBlank(words[end])) ++end;
        if (end - i > 1 || words[i] != ' ') return {i, end};
        i = end - 1;
    }
    return {std::string_view::npos, std::string_view::npos};
}

// `words` with every run of blanks made one space, onto the end of `out`:
// the bytes between uneven runs are copied whole, a single space between
// two words being already as it should be.
template <typename IsBlank>
void appendEvenBlanks(std::string_view words, IsBlank isBlank, std::string& out) {
    std::size_t copied = 0;
    for (auto run = nextUnevenBlanks(words, isBlank, 0); run.first != std::string_view::npos;
         run = nextUnevenBlanks(words, isBlank, run.second)) {
        out.append(words.substr(copied, run.first - copied));
        out.push_back(' ');
        copied = run.second;
    }
    out.append(words.substr(copied));
}

bool isSpaceOrTabByte(char c) { return c == ' ' || c == '\t'; }
bool isBlankByte(char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

std::string_view collapsingBytewiseWhitespaceIn(std::string_view line, std::string& result) {
    const std::string_view words = bytewiseWords(line, isSpaceOrTabByte);
    if (nextUnevenBlanks(words, isSpaceOrTabByte, 0).first == std::string_view::npos) return words;
    result.clear();
    appendEvenBlanks(words, isSpaceOrTabByte, result);
    return result;
}

std::string_view collapsingHorizontalWhitespaceIn(std::string_view line, bool bytewise, LineWork& work,
                                                  std::string& result) {
    if (bytewise) return collapsingBytewiseWhitespaceIn(line, result);
    result.clear();
    bool pendingSpace = false;
    work.graphemes.characters(line, work.characters);
    for (const std::string_view character : work.characters) {
        if (isSpaceOrTabCharacter(character)) {
            pendingSpace = !result.empty();
            continue;
        }
        if (pendingSpace) result.push_back(' ');
        pendingSpace = false;
        result.append(character);
    }
    return result;
}

bool isDecorativeLineIn(std::string_view line, LineWork& work) {
    const std::string_view trimmed = text_detail::trimmedSpacesAndTabs(line);
    if (trimmed.empty()) return false;
    // A letter or digit is never decorative: most lines end the scan at once.
    if (text_detail::isASCIILetter(static_cast<unsigned char>(trimmed.front())) ||
        text_detail::isASCIIDigit(static_cast<unsigned char>(trimmed.front()))) {
        return false;
    }
    // An ASCII character that is neither white space nor a mark settles it
    // whatever stands around it: no rule joins an ASCII character to the one
    // before it, and a character it starts with more joined to it is no mark.
    // So an ASCII line, or a long one with a word in it, is decided without a
    // table of its characters.
    bool ascii = true;
    for (const char c : trimmed) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            ascii = false;
        } else if (!isWhiteSpace(byte) && !isDecorativeCharacter(std::string_view(&c, 1))) {
            return false;
        }
    }
    if (ascii) return true;
    work.graphemes.characters(trimmed, work.characters);
    for (const std::string_view character : work.characters) {
        if (!isWhiteSpace(firstScalar(character)) && !isDecorativeCharacter(character)) return false;
    }
    return true;
}

template <typename Body>
void forEachLine(std::string_view text, Body body) {
    std::size_t start = 0;
    while (true) {
        const std::size_t feed = text.find('\n', start);
        body(text.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start));
        if (feed == std::string_view::npos) return;
        start = feed + 1;
    }
}

} // namespace

std::string stripDecorativeText(std::string_view input) {
    std::string repaired;
    const std::string_view text = isValidUTF8(input) ? input : (repaired = replacingInvalidUTF8(std::string(input)));
    LineWork work;
    std::string result;
    result.reserve(text.size());
    // Two buffers a step's input and output take turns in: a step writes to
    // the one its input (perhaps a part of it) does not lie in.
    std::array<std::string, 2> buffers;
    const auto spareFor = [&buffers](std::string_view input) -> std::string& {
        const std::less_equal<const char*> atOrBefore;
        const bool inFirst = atOrBefore(buffers[0].data(), input.data()) &&
                             atOrBefore(input.data(), buffers[0].data() + buffers[0].size());
        return inFirst ? buffers[1] : buffers[0];
    };
    bool first = true;
    forEachLine(text, [&](std::string_view line) {
        // An ASCII line without a carriage return holds no box drawing and
        // stays so through every step: it is checked once, not per step.
        const bool bytewise = isBytewise(line);
        std::string_view cleaned = line;
        if (!bytewise) cleaned = removingBoxDrawingIn(cleaned, spareFor(cleaned));
        cleaned = collapsingDecorationRunsIn(cleaned, bytewise || isBytewise(cleaned), work, spareFor(cleaned));
        cleaned = replacingWordUnderscoresIn(cleaned, work, spareFor(cleaned));
        cleaned = collapsingHorizontalWhitespaceIn(cleaned, bytewise || isBytewise(cleaned), work, spareFor(cleaned));
        if (isDecorativeLineIn(cleaned, work)) return;
        if (cleaned.empty() && !text_detail::trimmedSpacesAndTabs(line).empty()) return;
        if (!first) result.push_back('\n');
        first = false;
        result.append(cleaned);
    });
    return result;
}

std::string collapseSpeechWhitespace(std::string_view input) {
    std::string repaired;
    const std::string_view text = isValidUTF8(input) ? input : (repaired = replacingInvalidUTF8(std::string(input)));
    LineWork work;
    std::string joined;
    joined.reserve(text.size());
    bool firstLine = true;
    forEachLine(text, [&](std::string_view line) {
        if (!firstLine) joined.push_back('\n');
        firstLine = false;
        bool pendingSpace = false;
        bool lineHasWord = false;
        if (isBytewise(line)) {
            appendEvenBlanks(bytewiseWords(line, isBlankByte), isBlankByte, joined);
            return;
        }
        work.graphemes.characters(line, work.characters);
        for (const std::string_view character : work.characters) {
            if (isWhiteSpace(firstScalar(character))) {
                pendingSpace = lineHasWord;
                continue;
            }
            if (pendingSpace) joined.push_back(' ');
            pendingSpace = false;
            lineHasWord = true;
            joined.append(character);
        }
    });
    // At most two line feeds in a row, compacted in place.
    if (joined.find("\n\n\n") == std::string::npos) return joined;
    std::size_t kept = 0;
    std::size_t feeds = 0;
    for (const char c : joined) {
        feeds = c == '\n' ? feeds + 1 : 0;
        if (feeds <= 2) joined[kept++] = c;
    }
    joined.resize(kept);
    return joined;
}

bool isDecorativeSpeechLine(std::string_view line) {
    LineWork work;
    return isDecorativeLineIn(replacingInvalidUTF8(std::string(line)), work);
}

bool isUnicodeBullet(std::string_view character) {
    return isBullet(soleScalar(replacingInvalidUTF8(std::string(character))));
}

std::string removingBoxDrawing(std::string_view line) {
    std::string result;
    return std::string(removingBoxDrawingIn(replacingInvalidUTF8(std::string(line)), result));
}

std::string collapsingDecorationRuns(std::string_view line) {
    LineWork work;
    std::string result;
    const std::string valid = replacingInvalidUTF8(std::string(line));
    return std::string(collapsingDecorationRunsIn(valid, isBytewise(valid), work, result));
}

std::string replacingWordUnderscores(std::string_view line) {
    LineWork work;
    std::string result;
    return std::string(replacingWordUnderscoresIn(replacingInvalidUTF8(std::string(line)), work, result));
}

std::string collapsingHorizontalWhitespace(std::string_view line) {
    LineWork work;
    std::string result;
    const std::string valid = replacingInvalidUTF8(std::string(line));
    return std::string(collapsingHorizontalWhitespaceIn(valid, isBytewise(valid), work, result));
}

} // namespace voxlet::TextNormalizer
