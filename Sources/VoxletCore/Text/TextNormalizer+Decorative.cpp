#include "VoxletCore/Text/TextNormalizer.hpp"

#include "Base/UTF8.hpp"
#include "VoxletCore/Text/detail/TextLines.hpp"
#include "VoxletCore/Text/TextScalars.hpp"

#include <unicode/uchar.h>

#include <utility>
#include <vector>

namespace voxlet::TextNormalizer {

namespace {

using text_detail::firstScalar;
using text_detail::Graphemes;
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

bool isASCII(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// ASCII without a carriage return: every byte is a character, so the passes
// below may walk bytes instead of asking for the character boundaries.
bool isBytewise(std::string_view line) { return isASCII(line) && line.find('\r') == std::string_view::npos; }

void removingBoxDrawingIn(std::string_view line, std::string& result) {
    result.clear();
    if (isASCII(line)) {  // no box drawing in ASCII
        result.append(line);
        return;
    }
    for (std::size_t offset = 0; offset < line.size();) {
        const UTF8Step step = decodeUTF8At(line, offset);
        if (step.scalar >= 0x2500 && step.scalar <= 0x259F) {
            result.push_back(' ');
        } else {
            result.append(line.substr(offset, step.length));
        }
        offset += step.length;
    }
}

std::string removingBoxDrawingIn(std::string_view line) {
    std::string result;
    removingBoxDrawingIn(line, result);
    return result;
}

// The rules for the different marks never meet (a collapsed run still holds
// its mark), so one pass over runs of equal characters does them all.
void collapsingDecorationRunsIn(std::string_view line, bool bytewise, LineWork& work, std::string& result) {
    result.clear();
    if (bytewise) {
        std::size_t kept = 0;  // start of the bytes not yet copied
        for (std::size_t i = 0; i < line.size();) {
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
        result.append(line.substr(kept));
        return;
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
}

void replacingWordUnderscoresIn(std::string_view line, LineWork& work, std::string& result) {
    result.clear();
    if (line.find('_') == std::string_view::npos) {  // nothing to replace
        result.append(line);
        return;
    }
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
}

void collapsingHorizontalWhitespaceIn(std::string_view line, bool bytewise, LineWork& work, std::string& result) {
    result.clear();
    bool pendingSpace = false;
    if (bytewise) {
        // Each run of other bytes is copied whole.
        for (std::size_t i = 0; i < line.size();) {
            if (line[i] == ' ' || line[i] == '\t') {
                pendingSpace = !result.empty();
                ++i;
                continue;
            }
            std::size_t end = i + 1;
            while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
            if (pendingSpace) result.push_back(' ');
            pendingSpace = false;
            result.append(line.substr(i, end - i));
            i = end;
        }
        return;
    }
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
    std::string cleaned;
    std::string scratch;
    bool first = true;
    forEachLine(text, [&](std::string_view line) {
        // An ASCII line without a carriage return holds no box drawing and
        // stays so through every step: it is checked once, not per step.
        const bool bytewise = isBytewise(line);
        if (bytewise) {
            collapsingDecorationRunsIn(line, true, work, cleaned);
        } else {
            removingBoxDrawingIn(line, scratch);
            collapsingDecorationRunsIn(scratch, isBytewise(scratch), work, cleaned);
        }
        if (cleaned.find('_') == std::string::npos) {
            // Nothing for the underscore step: its copy is skipped.
            collapsingHorizontalWhitespaceIn(cleaned, bytewise || isBytewise(cleaned), work, scratch);
            std::swap(cleaned, scratch);
        } else {
            replacingWordUnderscoresIn(cleaned, work, scratch);
            collapsingHorizontalWhitespaceIn(scratch, bytewise || isBytewise(scratch), work, cleaned);
        }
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
            // Each run of word bytes is copied whole.
            const auto isBlank = [](char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); };
            for (std::size_t i = 0; i < line.size();) {
                if (isBlank(line[i])) {
                    pendingSpace = lineHasWord;
                    ++i;
                    continue;
                }
                std::size_t end = i + 1;
                while (end < line.size() && !isBlank(line[end])) ++end;
                if (pendingSpace) joined.push_back(' ');
                pendingSpace = false;
                lineHasWord = true;
                joined.append(line.substr(i, end - i));
                i = end;
            }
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

std::string removingBoxDrawing(std::string_view line) { return removingBoxDrawingIn(replacingInvalidUTF8(std::string(line))); }

std::string collapsingDecorationRuns(std::string_view line) {
    LineWork work;
    std::string result;
    const std::string valid = replacingInvalidUTF8(std::string(line));
    collapsingDecorationRunsIn(valid, isBytewise(valid), work, result);
    return result;
}

std::string replacingWordUnderscores(std::string_view line) {
    LineWork work;
    std::string result;
    replacingWordUnderscoresIn(replacingInvalidUTF8(std::string(line)), work, result);
    return result;
}

std::string collapsingHorizontalWhitespace(std::string_view line) {
    LineWork work;
    std::string result;
    const std::string valid = replacingInvalidUTF8(std::string(line));
    collapsingHorizontalWhitespaceIn(valid, isBytewise(valid), work, result);
    return result;
}

} // namespace voxlet::TextNormalizer
