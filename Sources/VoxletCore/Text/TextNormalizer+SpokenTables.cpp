/*
 * Finds tables in text, whether drawn with bars, parted by tabs or aligned with spaces, and
 * rewrites them as spoken sentences, one line for a row. spokenTableText drives the walk: it
 * copies code regions untouched, then tries a pipe table, a plain table and at last a run of
 * single pipe rows at the current line, and copies what none of them takes. The recognisers return
 * the spoken text with the last line they used, so that the walk goes on behind it. Both table
 * kinds meet in spokenRows, which cleans the cells and puts the header cell before its value. Pipe
 * cells are views, so the text must stay alive while its rows are in use.
 */
#include "VoxletCore/Text/TextNormalizer.hpp"

#include "Base/UTF8.hpp"
#include "VoxletCore/Text/detail/TextLines.hpp"
#include "VoxletCore/Text/TextScalars.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

namespace voxlet::TextNormalizer {

namespace {

using namespace text_detail;

constexpr std::array<std::string_view, 9> kCellMarkers{"**", "__", "~~", "``", "`", "=", "~", "*", "_"};

// A cell of a pipe row is a stretch of its line (escapes and code spans
// are kept as written), so the row holds views into the text.
struct PipeRow {
    std::vector<std::string_view> cells;
    // A bar at either end is enough. pipeTableBlock takes a table without a separator line only
    // when this holds for all its rows.
    bool hasEdgePipe = false;
};

struct PlainTableRow {
    std::vector<std::string> cells;
    std::vector<std::size_t> starts;   // in characters; empty for a tab row
    std::vector<std::size_t> lengths;  // in characters, beside the starts
    bool isSpaceAligned = false;
};

// `endIndex` is the last line that belongs to the table, not the one after it.
struct TableBlock {
    std::string spokenText;
    std::size_t endIndex = 0;
};

template <typename Cell>
std::string spokenRows(const std::vector<std::vector<Cell>>& rows, const std::optional<std::vector<Cell>>& header);

// A tab in the leading blanks, or four or more spaces, marks code; three spaces do not.
bool isIndentedCodeLine(std::string_view line) {
    std::size_t run = 0;
    while (run < line.size() && (line[run] == ' ' || line[run] == '\t')) {
        if (line[run] == '\t') return true;
        ++run;
    }
    return run > 3;
}

// Keeps headings, quotes and list items from being read as table rows when they happen to hold a
// bar or wide gaps. "12) a | b" counts as a list item, while "2024 | 5" does not, as no ". " or ")
// " follows the number.
bool isProseLine(std::string_view content) {
    if (content.starts_with("#") || content.starts_with(">") || content.starts_with("- ") ||
        content.starts_with("+ ") || content.starts_with("* ")) {
        return true;
    }
    std::size_t offset = 0;
    bool digits = false;
    while (offset < content.size()) {
        const UTF8Step step = decodeUTF8At(content, offset);
        // Asks for a numeric value and not for an ASCII digit, so numbers in other scripts count
        // too.
        if (u_getNumericValue(static_cast<UChar32>(step.scalar)) == U_NO_NUMERIC_VALUE) break;
        digits = true;
        offset += step.length;
    }
    if (!digits) return false;
    const std::string_view rest = content.substr(offset);
    return rest.starts_with(". ") || rest.starts_with(") ");
}

// Needs a "-" or "=" as well as a "|" or "+", with nothing else but colons and spaces. "|---|:--|"
// and "+---+" pass; "-----" fails for want of a bar.
bool isTableSeparatorLine(std::string_view content) {
    if (content.empty()) return false;
    bool dash = false;
    bool bar = false;
    for (char c : content) {
        switch (c) {
        case '-': case '=': dash = true; break;
        case '|': case '+': bar = true; break;
        case ':': case ' ': break;
        default: return false;
        }
    }
    return dash && bar;
}

// Splits at bars that are neither escaped nor inside a code span. The row "| a | b |" first gives
// four cells, of which the empty outer two are dropped.
std::optional<PipeRow> pipeTableRow(std::string_view content) {
    if (isProseLine(content)) return std::nullopt;
    PipeRow row;
    row.hasEdgePipe = !content.empty() && (content.front() == '|' || content.back() == '|');
    // A cell at most for every bar and one more: the list never grows twice over.
    row.cells.reserve(static_cast<std::size_t>(std::count(content.begin(), content.end(), '|')) + 1);
    std::size_t cellStart = 0;
    std::size_t separators = 0;
    std::size_t openCode = 0;
    for (std::size_t i = 0; i < content.size();) {
        const char c = content[i];
        // Steps over the escaped character whole, by its UTF-8 length, so "\|" does not split the
        // row. The backslash stays in the cell until cleanCell removes it.
        if (c == '\\') {
            ++i;
            if (i < content.size()) i += decodeUTF8At(content, i).length;
            continue;
        }
        if (c == '`') {
            // A code span closes only on a run of backticks as long as the one that opened it, so
            // a single backtick inside a double-backtick span does not end it. While a span is
            // open, bars are plain text.
            std::size_t run = std::min(content.find_first_not_of('`', i), content.size()) - i;
            if (openCode == 0) {
                openCode = run;
            } else if (openCode == run) {
                openCode = 0;
            }
            i += run;
            continue;
        }
        if (c == '|' && openCode == 0) {
            row.cells.push_back(trimmedSpacesAndTabs(content.substr(cellStart, i - cellStart)));
            cellStart = i + 1;
            ++separators;
            ++i;
            continue;
        }
        ++i;
    }
    row.cells.push_back(trimmedSpacesAndTabs(content.substr(std::min(cellStart, content.size()))));
    // Also shields the front() and back() calls below, since empty content has no separators.
    if (separators == 0) return std::nullopt;
    // An edge bar leaves one empty cell outside itself, and only that one is removed. "|| b |"
    // therefore keeps an empty first column and "b" stays in the second.
    if (content.front() == '|' && !row.cells.empty() && row.cells.front().empty()) row.cells.erase(row.cells.begin());
    if (content.back() == '|' && !row.cells.empty() && row.cells.back().empty()) row.cells.pop_back();
    if (row.cells.empty() || (row.cells.size() == 1 && !row.hasEdgePipe)) return std::nullopt;
    return row;
}

std::size_t characterCount(std::string_view text, Graphemes& graphemes) { return graphemes.count(text); }

// Two or more groups of dashes, equal signs and colons parted by white
// space; only counted, so a long line of them costs no list.
bool plainTableSeparator(std::string_view line) {
    const std::string_view content = tableContent(line);
    if (content.empty()) return false;
    std::size_t groups = 0;
    std::size_t offset = 0;
    while (offset < content.size()) {
        while (offset < content.size() && isWhiteSpace(decodeUTF8At(content, offset).scalar)) {
            offset += decodeUTF8At(content, offset).length;
        }
        if (offset >= content.size()) break;
        while (offset < content.size() && (content[offset] == '-' || content[offset] == '=' || content[offset] == ':')) {
            ++offset;
        }
        // A group has to run up to white space or the end of the line. This also refuses a word
        // that holds none of the three signs, so no empty group is counted.
        if (offset < content.size() && !isWhiteSpace(decodeUTF8At(content, offset).scalar)) return false;
        ++groups;
    }
    return groups >= 2;
}

// Two or more spaces part cells, while a single space belongs to the cell. "Item   Unit price"
// gives the starts 0 and 7 and the lengths 4 and 10.
void splitAlignedColumns(std::string_view content, PlainTableRow& row, Graphemes& graphemes) {
    // Positions are counted in user-visible characters, not bytes, so an accented letter does not
    // shift the columns of its line against the others.
    const std::vector<std::string_view> characters = graphemes.characters(content);
    std::size_t cellStart = 0;
    std::string cell;
    row.starts.push_back(0);
    const auto finishCell = [&] {
        const std::string_view trimmed = trimmedSpacesAndTabs(cell);
        row.cells.emplace_back(trimmed);
        row.lengths.push_back(graphemes.count(trimmed));
        cell.clear();
    };
    for (std::size_t i = 0; i < characters.size();) {
        if (characters[i] == " ") {
            std::size_t end = i;
            while (end < characters.size() && characters[end] == " ") ++end;
            // The gap must have cell text before it and more text after it; otherwise leading or
            // trailing spaces would create an empty cell.
            if (end - i >= 2 && i > cellStart && end < characters.size()) {
                finishCell();
                cellStart = end;
                row.starts.push_back(end);
                i = end;
                continue;
            }
            for (; i < end; ++i) cell.push_back(' ');
            continue;
        }
        cell.append(characters[i]);
        ++i;
    }
    finishCell();
}

// Reads one line as tab-parted or space-aligned cells. A bar rules the line out here, which leaves
// pipe rows to the other recogniser.
std::optional<PlainTableRow> plainTableRow(std::string_view line, Graphemes& graphemes) {
    if (isIndentedCodeLine(line)) return std::nullopt;
    const std::string_view content = tableContent(line);
    if (content.empty() || content.find('|') != std::string_view::npos || isProseLine(content)) return std::nullopt;
    PlainTableRow row;
    // One tab decides for the whole line: wide gaps of spaces then stay inside the cells, and no
    // positions are recorded.
    if (content.find('\t') != std::string_view::npos) {
        for (std::string_view piece : splitOn(content, "\t")) row.cells.emplace_back(trimmedSpacesAndTabs(piece));
    } else {
        row.isSpaceAligned = true;
        splitAlignedColumns(content, row, graphemes);
    }
    if (row.cells.size() < 2) return std::nullopt;
    // One empty cell is enough to refuse the row.
    if (std::any_of(row.cells.begin(), row.cells.end(), [](const std::string& cell) { return cell.empty(); })) {
        return std::nullopt;
    }
    return row;
}

// A cell must begin no earlier than its column and end no later than the next one begins. With
// columns at 0 and 7, a first cell starting at 0 may be 7 characters long but not 8.
bool spaceRowFits(const PlainTableRow& row, const std::vector<std::size_t>& columnStarts, std::size_t lastColumnEnd) {
    if (row.starts.size() != row.cells.size() || row.starts.size() > columnStarts.size()) return false;
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
        const std::size_t limit = i + 1 < columnStarts.size() ? columnStarts[i + 1] : lastColumnEnd;
        if (row.starts[i] < columnStarts[i] || row.starts[i] + row.lengths[i] > limit) return false;
    }
    return true;
}

// Collects rows from `start` until a blank line, an indented line or a line that is no pipe row,
// and then decides whether they are a table.
std::optional<TableBlock> pipeTableBlock(const LineIndex& lines, std::size_t start) {
    std::vector<std::vector<std::string_view>> rows;
    bool allEdge = true;
    bool sawSeparator = false;
    bool hasHeader = false;
    std::size_t last = start;
    std::size_t index = start;
    for (; index < lines.size(); ++index) {
        const std::string_view line = lines[index];
        const std::string_view content = tableContent(line);
        if (isIndentedCodeLine(line) || content.empty()) break;
        if (isTableSeparatorLine(content)) {
            sawSeparator = true;
            // A separator marks a header only when exactly one row stands above it and it holds a
            // "|" or "=". A border such as "+---+" merely separates rows.
            if (rows.size() == 1 && (content.find('|') != std::string_view::npos || content.find('=') != std::string_view::npos)) {
                hasHeader = true;
            }
            last = index;
            continue;
        }
        auto row = pipeTableRow(content);
        if (!row) break;
        allEdge = allEdge && row->hasEdgePipe;
        rows.push_back(std::move(row->cells));
        last = index;
    }
    if (rows.size() < 2) return std::nullopt;
    std::size_t widest = 0;
    bool sameWidth = true;
    for (const auto& row : rows) {
        widest = std::max(widest, row.size());
        sameWidth = sameWidth && row.size() == rows.front().size();
    }
    // Without edge bars on all rows, a separator and equal widths of two or more are required. Two
    // lines that both read "yes | no" are therefore not taken as a table.
    if (!allEdge && !(sawSeparator && sameWidth && rows.front().size() >= 2)) return std::nullopt;
    if (widest < 2) return std::nullopt;
    std::optional<std::vector<std::string_view>> header;
    if (hasHeader) {
        header = std::move(rows.front());
        rows.erase(rows.begin());
    }
    std::string spoken = spokenRows(rows, header);
    if (spoken.empty()) return std::nullopt;
    // Formula lines directly below belong to the table and are passed over, so they are neither
    // spoken nor copied.
    for (std::size_t next = last + 1; next < lines.size(); ++next) {
        if (!startsWithNoCase(trimmedSpacesAndTabs(lines[next]), "#+TBLFM:")) break;
        last = next;
    }
    return TableBlock{std::move(spoken), last};
}

// Gives the last line of an unbroken run of pipe rows and separators, the start included. The
// caller deals with the whole run at once, so pipeTableBlock is not tried again from each line
// inside it.
std::optional<std::size_t> pipeRunEnd(const LineIndex& lines, std::size_t start) {
    const auto qualifies = [&](std::size_t i) {
        const std::string_view content = tableContent(lines[i]);
        return !isIndentedCodeLine(lines[i]) && !content.empty() &&
               (isTableSeparatorLine(content) || pipeTableRow(content).has_value());
    };
    if (!qualifies(start)) return std::nullopt;
    std::size_t end = start;
    while (end + 1 < lines.size() && qualifies(end + 1)) ++end;
    return end;
}

// A tab table needs two rows of equal cell count; a space-aligned one also needs a separator
// directly under its first row. The first row fixes the number of columns and the kind for all
// that follow.
std::optional<TableBlock> plainTableBlock(const LineIndex& lines, std::size_t start,
                                          Graphemes& graphemes) {
    if (isIndentedCodeLine(lines[start]) || plainTableSeparator(lines[start])) return std::nullopt;
    // A space-aligned table (no tab) needs a separator under its first row:
    // most lines fail that before their columns are measured.
    if (tableContent(lines[start]).find('\t') == std::string_view::npos &&
        (start + 1 >= lines.size() || !plainTableSeparator(lines[start + 1]))) {
        return std::nullopt;
    }
    auto first = plainTableRow(lines[start], graphemes);
    if (!first) return std::nullopt;
    const std::size_t columns = first->cells.size();
    const bool spaced = first->isSpaceAligned;
    std::vector<std::size_t> columnStarts;
    std::size_t lastColumnEnd = 0;
    if (spaced) {
        if (start + 1 >= lines.size() || !plainTableSeparator(lines[start + 1])) return std::nullopt;
        columnStarts = first->starts;
        // The last column has no neighbour to bound it, so it reaches as far as its header cell or
        // the separator line, whichever is longer. A header cell at 7 with length 5 ends at 12; a
        // separator of 20 characters raises the limit to 20.
        lastColumnEnd = std::max(first->starts.back() + first->lengths.back(),
                                 characterCount(tableContent(lines[start + 1]), graphemes));
    }
    std::vector<std::vector<std::string>> rows;
    bool headerSeparator = false;
    std::size_t last = start;
    for (std::size_t index = start; index < lines.size(); ++index) {
        const std::string_view line = lines[index];
        if (trimmedSpacesAndTabs(line).empty()) break;
        if (plainTableSeparator(line)) {
            // Later separators do not change the header; they only extend the table.
            if (rows.size() == 1) headerSeparator = true;
            last = index;
            continue;
        }
        // The first row was already parsed above and is moved in here, so its columns are not
        // measured twice. `first` must not be read after this turn.
        auto row = index == start ? std::move(first) : plainTableRow(line, graphemes);
        if (!row || row->isSpaceAligned != spaced || row->cells.size() != columns) break;
        if (spaced && !spaceRowFits(*row, columnStarts, lastColumnEnd)) {
            // Once a header and at least one data row are in, a misfit row just ends the table.
            // Before that it shows that the layout is not a table at all.
            if (rows.size() >= 2 && headerSeparator) break;
            return std::nullopt;
        }
        rows.push_back(std::move(row->cells));
        last = index;
    }
    if (rows.size() < 2) return std::nullopt;
    if (spaced && !headerSeparator) return std::nullopt;
    std::optional<std::vector<std::string>> header;
    if (headerSeparator) {
        header = std::move(rows.front());
        rows.erase(rows.begin());
    }
    // A table of decoration only speaks nothing; its lines are handed back
    // whole (with an empty text) so no later line starts the same walk again.
    return TableBlock{spokenRows(rows, header), last};
}

// Turns a raw cell into speakable text, or into an empty string when there is nothing to say. The
// order matters: markers are stripped before entities are decoded, so a star written as an entity
// is not taken for emphasis, and white space is collapsed after the tags, since a block tag leaves
// a space.
std::string cleanCell(std::string_view raw) {
    std::string cell = replacingOrgLinks(raw);
    std::string unescaped;
    unescaped.reserve(cell.size());
    for (std::size_t i = 0; i < cell.size(); ++i) {
        // Only an escaped bar loses its backslash; other backslashes are kept.
        if (cell[i] == '\\' && i + 1 < cell.size() && cell[i + 1] == '|') {
            unescaped.push_back('|');
            ++i;
        } else {
            unescaped.push_back(cell[i]);
        }
    }
    cell = std::move(unescaped);
    for (std::string_view marker : kCellMarkers) cell = strippingWrapped(cell, marker);
    cell = strippingHTMLTags(cell);
    std::string collapsed;
    collapsed.reserve(cell.size());
    bool pendingSpace = false;
    for (std::size_t offset = 0; offset < cell.size();) {
        const UTF8Step step = decodeUTF8At(cell, offset);
        if (isWhiteSpace(step.scalar)) {
            // The space is written only when more text follows, so blanks at either end vanish and
            // a run inside shrinks to one.
            pendingSpace = !collapsed.empty();
        } else {
            if (pendingSpace) collapsed.push_back(' ');
            pendingSpace = false;
            collapsed.append(cell, offset, step.length);
        }
        offset += step.length;
    }
    // The row builder adds its own punctuation, so a header "Total:" must lose its colon or the
    // row would say "Total:: 5".
    while (!collapsed.empty() && std::string_view(".!?;:, ").find(collapsed.back()) != std::string_view::npos) {
        collapsed.pop_back();
    }
    // Decoration holds no letter or digit; most cells do, and skip the test.
    bool letterOrDigit = false;
    for (std::size_t offset = 0; offset < collapsed.size() && !letterOrDigit;) {
        const UTF8Step step = decodeUTF8At(collapsed, offset);
        letterOrDigit = u_isalnum(static_cast<UChar32>(step.scalar)) != 0;
        offset += step.length;
    }
    if (!letterOrDigit && isDecorativeSpeechLine(collapsed)) collapsed.clear();
    return collapsed;
}

// One row spoken onto `out`: its cleaned cells, each after its header cell
// when there is one, joined and closed by a full stop; false (and nothing
// appended) when no cell speaks. No list of the spoken cells is made, so a
// row of many thousand cells costs their text only.
template <typename Cell>
bool appendSpokenRow(std::string& out, const std::vector<Cell>& row, const std::vector<std::string>& headerCells,
                     bool hasHeader) {
    // With the header cells "Item" and "Price", the row "Pen", "3" becomes "Item: Pen. Price: 3.";
    // without a header it becomes "Pen, 3.".
    bool any = false;
    for (std::size_t i = 0; i < row.size(); ++i) {
        const std::string cell = cleanCell(row[i]);
        if (cell.empty()) continue;
        if (any) out.append(hasHeader ? ". " : ", ");
        any = true;
        // A cell beyond the last header cell, or under an empty one, is spoken without a label.
        if (i < headerCells.size() && !headerCells[i].empty()) {
            out.append(headerCells[i]);
            out.append(": ");
        }
        out.append(cell);
    }
    if (any) out.push_back('.');
    return any;
}

template <typename Cell>
std::string spokenRows(const std::vector<std::vector<Cell>>& rows, const std::optional<std::vector<Cell>>& header) {
    std::vector<std::string> headerCells;
    if (header) {
        // Empty header cells are kept in the list, because a label is matched to its value by
        // position.
        for (const Cell& cell : *header) headerCells.push_back(cleanCell(cell));
    }
    std::string out;
    bool first = true;
    for (const auto& row : rows) {
        // Taken before the line break is added, so a row that speaks nothing gives the break back
        // too. `first` changes only once a row has spoken, so the result has no blank lines and no
        // leading break.
        const std::size_t mark = out.size();
        if (!first) out.push_back('\n');
        if (appendSpokenRow(out, row, headerCells, header.has_value())) {
            first = false;
        } else {
            out.resize(mark);
        }
    }
    return out;
}

} // namespace

