#include "VoxletCore/Text/OrgSpeechRenderer.hpp"
#include "VoxletCore/Text/TextNormalizer.hpp"

#include "Base/UTF8.hpp"
#include "OrgCore/Parser/OrgParser.hpp"
#include "VoxletCore/Foundation/EmojiUtils.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Text/detail/TextLines.hpp"
#include "VoxletCore/Text/TextScalars.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <exception>
#include <optional>

namespace voxlet::TextNormalizer {

namespace {

using namespace text_detail;

constexpr std::array<std::string_view, 6> kTranscriptNoise{
    "[BLANK_AUDIO]", "[noise]", "[silence]", "(Video)", "(Music)", "*Music*",
};

bool isRemovedInvisible(char32_t c) {
    switch (c) {
    case 0x200B: case 0x00AD: case 0x200C: case 0x200D: case 0x2060: case 0xFEFF: case 0x200E: case 0x200F:
    // The placeholder marks: pasted text must not forge a protected piece.
    case 0xE000: case 0xE001:
        return true;
    default:
        return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    }
}

bool hasMojibakeTrigger(std::string_view text);

bool isSpecialSpace(char32_t c) { return c == 0x00A0 || c == 0x2007 || c == 0x2009 || c == 0x202F; }

// A scalar past ASCII (its bytes and its decoding) as the invisible-character
// pass leaves it: as it was, a space, or nothing.
void appendCleanedScalar(std::string& out, std::string_view bytes, const UTF8Step& step) {
    const char32_t c = step.scalar;
    if (!step.valid) {
        out.append(bytes);
    } else if (isSpecialSpace(c)) {
        out.push_back(' ');
    } else if (!isRemovedInvisible(c)) {
        const int8_t type = u_charType(static_cast<UChar32>(c));
        if (c == '\t' || c == '\n' || (type != U_CONTROL_CHAR && type != U_FORMAT_CHAR)) out.append(bytes);
    }
}

// Whether an ASCII byte outlives the invisible-character pass: the controls
// but tab and line feed go.
bool isKeptASCII(unsigned char byte) { return byte == '\t' || byte == '\n' || (byte >= 0x20 && byte != 0x7F); }

// The first pass over well-formed input, in one walk: "\r\n" and then a lone
// "\r" become "\n", and the invisible characters go as in
// cleanInvisibleCharacters. A line break is judged on the bytes as given, as
// if the line feeds were made before the cleaning; runs of kept ASCII are
// copied whole.
std::string cleanedLines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t offset = 0; offset < text.size();) {
        const auto byte = static_cast<unsigned char>(text[offset]);
        if (byte < 0x80) {
            if (byte == '\r') {
                out.push_back('\n');
                offset += offset + 1 < text.size() && text[offset + 1] == '\n' ? 2 : 1;
                continue;
            }
            std::size_t end = offset;
            while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80 &&
                   isKeptASCII(static_cast<unsigned char>(text[end]))) {
                ++end;
            }
            if (end == offset) {
                ++offset;  // a dropped control
                continue;
            }
            out.append(text.substr(offset, end - offset));
            offset = end;
            continue;
        }
        const UTF8Step step = decodeUTF8At(text, offset);
        appendCleanedScalar(out, text.substr(offset, step.length), step);
        offset += step.length;
    }
    return out;
}

// ICU's \s: [\t\n\f\r\p{Z}].
bool isPatternSpace(char32_t c) {
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') return true;
    if (c < 0x80) return false;
    const uint32_t mask = U_MASK(u_charType(static_cast<UChar32>(c)));
    return (mask & U_GC_Z_MASK) != 0;
}

