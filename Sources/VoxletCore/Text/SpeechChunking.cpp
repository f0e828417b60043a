#include "VoxletCore/Text/SpeechChunking.hpp"

#include "Base/UTF8.hpp"
#include "VoxletCore/Text/TextScalars.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <deque>

namespace voxlet {

namespace {

using text_detail::Graphemes;
using text_detail::stepAt;
using text_detail::isWhiteSpace;
using text_detail::lastScalar;
using text_detail::trimmedSpacesAndTabs;
using text_detail::trimmedWhiteSpace;

// Without the full stop, which the sentence scan has already seen.
constexpr std::array<std::string_view, 21> kAbbreviationStems{
    "Dr", "Mr", "Mrs", "Ms", "Prof", "Sr", "Jr", "St", "Ave", "Rd", "Blvd",
    "Dept", "Inc", "Ltd", "Co", "Corp", "etc", "vs", "i.e", "e.g", "Ph.D",
};

bool isWesternSentenceMark(char32_t c) { return c == U'.' || c == U'!' || c == U'?' || c == U'\u2026'; }
bool isIdeographicSentenceMark(char32_t c) { return c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1F'; }

std::size_t skipWhiteSpace(std::string_view text, std::size_t offset) {
    while (offset < text.size()) {
        const UTF8Step step = stepAt(text, offset);
        if (!isWhiteSpace(step.scalar)) break;
        offset += step.length;
    }
    return offset;
}

// Cuts at every "\n\s*\n" (greedy, so one separator runs from the first line
// feed of a blank stretch to its last) and hands each paragraph on as it is
// found. A scan instead of a pattern keeps this linear on long blank runs.
template <typename Body>
void forEachParagraph(std::string_view text, Body body) {
    std::size_t start = 0;
    std::size_t offset = 0;
    bool any = false;
    while (offset < text.size()) {
        if (text[offset] != '\n') {
            // A line feed byte is never inside a longer scalar.
            offset = std::min(text.find('\n', offset), text.size());
            continue;
        }
        std::size_t lastFeedEnd = 0;
        std::size_t scan = offset + 1;
        while (scan < text.size()) {
            const UTF8Step step = stepAt(text, scan);
            if (!isWhiteSpace(step.scalar)) break;
            scan += step.length;
            if (step.scalar == U'\n') lastFeedEnd = scan;
        }
        if (lastFeedEnd == 0) {
            offset = scan;
            continue;
        }
        body(text.substr(start, offset - start));
        any = true;
        start = lastFeedEnd;
        offset = lastFeedEnd;
    }
    if (start < text.size()) {
        body(text.substr(start));
    } else if (!any) {
        body(text);
    }
}

bool endsWithAbbreviation(std::string_view beforeStop) {
    for (const std::string_view stem : kAbbreviationStems) {
        if (beforeStop.size() >= stem.size() && beforeStop.substr(beforeStop.size() - stem.size()) == stem) return true;
    }
    return false;
}

// Sentence ends: "([.!?…])\s+" unless an abbreviation ends there, and
// "([。！？])\s*" always. Each sentence is trimmed and keeps its mark.
// Into `sentences` (cleared first), which a caller reuses paragraph after paragraph.
void splitSentences(std::string_view text, std::vector<std::string_view>& sentences) {
    sentences.clear();
    std::size_t start = 0;
    std::size_t offset = 0;
    // Only these bytes start a sentence mark (the ASCII marks and the lead
    // bytes of U+2026, U+3002, U+FF01, U+FF1F); a lead byte is never inside
    // another scalar, so the bytes between are passed over undecoded.
    const auto mayStartMark = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '.' || byte == '!' || byte == '?' || byte == 0xE2 || byte == 0xE3 || byte == 0xEF;
    };
    while (offset < text.size()) {
        while (offset < text.size() && !mayStartMark(text[offset])) ++offset;
        if (offset >= text.size()) break;
        const UTF8Step step = stepAt(text, offset);
        const std::size_t markEnd = offset + step.length;
        std::size_t matchEnd = 0;
        if (isWesternSentenceMark(step.scalar)) {
            const std::size_t spaceEnd = skipWhiteSpace(text, markEnd);
            if (spaceEnd == markEnd) {
                offset = markEnd;
                continue;
            }
            if (step.scalar == U'.' && endsWithAbbreviation(trimmedSpacesAndTabs(text.substr(start, offset - start)))) {
                offset = spaceEnd;
                continue;
            }
            matchEnd = spaceEnd;
        } else if (isIdeographicSentenceMark(step.scalar)) {
            matchEnd = skipWhiteSpace(text, markEnd);
        } else {
            offset = markEnd;
            continue;
        }
        const std::string_view sentence = trimmedWhiteSpace(text.substr(start, matchEnd - start));
        if (!sentence.empty()) sentences.push_back(sentence);
        start = matchEnd;
        offset = matchEnd;
    }
    const std::string_view rest = trimmedWhiteSpace(text.substr(start));
    if (!rest.empty()) sentences.push_back(rest);
    if (sentences.empty()) sentences.push_back(text);
}

class Chunker {
public:
    std::vector<std::string> hardSplitByCharacterCount(std::string_view piece, int maxLen) {
        if (maxLen < 1 || graphemes_.count(piece) <= static_cast<std::size_t>(maxLen)) return {std::string(piece)};
        return slices(piece, static_cast<std::size_t>(maxLen));
    }