// Serves callers that already hold their cells as strings; they get the same cleaning and wording
// as tables found in text.
std::string spokenTableRows(const std::vector<std::vector<std::string>>& rows,
                            const std::optional<std::vector<std::string>>& header) {
    return spokenRows(rows, header);
}

// With `includePipe` false, pipe tables are copied as written while tab and space-aligned tables
// are still rewritten.
std::string spokenTableText(std::string_view text, bool includePipe) {
    const LineIndex lines(text);
    Graphemes graphemes;
    std::string out;
    out.reserve(text.size());
    bool first = true;
    const auto emit = [&](std::string_view piece) {
        if (!first) out.push_back('\n');
        first = false;
        out.append(piece);
    };
    std::optional<Fence> fence;
    const auto copy = [&](std::size_t i) { emit(lines[i]); };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view content = tableContent(lines[i]);
        // Lines in a fence are copied up to and including the closer. If it does not come, the
        // rest of the text is copied unchanged.
        if (fence) {
            copy(i);
            if (closesFence(content, *fence)) fence.reset();
            continue;
        }
        if ((fence = fenceOpener(content))) {
            copy(i);
            continue;
        }
        if (startsWithNoCase(content, "#+BEGIN_SRC") || startsWithNoCase(content, "#+BEGIN_EXAMPLE") ||
            startsWithNoCase(content, "#+BEGIN_COMMENT")) {
            copy(i);
            while (++i < lines.size()) {
                copy(i);
                const std::string_view inner = tableContent(lines[i]);
                // Any of the three end markers closes the block, whichever kind opened it. The
                // walk stops on that line, already copied, and the outer loop moves on.
                if (startsWithNoCase(inner, "#+END_SRC") || startsWithNoCase(inner, "#+END_EXAMPLE") ||
                    startsWithNoCase(inner, "#+END_COMMENT")) {
                    break;
                }
            }
            continue;
        }
        if (startsWithNoCase(content, "<PRE") &&
            (content.size() == 4 || content[4] == '>' || content[4] == '/' || isWhiteSpace(decodeUTF8At(content, 4).scalar))) {
            copy(i);
            // When the closing tag stands on the same line, only that line is copied.
            if (asciiLower(content).find("</pre>") == std::string::npos) {
                while (++i < lines.size()) {
                    copy(i);
                    if (asciiLower(tableContent(lines[i])).find("</pre>") != std::string::npos) break;
                }
            }
            continue;
        }
        if (includePipe) {
            if (auto block = pipeTableBlock(lines, i)) {
                emit(block->spokenText);
                i = block->endIndex;
                continue;
            }
        }
        if (auto block = plainTableBlock(lines, i, graphemes)) {
            if (block->spokenText.empty()) {
                for (std::size_t j = i; j <= block->endIndex; ++j) copy(j);
            } else {
                emit(block->spokenText);
            }
            i = block->endIndex;
            continue;
        }
        if (!includePipe) {
            copy(i);
            continue;
        }
        // Reached when the lines were refused as a table, for instance a lone row. Rows of the run
        // that have an edge bar and two or more cells are spoken one by one without a header.
        const auto runEnd = pipeRunEnd(lines, i);
        if (!runEnd) {
            copy(i);
            continue;
        }
        for (std::size_t j = i; j <= *runEnd; ++j) {
            const auto row = isIndentedCodeLine(lines[j]) ? std::nullopt : pipeTableRow(tableContent(lines[j]));
            if (row && row->hasEdgePipe && row->cells.size() > 1) {
                std::string spoken;
                // A row with nothing to speak falls through to the copy below, so its line is not
                // lost.
                if (appendSpokenRow(spoken, row->cells, {}, false)) {
                    emit(spoken);
                    continue;
                }
            }
            copy(j);
        }
        i = *runEnd;
    }
    return out;
}

} // namespace voxlet::TextNormalizer