// Every match of "\s*M(\s*M)+" becomes "MM", with the results of a leftmost,
// greedy pattern search, but in one pass: from each mark the blank run before
// it (back to where the last step ended) and the chain after it are scanned
// once, so long blank runs cost no more than their length.
std::size_t blankRunStart(std::string_view text, std::size_t floor, std::size_t end) {
    while (end > floor) {
        std::size_t start = end - 1;
        while (start > floor && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        if (!isPatternSpace(decodeUTF8At(text, start).scalar)) break;
        end = start;
    }
    return end;
}

std::string limitRepeated(std::string_view text, char mark) {
    if (text.find(mark) == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    const auto skipSpaces = [&](std::size_t offset) {
        while (offset < text.size()) {
            const UTF8Step step = decodeUTF8At(text, offset);
            if (!isPatternSpace(step.scalar)) break;
            offset += step.length;
        }
        return offset;
    };
    std::size_t offset = 0;
    while (offset < text.size()) {
        const std::size_t markAt = text.find(mark, offset);
        if (markAt == std::string_view::npos) break;
        std::size_t end = markAt + 1;
        std::size_t marks = 1;
        while (true) {
            const std::size_t next = skipSpaces(end);
            if (next >= text.size() || text[next] != mark) break;
            ++marks;
            end = next + 1;
        }
        if (marks >= 2) {
            out.append(text.substr(offset, blankRunStart(text, offset, markAt) - offset));
            out.push_back(mark);
            out.push_back(mark);
        } else {
            out.append(text.substr(offset, end - offset));
        }
        offset = end;
    }
    out.append(text.substr(std::min(offset, text.size())));
    return out;
}

bool isUpperCaseLetter(char32_t c) { return u_isUUppercase(static_cast<UChar32>(c)) != 0 && u_isalpha(static_cast<UChar32>(c)) != 0; }
bool isLowerCaseLetter(char32_t c) { return u_isULowercase(static_cast<UChar32>(c)) != 0 && u_isalpha(static_cast<UChar32>(c)) != 0; }
bool isNumeric(char32_t c) { return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE; }
bool isPunctuation(char32_t c) { return (U_MASK(u_charType(static_cast<UChar32>(c))) & U_GC_P_MASK) != 0; }

// `next` is the line after this one, when there is one.
bool shouldAddPunctuationToLine(std::string_view line, const std::string_view* next, Graphemes& graphemes) {
    const std::string_view trimmed = trimmedSpacesAndTabs(line);
    if (trimmed.empty()) return false;
    const char32_t first = firstScalar(trimmed);
    if (!(trimmed.starts_with("- ") || trimmed.starts_with("* ") || isNumeric(first) || isUpperCaseLetter(first))) {
        return false;
    }
    if (isPunctuation(lastScalar(trimmed))) return false;
    if (next != nullptr && !trimmedSpacesAndTabs(*next).empty() && isLowerCaseLetter(firstScalar(*next))) return false;
    return graphemes.isShorterThan(line, 60);
}

bool isLineSeparator(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

std::string readableFallback(std::string_view text) {
    return stripInlineMarkup(readableBlockText(spokenTableText(text, true)));
}

// Which renderers a normalize pass may choose from.
enum class Renderers { byFormat, plainTextOnly };

std::string normalizeThrowing(std::string_view input, const NormalizeOptions& options, NormalizePath* path,
                              Renderers renderers) {
    std::string repaired;
    std::string text =
        cleanedLines(isValidUTF8(input) ? input : std::string_view(repaired = replacingInvalidUTF8(std::string(input))));
    if (options.enableMojibakeFix && hasMojibakeTrigger(text)) text = fixMojibake(text);

    ProtectedSpeech segments;
    std::string rendered;
    NormalizePath taken = NormalizePath::fallback;
    bool html = false;
    bool org = false;
    if (renderers == Renderers::byFormat) {
        html = isHTMLDocument(std::string_view(text));
        org = !html && isOrgDocument(std::string_view(text));
    }
    if (html) {
        text = spokenTableText(text, true);
        if (auto speech = htmlSpeechText(text, segments)) {
            rendered = std::move(*speech);
            taken = NormalizePath::html;
        }
    } else if (renderers == Renderers::byFormat) {
        text = spokenTableText(text, false);
        if (org) {
            try {
                // Each top-level subtree is spoken and let go as soon as it is
                // parsed: a long text is never held as one tree. The text is
                // read once; only radio targets, found at its end, have it
                // read and spoken again.
                std::optional<OrgSpeechRenderer> renderer(std::in_place, text, segments);
                org::parseOrgDocumentNodes(
                    text, [&renderer](org::OrgNode&& node) { renderer->addNode(node); }, std::nullopt,
                    [&renderer, &text, &segments] {
                        segments.segments.clear();
                        renderer.emplace(text, segments);
                    });
                rendered = renderer->takeReading();
                taken = NormalizePath::org;
            } catch (const std::exception&) {
                // A refusal of the parser, or a parse or walk that ran out of
                // memory on a large text: read as plain text instead.
                segments.segments.clear();
            }
        } else if (auto markdown = markdownSpeechText(text, options.ignoreMarkdownLinkDestinations, segments)) {
            rendered = std::move(*markdown);
            taken = NormalizePath::markdown;
        }
    }
    if (taken == NormalizePath::fallback) {
        segments.segments.clear();
        rendered = readableFallback(text);
    }
    if (path != nullptr) *path = taken;

    rendered = stripDecorativeText(rendered);
    if (options.enableSmartPunctuation) rendered = smartPunctuate(limitRepeatedPunctuation(rendered));
    rendered = collapseSpeechWhitespace(unfillText(rendered));
    rendered = EmojiUtils::stripEmojis(rendered);
    rendered = segments.restore(rendered);
    return std::string(trimmedWhiteSpace(rendered));
}

} // namespace

std::string_view normalizePathName(NormalizePath path) noexcept {
    switch (path) {
    case NormalizePath::html: return "html";
    case NormalizePath::org: return "org";
    case NormalizePath::markdown: return "markdown";
    case NormalizePath::fallback: return "fallback";
    }
    return "fallback";
}

std::string cleanInvisibleCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t offset = 0; offset < text.size();) {
        const auto byte = static_cast<unsigned char>(text[offset]);
        if (byte < 0x80) {  // ASCII: only the controls but tab and line feed go
            if (isKeptASCII(byte)) out.push_back(static_cast<char>(byte));
            ++offset;
            continue;
        }
        const UTF8Step step = decodeUTF8At(text, offset);
        appendCleanedScalar(out, text.substr(offset, step.length), step);
        offset += step.length;
    }
    return out;
}