    // The words are grouped as they are found: a long run of short words
    // costs no list of them.
    std::vector<std::string> splitPartByWords(std::string_view part, int maxLen) {
        const auto eachWord = [part](auto&& take) {
            std::size_t start = 0;
            for (std::size_t i = 0; i <= part.size(); ++i) {
                if (i == part.size() || part[i] == ' ' || part[i] == '\t') {
                    if (i > start) take(part.substr(start, i - start));
                    start = i + 1;
                }
            }
        };
        return grouped(eachWord, maxLen, [this](std::string_view word, int length) {
            return hardSplitByCharacterCount(word, length);
        });
    }

    std::vector<std::string> splitSentenceByCommasOrWords(std::string_view sentence, int maxLen) {
        const auto eachPart = [sentence](auto&& take) {
            forEachPartKeepingSeparator(sentence, ',', [&take](const std::string& part) { take(std::string_view(part)); });
        };
        return grouped(eachPart, maxLen, [this](std::string_view part, int length) {
            return splitPartByWords(part, length);
        });
    }

    std::vector<std::string> splitSentenceByClauses(std::string_view sentence, int maxLen) {
        std::vector<std::string> clauses;
        if (sentence.find(';') != std::string_view::npos) {
            clauses = partsKeepingSeparator(sentence, ';');
        } else {
            clauses.emplace_back(sentence);
        }
        std::vector<std::string> result;
        for (std::string& clause : clauses) {
            if (clause.find(',') != std::string::npos && graphemes_.count(clause) > static_cast<std::size_t>(maxLen)) {
                for (std::string& piece : splitSentenceByCommasOrWords(clause, maxLen)) result.push_back(std::move(piece));
            } else {
                result.push_back(std::move(clause));
            }
        }
        if (result.empty()) result.emplace_back(sentence);
        return result;
    }

