#pragma once

#include "VoxletCore/Export.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Pure text-preparation functions that turn selected text into speakable
// text. They keep no state; ill-formed UTF-8 is repaired before anything else.
namespace voxlet::TextNormalizer {

// Decoration for the eye (frames, rules, doubled punctuation, identifier
// underscores) removed line by line; lines of decoration alone are dropped,
// blank lines are kept so paragraph breaks survive.
VOXLET_CORE_EXPORT std::string stripDecorativeText(std::string_view text);

// Per line: words separated by single spaces, no white space at either end;
// never more than one empty line in a row.
VOXLET_CORE_EXPORT std::string collapseSpeechWhitespace(std::string_view text);

// Whether a line, trimmed of spaces and tabs, is non-empty and made only of
// white space and decorative characters (rules, stars, bullets, box drawing,
// symbol blocks).
VOXLET_CORE_EXPORT bool isDecorativeSpeechLine(std::string_view line);

// Whether one character is one of the bullets • ◦ ▪ ‣ ·.
VOXLET_CORE_EXPORT bool isUnicodeBullet(std::string_view character);

// The steps of `stripDecorativeText`, one line to one line, in their order.
// Box-drawing and block-element scalars become spaces.
VOXLET_CORE_EXPORT std::string removingBoxDrawing(std::string_view line);
// Runs of - = ~ # + | — – , ; : become one; four or more full stops become "...".
VOXLET_CORE_EXPORT std::string collapsingDecorationRuns(std::string_view line);
// A run of "_" between two letters or digits becomes one space.
VOXLET_CORE_EXPORT std::string replacingWordUnderscores(std::string_view line);
// Spaces and tabs trimmed at both ends and collapsed to one space inside.
VOXLET_CORE_EXPORT std::string collapsingHorizontalWhitespace(std::string_view line);

// ---- Protected speech: verbatim pieces carried past the clean-up steps.

// Pieces a renderer takes out verbatim (code, preformatted text). The
// renderer writes the placeholder U+E000, the decimal index, U+E001 instead;
// `restore` puts the pieces back at the very end.
struct VOXLET_CORE_EXPORT ProtectedSpeech {
    std::vector<std::string> segments;