// Text that was UTF-8 but was read as Latin-1: each run of U+0080 to U+00FF
// is turned back into its bytes and kept decoded when those bytes are
// well-formed UTF-8. Runs never overlap, so one pass does them all.
namespace {

// Whether any scalar from U+00C0 to U+00D6 (a lead byte of a two-byte
// sequence read as Latin-1) is in the text: without one there is nothing to fix.
bool hasMojibakeTrigger(std::string_view text) {
    bool trigger = false;
    for (std::size_t offset = 0; offset < text.size() && !trigger;) {
        if (static_cast<unsigned char>(text[offset]) < 0x80) {
            ++offset;
            continue;
        }
        const UTF8Step step = decodeUTF8At(text, offset);
        trigger = step.valid && step.scalar >= 0xC0 && step.scalar <= 0xD6;
        offset += step.length;
    }
    return trigger;
}

} // namespace

std::string fixMojibake(std::string_view text) {
    if (!hasMojibakeTrigger(text)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t offset = 0;
    while (offset < text.size()) {
        UTF8Step step = decodeUTF8At(text, offset);
        if (!step.valid || step.scalar < 0x80 || step.scalar > 0xFF) {
            out.append(text.substr(offset, step.length));
            offset += step.length;
            continue;
        }
        const std::size_t start = offset;
        std::string bytes;
        while (offset < text.size()) {
            step = decodeUTF8At(text, offset);
            if (!step.valid || step.scalar < 0x80 || step.scalar > 0xFF) break;
            bytes.push_back(static_cast<char>(step.scalar));
            offset += step.length;
        }
        if (isValidUTF8(bytes)) {
            out += bytes;
        } else {
            out.append(text.substr(start, offset - start));
        }
    }
    return out;
}

std::string limitRepeatedPunctuation(std::string_view text) {
    if (text.find('!') == std::string_view::npos) return limitRepeated(text, '?');
    return limitRepeated(limitRepeated(text, '!'), '?');
}

namespace {

// Hands on each line, cut at every line separator, as it is found.
template <typename Body>
void forEachSeparatedLine(std::string_view text, Body body) {
    std::size_t start = 0;
    for (std::size_t offset = 0; offset < text.size();) {
        const auto byte = static_cast<unsigned char>(text[offset]);
        if (byte < 0x80 && (byte < 0x0A || byte > 0x0D)) {
            ++offset;
            continue;
        }
        const UTF8Step step = decodeUTF8At(text, offset);
        if (isLineSeparator(step.scalar)) {
            body(text.substr(start, offset - start));
            start = offset + step.length;
        }
        offset += step.length;
    }
    body(text.substr(start));
}

} // namespace

// Each line is decided once the line after it is known, so no list of the
// lines is kept.
std::string smartPunctuate(std::string_view text) {
    Graphemes graphemes;
    std::string out;
    // A full stop at most a line; line feeds are nearly all the separators.
    out.reserve(text.size() + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::optional<std::string_view> pending;
    const auto finish = [&](const std::string_view* next) {
        out.append(*pending);
        if (!pending->empty() && shouldAddPunctuationToLine(*pending, next, graphemes)) out.push_back('.');
    };
    forEachSeparatedLine(text, [&](std::string_view line) {
        if (pending) {
            finish(&line);
            out.push_back('\n');
        }
        pending = line;
    });
    finish(nullptr);
    return out;
}

// Splitting at "\n\n" from the left and joining each part's lines with
// spaces is one scan: a line feed followed by another is a paragraph break
// taken whole, any other line feed becomes a space.
std::string unfillText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t feed = text.find('\n'); feed != std::string_view::npos; feed = text.find('\n', start)) {
        out.append(text.substr(start, feed - start));
        if (feed + 1 < text.size() && text[feed + 1] == '\n') {
            out += "\n\n";
            start = feed + 2;
        } else {
            out.push_back(' ');
            start = feed + 1;
        }
    }
    out.append(text.substr(start));
    return out;
}