    void chunkParagraph(std::string_view paragraph, int targetLen, int minLen, int maxLen, bool isCJK,
                        std::vector<std::string>& chunks) {
        // A sentence is a piece as it stands, with the length already
        // measured; only the parts of a split sentence are new strings, kept
        // where they stay put until the paragraph is done.
        using Piece = PieceView;  // length unknown: npos
        constexpr std::size_t unknown = std::string_view::npos;
        std::vector<Piece>& pieces = pieces_;
        pieces.clear();
        parts_.clear();
        const auto addParts = [&](std::vector<std::string>&& parts) {
            for (std::string& part : parts) {
                parts_.push_back(std::move(part));
                pieces.push_back(Piece{parts_.back(), unknown});
            }
        };
        splitSentences(paragraph, sentences_);
        for (const std::string_view found : sentences_) {
            const std::string_view sentence = trimmedWhiteSpace(found);
            if (sentence.empty()) continue;
            const std::size_t length = graphemes_.count(sentence);
            if (length > static_cast<std::size_t>(maxLen)) {
                addParts(splitSentenceByCommasOrWords(sentence, maxLen));
                continue;
            }
            if (length > static_cast<std::size_t>(targetLen) && sentence.find_first_of(";,") != std::string_view::npos) {
                std::vector<std::string> clauses = splitSentenceByClauses(sentence, targetLen);
                if (clauses.size() > 1) {
                    addParts(std::move(clauses));
                    continue;
                }
            }
            pieces.push_back(Piece{sentence, length});
        }
        if (pieces.empty()) return;

        const bool noSpaceMode = isCJK && !text_detail::containsWhiteSpace(paragraph);
        std::string current;
        std::size_t currentLength = 0;
        for (const Piece& rawPiece : pieces) {
            // A sentence is trimmed already; a part is trimmed here.
            const std::string_view piece = rawPiece.length == unknown ? trimmedWhiteSpace(rawPiece.text) : rawPiece.text;
            if (piece.empty()) continue;
            const std::size_t pieceLength = rawPiece.length == unknown ? graphemes_.count(piece) : rawPiece.length;
            if (current.empty()) {
                current.assign(piece);
                currentLength = pieceLength;
                continue;
            }
            const bool joinsTight = noSpaceMode || isIdeographicSentenceMark(lastScalar(current));
            const std::size_t joined = currentLength + (joinsTight ? 0 : 1) + pieceLength;
            if (joined > static_cast<std::size_t>(maxLen) ||
                (currentLength >= static_cast<std::size_t>(minLen) && joined > static_cast<std::size_t>(targetLen))) {
                chunks.push_back(std::move(current));
                current.assign(piece);
                currentLength = pieceLength;
            } else {
                if (!joinsTight) current.push_back(' ');
                current.append(piece);
                currentLength = joined;
            }
        }
        if (!current.empty()) chunks.push_back(std::move(current));
    }

    std::vector<std::string> hardCapChunks(std::vector<std::string> chunks, int maxLen) {
        if (maxLen < 1) return chunks;
        // Mostly every chunk fits: then they stay where they are.
        const bool allFit = std::all_of(chunks.begin(), chunks.end(), [&](const std::string& chunk) {
            return graphemes_.count(chunk) <= static_cast<std::size_t>(maxLen);
        });
        if (allFit) {
            if (chunks.empty()) chunks.emplace_back();
            return chunks;
        }
        std::vector<std::string> result;
        result.reserve(chunks.size());
        for (std::string& chunk : chunks) {
            if (graphemes_.count(chunk) <= static_cast<std::size_t>(maxLen)) {
                result.push_back(std::move(chunk));
            } else {
                for (std::string& slice : slices(chunk, static_cast<std::size_t>(maxLen))) result.push_back(std::move(slice));
            }
        }
        if (result.empty()) result.emplace_back();
        return result;
    }

private:
    std::vector<std::string> slices(std::string_view text, std::size_t length) {
        // In ASCII without a carriage return every byte is a character: the
        // slices are cut by bytes, with no table of the boundaries.
        if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\r'; })) {
            std::vector<std::string> result;
            for (std::size_t first = 0; first < text.size(); first += length) result.emplace_back(text.substr(first, length));
            return result;
        }
        const std::vector<std::size_t> offsets = graphemes_.boundaries(text);
        std::vector<std::string> result;
        for (std::size_t first = 0; first + 1 < offsets.size(); first += length) {
            const std::size_t last = std::min(first + length, offsets.size() - 1);
            result.emplace_back(text.substr(offsets[first], offsets[last] - offsets[first]));
        }
        return result;
    }