    // Appends the piece and returns its placeholder.
    std::string protect(std::string piece);
    // Every placeholder of a stored piece replaced by the piece, in one scan.
    std::string restore(std::string_view text) const;
};

// ---- Format detection.

// The 41 block-level HTML tag names, lower case.
VOXLET_CORE_EXPORT bool isBlockHTMLTag(std::string_view lowerName);

// The first non-blank line opens with a doctype or a block-level tag.
VOXLET_CORE_EXPORT bool isHTMLDocument(const std::vector<std::string_view>& lines);
VOXLET_CORE_EXPORT bool isHTMLDocument(std::string_view text);
// A keyword line, a drawer marker, a planning line, a footnote definition or
// a tagged heading outside code fences.
VOXLET_CORE_EXPORT bool isOrgDocument(const std::vector<std::string_view>& lines);
VOXLET_CORE_EXPORT bool isOrgDocument(std::string_view text);
VOXLET_CORE_EXPORT bool isOrgTaggedHeading(std::string_view trimmedLine);
VOXLET_CORE_EXPORT bool isOrgPlanningLine(std::string_view trimmedLine);

// The line trimmed, with quotation markers of any depth removed.
VOXLET_CORE_EXPORT std::string_view tableContent(std::string_view line);

struct Fence {
    char marker = '`';
    std::size_t count = 0;
};
VOXLET_CORE_EXPORT std::optional<Fence> fenceOpener(std::string_view content);
VOXLET_CORE_EXPORT bool closesFence(std::string_view content, Fence fence);

// ---- Spoken tables.

// Tables found in plain lines, each replaced by one spoken sentence per row;
// code, source, example, comment and preformatted blocks are copied as they
// are. Pipe tables are looked for only with `includePipe`.
VOXLET_CORE_EXPORT std::string spokenTableText(std::string_view text, bool includePipe);
// Rows of raw cell texts as spoken lines ("Name: Tea. Price: 3."), joined by
// "\n"; "" when nothing is spoken.
VOXLET_CORE_EXPORT std::string spokenTableRows(const std::vector<std::vector<std::string>>& rows,
                                               const std::optional<std::vector<std::string>>& header);

// ---- Readable-text fallback.

// Line by line, without a parser: Org drawers, comments, block lines,
// planning lines and fences dropped; headings, items and quotations made
// sentences; links, tags and entities resolved. An unterminated drawer or
// comment block drops only its own opening line.
VOXLET_CORE_EXPORT std::string readableBlockText(std::string_view text);
// Matched pairs of emphasis markers removed, line by line.
VOXLET_CORE_EXPORT std::string stripInlineMarkup(std::string_view text);

VOXLET_CORE_EXPORT std::string strippingStructuralPrefix(std::string_view line);
VOXLET_CORE_EXPORT std::string strippingClosingHeadingHashes(std::string_view line);
VOXLET_CORE_EXPORT std::string strippingOrgTags(std::string_view line);
VOXLET_CORE_EXPORT std::string replacingOrgLinks(std::string_view line);
VOXLET_CORE_EXPORT std::string strippingHTMLTags(std::string_view line);
VOXLET_CORE_EXPORT std::string strippingWrapped(std::string_view line, std::string_view marker);
// The prose of a keyword line ("#+TITLE: Notes" gives "Notes."), "" for a
// dropped keyword, nothing for a line that is no keyword line.
VOXLET_CORE_EXPORT std::optional<std::string> strippedOrgDirective(std::string_view line);

enum class HTMLTagKind { block, inlineTag };
// What the text between "<" and ">" is: a block tag, an inline tag, or
// nothing the fallback knows.
VOXLET_CORE_EXPORT std::optional<HTMLTagKind> droppableHTMLTagKind(std::string_view tag);

// ---- Speech renderers.

// HTML to speech, or nothing when the markup is refused (too deeply nested
// for the parser to stay fast, or unparsable).
VOXLET_CORE_EXPORT std::optional<std::string> htmlSpeechText(std::string_view html, ProtectedSpeech& segments);
// Markdown to speech, or nothing when the text is plain paragraphs (with no
// link or image when links are spoken by their text) or is refused.
VOXLET_CORE_EXPORT std::optional<std::string> markdownSpeechText(std::string_view text,
                                                                 bool ignoreMarkdownLinkDestinations,
                                                                 ProtectedSpeech& segments);

// ---- The pipeline.

// Which renderer produced the speech of a `normalize` call.
enum class NormalizePath { html, org, markdown, fallback };
VOXLET_CORE_EXPORT std::string_view normalizePathName(NormalizePath path) noexcept;

struct NormalizeOptions {
    bool enableSmartPunctuation = true;
    bool enableMojibakeFix = true;
    bool ignoreMarkdownLinkDestinations = false;
};

// Any text (plain, Markdown, Org, HTML) to speakable plain text: paragraphs
// separated by one blank line, no markup, no emoji. Never throws; ill-formed
// UTF-8 is repaired first, and U+E000 and U+E001 are removed from the input
// so it cannot forge a placeholder.
VOXLET_CORE_EXPORT std::string normalize(std::string_view text, bool enableSmartPunctuation = true,
                                         bool enableMojibakeFix = true,
                                         bool ignoreMarkdownLinkDestinations = false);
// The same, also telling which path was taken.
VOXLET_CORE_EXPORT std::string normalize(std::string_view text, const NormalizeOptions& options,
                                         NormalizePath* path);

// A dictated transcript without emoji and without the recogniser's noise
// markers ("[BLANK_AUDIO]", "(Music)", ...), trimmed.
VOXLET_CORE_EXPORT std::string cleanTranscription(std::string_view text);

// The pipeline's own steps, exposed for tests and tools.
VOXLET_CORE_EXPORT std::string cleanInvisibleCharacters(std::string_view text);
VOXLET_CORE_EXPORT std::string fixMojibake(std::string_view text);
VOXLET_CORE_EXPORT std::string limitRepeatedPunctuation(std::string_view text);
VOXLET_CORE_EXPORT std::string smartPunctuate(std::string_view text);
VOXLET_CORE_EXPORT std::string unfillText(std::string_view text);

} // namespace voxlet::TextNormalizer