std::string normalize(std::string_view text, const NormalizeOptions& options, NormalizePath* path) {
    try {
        return normalizeThrowing(text, options, path, Renderers::byFormat);
    } catch (const std::exception& error) {
        // Only memory exhaustion gets here; the plain-text path below asks less.
        if (const auto& log = VLog::shared()) {
            log->log(std::string("TextNormalizer: normalize failed: ") + error.what(), VLogLevel::error);
        }
    } catch (...) {
    }
    if (path != nullptr) *path = NormalizePath::fallback;
    // A text with words is not read as nothing while it can be read at all.
    try {
        return normalizeThrowing(text, options, nullptr, Renderers::plainTextOnly);
    } catch (...) {
        return {};
    }
}

std::string normalize(std::string_view text, bool enableSmartPunctuation, bool enableMojibakeFix,
                      bool ignoreMarkdownLinkDestinations) {
    return normalize(text, NormalizeOptions{enableSmartPunctuation, enableMojibakeFix, ignoreMarkdownLinkDestinations},
                     nullptr);
}

std::string cleanTranscription(std::string_view text) {
    std::string result = EmojiUtils::stripEmojis(replacingInvalidUTF8(std::string(text)));
    for (std::string_view marker : kTranscriptNoise) {
        const std::string upperMarker = asciiUpper(marker);
        std::string out;
        out.reserve(result.size());
        std::size_t offset = 0;
        while (offset < result.size()) {
            if (startsWithNoCase(std::string_view(result).substr(offset), upperMarker)) {
                offset += marker.size();
            } else {
                out.push_back(result[offset++]);
            }
        }
        result = std::move(out);
    }
    return std::string(trimmedWhiteSpace(result));
}

} // namespace voxlet::TextNormalizer
