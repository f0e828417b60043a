/*
 * Turns the list, item and table nodes of a parsed tree back into Org text, appended to the pass's
 * output buffer. An item writes its marker line, then sends each child to the renderer for its
 * type with an indentation that lines up under the text after the bullet, so lists nest by
 * recursion. Tables need two passes, because no row can be padded until the widest cell of each
 * column is known. A node that can't be rendered ends in an exception, by which time earlier text
 * may already be in the buffer.
 */
#include "OrgCore/Renderer/detail/OrgRenderPass.hpp"

#include "OrgCore/Renderer/OrgRenderer.hpp"
#include "OrgCore/Renderer/detail/OrgGraphemes.hpp"
#include "OrgCore/Tree/OrgError.hpp"

#include <charconv>
#include <limits>
#include <vector>

namespace voxlet::org {

namespace {

using R = OrgRenderer;

[[noreturn]] void fail(std::string message) { throw OrgError::malformedTree(std::move(message)); }

// These four types share renderLiteralBlock in renderItem. A type that is neither here nor in
// another branch there is rejected.
bool isLiteralBlock(std::string_view type) {
    return type == "src-block" || type == "example-block" || type == "export-block" || type == "comment-block";
}

bool hasMember(const OrgJSON& node, std::string_view context, std::string_view key) {
    return R::fields(node, context).contains(key);
}

// Compares b with the room left above a before adding, because an unsigned sum would wrap round
// silently. With a one below the maximum and b = 2, the room is 1, so it throws.
std::size_t checkedSum(std::size_t a, std::size_t b) {
    if (b > std::numeric_limits<std::size_t>::max() - a) {
        throw OrgError::malformedTree("document: rendered text exceeds 256 MiB");
    }
    return a + b;
}

} // namespace

// MARK: Lists

void OrgRenderPass::renderList(const OrgJSON& node, const OrgLinePrefix& itemIndent) {
    for (const OrgJSON& item : R::array(node, "list", "children")) {
        renderItem(item, itemIndent);
        repeat('\n', R::count(item, "item", "postBlank"));
    }
}

void OrgRenderPass::renderItem(const OrgJSON& node, const OrgLinePrefix& indent) {
    constexpr std::string_view context = "item";
    const Level level(*this, context);
    const std::size_t start = size();
    appendPrefix(indent);
    const std::string& bullet = R::string(node, context, "bullet");
    append(bullet);
    if (const auto counter = R::intOrNull(node, context, "counter")) {
        // A 64-bit integer needs at most 20 characters with its sign, so the conversion can't run
        // out of room and its error code is ignored. A counter of 5 comes out as "[@5] ".
        char digits[24];
        const auto [end, error] = std::to_chars(digits, digits + sizeof digits, *counter);
        (void)error;
        append("[@");
        append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
        append("] ");
    }
    if (const std::string* checkbox = R::stringOrNull(node, context, "checkbox")) {
        if (*checkbox == "on") {
            append("[X] ");
        } else if (*checkbox == "off") {
            append("[ ] ");
        } else if (*checkbox == "trans") {
            append("[-] ");
        } else {
            fail("item: unknown checkbox state '" + *checkbox + "'");
        }
    }
    const auto& members = R::fields(node, context);
    // A missing tag and a null one both mean an item without a tag; another non-array value is an
    // error.
    if (const auto tag = members.find("tag"); tag != members.end() && !tag->second.isNull()) {
        const OrgJSON::Array* objects = tag->second.arrayValue();
        if (objects == nullptr) fail("item: 'tag' is neither array nor null");
        renderObjects(*objects);
        append(" :: ");
    }
    const std::int64_t preBlank = R::count(node, context, "preBlank");
    const OrgJSON::Array& children = R::array(node, context, "children");
    // The marker parts end in a blank meant to separate them from text on the same line. When a
    // line break or nothing at all follows, that blank would be left trailing, so "- [ ] " is cut
    // to "- [ ]". Stopping at start keeps the loop from eating text written before this item.
    if (preBlank > 0 || children.empty()) {
        std::size_t end = size();
        while (end > start && view()[end - 1] == ' ') --end;
        truncate(end);
    }
    repeat('\n', preBlank);

    // Children are indented by the bullet alone; counter, checkbox and tag don't count. With 2
    // spaces already and the bullet "- ", children get 4. The bullet string is measured, not the
    // buffer, so the trimming above has no effect here.
    const OrgLinePrefix childIndent{indent.base, checkedSum(indent.spaces, graphemeCount(bullet))};
    for (std::size_t position = 0; position < children.size(); ++position) {
        const OrgJSON& child = children[position];
        const std::string& type = R::nodeType(child);
        if (type == "paragraph") {
            // A paragraph is passed on without childIndent, and its trailing blank lines aren't
            // written here, unlike in the branches below.
            renderElement(child);
        } else if (type == "list") {
            // Tests for the key and not its value, so even a null "affiliated" member is refused.
            if (hasMember(child, type, "affiliated")) {
                fail("item: a nested list carrying affiliated keywords is not renderable yet");
            }
            const Level nested(*this, type);
            renderList(child, childIndent);
            repeat('\n', R::count(child, "list", "postBlank"));
        } else if (isLiteralBlock(type)) {
            if (hasMember(child, "literal block", "affiliated")) {
                fail("item: a block carrying affiliated keywords inside an item is not renderable yet");
            }
            const Level nested(*this, type);
            renderLiteralBlock(child, type, childIndent);
            repeat('\n', R::count(child, "literal block", "postBlank"));
        } else if (type == "quote-block" || type == "center-block") {
            if (hasMember(child, type, "affiliated")) {
                fail("item: a greater block carrying affiliated keywords inside an item is not renderable yet");
            }
            const Level nested(*this, type);
            renderGreaterBlock(child, type == "quote-block" ? "quote" : "center", childIndent);
            repeat('\n', R::count(child, type, "postBlank"));
        } else if (type == "verse-block") {
            if (hasMember(child, type, "affiliated")) {
                fail("item: a greater block carrying affiliated keywords inside an item is not renderable yet");
            }
            const Level nested(*this, type);
            // The prefix goes before the two marker lines only. No line break is added after the
            // objects, so the verse content has to bring its own for the end marker to start a
            // line.
            appendPrefix(childIndent);
            append("#+begin_verse\n");
            renderObjects(R::array(child, "verse-block", "children"));
            appendPrefix(childIndent);
            append("#+end_verse\n");
            repeat('\n', R::count(child, "verse-block", "postBlank"));
        } else {
            fail("item: child type '" + type + "' at position " + std::to_string(position) +
                 " is not renderable inside an item yet");
        }
    }
}

// MARK: Tables

void OrgRenderPass::renderTable(const OrgJSON& node) {
    constexpr std::string_view context = "table";
    const auto& members = R::fields(node, context);
    // A table that carries its text as a string is copied unchanged and its rows are never read. A
    // "value" of another type is passed over and the rows are used.
    if (const auto value = members.find("value"); value != members.end() && value->second.stringValue()) {
        append(*value->second.stringValue());
        renderTblfm(node, context);
        return;
    }
    const OrgJSON::Array& rows = R::array(node, context, "children");

    // First pass: every cell's text, held aside (and counted towards the
    // output limit) until the widths are known.
    struct Row {
        bool standard = false;
        const std::string* kind = nullptr;
        // Cells of all rows lie in one flat vector, and a row is a slice of it. After a first row
        // of 3 cells, a second row of 2 has firstCell 3 and cellCount 2.
        std::size_t firstCell = 0;
        std::size_t cellCount = 0;
    };
    std::vector<Row> shapes;
    shapes.reserve(rows.size());
    std::vector<std::string> cells;
    std::vector<std::size_t> cellWidths;
    std::vector<std::size_t> widths;
    std::size_t heldBytes = 0;
    // Gives back the bytes still held if an exception leaves the function midway. It refers to
    // heldBytes and so sees the current figure, which is 0 once all rows are written.
    struct Release {
        OrgRenderPass& pass;
        std::size_t& bytes;
        ~Release() { pass.releaseAside(bytes); }
    } release{*this, heldBytes};
    for (const OrgJSON& row : rows) {
        (void)R::fields(row, "table-row");
        Row shape;
        shape.kind = &R::string(row, "table-row", "kind");
        shape.standard = *shape.kind == "standard";
        shape.firstCell = cells.size();
        if (shape.standard) {
            const OrgJSON::Array& rowCells = R::array(row, "table-row", "children");
            for (std::size_t column = 0; column < rowCells.size(); ++column) {
                const OrgJSON& cell = rowCells[column];
                // The cell is rendered at the end of the output and then cut out again, so the
                // ordinary object renderers can be used unchanged.
                const std::size_t start = size();
                renderObjects(R::array(cell, "table-cell", "children"));
                repeat(' ', R::count(cell, "table-cell", "postBlank"));
                std::string text = cut(start);
                holdAside(text.size());
                heldBytes += text.size();
                const std::size_t width = graphemeCount(text);
                // Columns are visited from the left, so widths lacks at most the current one.
                // Short rows leave the later columns alone.
                if (column == widths.size()) widths.push_back(0);
                if (width > widths[column]) widths[column] = width;
                cells.push_back(std::move(text));
                cellWidths.push_back(width);
            }
            shape.cellCount = rowCells.size();
        }
        shapes.push_back(shape);
    }

    // Second pass: one line per row.
    for (const Row& shape : shapes) {
        if (shape.standard) {
            append("| ");
            for (std::size_t column = 0; column < shape.cellCount; ++column) {
                std::string& cell = cells[shape.firstCell + column];
                if (column > 0) append(" | ");
                const std::size_t width = cellWidths[shape.firstCell + column];
                // The held bytes are given up before the append counts them again as output.
                // heldBytes drops before the append too, so a throw there can't release them
                // twice.
                releaseAside(cell.size());
                heldBytes -= cell.size();
                append(cell);
                // The column width is the maximum over its cells, so this can't go below zero. A
                // cell of width 3 in a column of 5 gets 2 blanks.
                repeat(' ', static_cast<std::int64_t>(widths[column] - width));
                // Swapping with an empty string frees the cell's memory now; clear() could keep
                // the allocation.
                std::string().swap(cell);
            }
            append(" |\n");
        } else if (*shape.kind == "rule") {
            if (widths.empty()) fail("table: a rule row in a table with no standard row has no width to compute");
            append('|');
            for (std::size_t column = 0; column < widths.size(); ++column) {
                if (column > 0) append('+');
                // The extra 2 covers the blanks on either side of a cell. Widths 3 and 1 give
                // "|-----+---|".
                const std::size_t dashes = checkedSum(widths[column], 2);
                if (dashes > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())) {
                    throw OrgError::malformedTree("document: rendered text exceeds 256 MiB");
                }
                repeat('-', static_cast<std::int64_t>(dashes));
            }
            append("|\n");
        } else {
            fail("table-row: unknown kind '" + *shape.kind + "'");
        }
    }
    renderTblfm(node, context);
}

void OrgRenderPass::renderTblfm(const OrgJSON& node, std::string_view context) {
    const auto& members = R::fields(node, context);
    const auto formulas = members.find("tblfm");
    if (formulas == members.end() || formulas->second.isNull()) return;
    const OrgJSON::Array& lines = R::array(node, context, "tblfm");
    // Every entry is checked before the first is written, which also lets the loop below
    // dereference without a test.
    for (const OrgJSON& line : lines) {
        if (line.stringValue() == nullptr) fail(std::string(context) + ": non-string tblfm entry");
    }
    // Formulas come out in the reverse of their stored order: entries a, b are written as b, then
    // a.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        append("#+TBLFM: ");
        append(*it->stringValue());
        append('\n');
    }
}

} // namespace voxlet::org