    // Cut at every `separator`; each part trimmed and, except the last, given
    // its separator back; empty results left out.
    static std::vector<std::string> partsKeepingSeparator(std::string_view text, char separator) {
        std::vector<std::string> parts;
        forEachPartKeepingSeparator(text, separator, [&parts](std::string& part) { parts.push_back(std::move(part)); });
        return parts;
    }

    // The same handed on one at a time, each in a buffer the next one reuses.
    template <typename Take>
    static void forEachPartKeepingSeparator(std::string_view text, char separator, Take take) {
        std::string part;
        std::size_t start = 0;
        while (true) {
            const std::size_t found = text.find(separator, start);
            const bool last = found == std::string_view::npos;
            part.assign(trimmedWhiteSpace(text.substr(start, last ? std::string_view::npos : found - start)));
            if (!last) part.push_back(separator);
            if (!part.empty()) take(part);
            if (last) break;
            start = found + 1;
        }
    }

    // Greedy grouping with single spaces: a group closes before an item would
    // take it past `maxLen`; an item longer than `maxLen` closes the group and
    // is split by `splitLong`.
    template <typename EachItem, typename SplitLong>
    std::vector<std::string> grouped(EachItem eachItem, int maxLen, SplitLong splitLong) {
        const auto limit = static_cast<std::size_t>(maxLen < 0 ? 0 : maxLen);
        std::vector<std::string> result;
        std::string group;
        std::size_t groupLength = 0;
        const auto close = [&] {
            if (group.empty()) return;
            result.emplace_back(trimmedWhiteSpace(group));
            group.clear();
            groupLength = 0;
        };
        eachItem([&](std::string_view text) {
            const std::size_t length = graphemes_.count(text);
            if (length > limit) {
                close();
                for (std::string& piece : splitLong(text, maxLen)) result.push_back(std::move(piece));
                return;
            }
            if (!group.empty() && groupLength + 1 + length > limit) close();
            if (!group.empty()) {
                group.push_back(' ');
                ++groupLength;
            }
            group.append(text);
            groupLength += length;
        });
        close();
        return result;
    }

    Graphemes graphemes_;
    // Scratch of chunkParagraph, kept across paragraphs: its pieces, and the
    // parts of split sentences they point into (a deque keeps them in place).
    struct PieceView {
        std::string_view text;
        std::size_t length;
    };
    std::vector<PieceView> pieces_;
    std::deque<std::string> parts_;
    std::vector<std::string_view> sentences_;
};

} // namespace

std::vector<std::string> chunkText(std::string_view input, int maxLen) {
    // Well-formed text, the usual case, is read where it is.
    std::string repaired;
    const bool wellFormed = isValidUTF8(input);
    if (!wellFormed) repaired = replacingInvalidUTF8(std::string(input));
    const std::string_view text = trimmedWhiteSpace(wellFormed ? input : std::string_view(repaired));
    if (text.empty()) return {std::string()};

    const int maximum = maxLen < 1 ? 300 : maxLen;
    const bool small = maximum <= 120;
    const int targetLen = small ? 60 : 120;
    const int minLen = small ? 15 : 35;

    // Every paragraph gives a chunk at least: counted first, they are room
    // enough for the chunks of most texts, which then never move while the
    // list grows (a text of many short paragraphs would otherwise hold up to
    // three times the list at one moment).
    std::size_t paragraphs = 0;
    forEachParagraph(text, [&](std::string_view found) { paragraphs += trimmedWhiteSpace(found).empty() ? 0 : 1; });
    Chunker chunker;
    std::vector<std::string> chunks;
    chunks.reserve(paragraphs);
    forEachParagraph(text, [&](std::string_view found) {
        const std::string_view paragraph = trimmedWhiteSpace(found);
        if (!paragraph.empty()) chunker.chunkParagraph(paragraph, targetLen, minLen, maximum, small, chunks);
    });
    if (chunks.empty()) chunks.emplace_back();
    return chunker.hardCapChunks(std::move(chunks), maximum);
}

} // namespace voxlet
