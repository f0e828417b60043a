/*
 * Turns the element nodes of a JSON tree back into Org text, appended to the output of one render
 * pass. renderElement handles one node: it opens a nesting level, writes the affiliated keyword
 * lines, lets renderElementText choose a writer by the type string and ends with the blank lines
 * counted in postBlank. Containers call renderElements for their children, so the walk is
 * recursive and the Level bounds it. A malformed member ends the rendering with an OrgError.
 * Literal block values and clock durations are first reshaped by two string functions that need no
 * pass.
 */
#include "OrgCore/Renderer/detail/OrgRenderPass.hpp"

#include "OrgCore/Parser/detail/OrgParser.hpp"
#include "OrgCore/Renderer/OrgRenderer.hpp"
#include "OrgCore/Tree/OrgError.hpp"

#include "Base/UTF8.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <unordered_map>

namespace voxlet::org {

namespace {

using R = OrgRenderer;

// A new kind needs an entry in the table of elementKind and a case in renderElementText, whose
// switch has no default. Four block types share literalBlock, and renderLiteralBlock tells them
// apart again by the type string.
enum class ElementKind {
    section, headline, paragraph, keyword, babelCall, diarySexp, comment, fixedWidth, horizontalRule, planning,
    propertyDrawer, nodeProperty, drawer, quoteBlock, centerBlock, specialBlock, verseBlock, literalBlock,
    latexEnvironment, clock, dynamicBlock, table, list, footnoteDefinition,
};

// The kinds are distinct names, so one lookup finds the same kind as testing
// them one by one in the documented order.
const ElementKind* elementKind(std::string_view type) {
    // The keys are views of string literals, which live as long as the program, and the map does
    // not change after its first use, so the returned pointers stay valid between calls.
    static const std::unordered_map<std::string_view, ElementKind> kinds{
        {"section", ElementKind::section},
        {"headline", ElementKind::headline},
        {"paragraph", ElementKind::paragraph},
        {"keyword", ElementKind::keyword},
        {"babel-call", ElementKind::babelCall},
        {"diary-sexp", ElementKind::diarySexp},
        {"comment", ElementKind::comment},
        {"fixed-width", ElementKind::fixedWidth},
        {"horizontal-rule", ElementKind::horizontalRule},
        {"planning", ElementKind::planning},
        {"property-drawer", ElementKind::propertyDrawer},
        {"node-property", ElementKind::nodeProperty},
        {"drawer", ElementKind::drawer},
        {"quote-block", ElementKind::quoteBlock},
        {"center-block", ElementKind::centerBlock},
        {"special-block", ElementKind::specialBlock},
        {"verse-block", ElementKind::verseBlock},
        {"src-block", ElementKind::literalBlock},
        {"example-block", ElementKind::literalBlock},
        {"export-block", ElementKind::literalBlock},
        {"comment-block", ElementKind::literalBlock},
        {"latex-environment", ElementKind::latexEnvironment},
        {"clock", ElementKind::clock},
        {"dynamic-block", ElementKind::dynamicBlock},
        {"table", ElementKind::table},
        {"list", ElementKind::list},
        {"footnote-definition", ElementKind::footnoteDefinition},
    };
    const auto it = kinds.find(type);
    return it == kinds.end() ? nullptr : &it->second;
}

// Because it is marked as not returning, callers may use a pointer right after the test that calls
// fail on null, without an else branch.
[[noreturn]] void fail(std::string message) { throw OrgError::malformedTree(std::move(message)); }

// Joins the parts of a fault message: context "paragraph", before "affiliated '", key "caption"
// and after "' hash is neither string nor null" give "paragraph: affiliated 'caption' hash is
// neither string nor null".
std::string quoted(std::string_view context, std::string_view before, std::string_view key, std::string_view after) {
    std::string message(context);
    message.append(": ").append(before).append(key).append(after);
    return message;
}

// Splits at every line feed, keeping empty pieces, and calls line(piece, last).
template <class Line>
void forEachLine(std::string_view text, Line&& line) {
    // The text "a\n\nb" gives "a", "" and "b", the last one flagged. A text that ends in a line
    // feed gives an empty last piece, and an empty text still gives one call, with "" and true.
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            line(text.substr(start), true);
            return;
        }
        line(text.substr(start, end - start), false);
        start = end + 1;
    }
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The elements whose text takes more than a line or two to write, each as
// renderElementText gives it: the members are read in the order written, so
// a fault is reported at the first bad member of the text.

void writeKeyword(OrgRenderPass& pass, const OrgJSON& node, const std::string& type) {
    // Both members are fetched before anything is appended, so a bad value leaves no half-written
    // line. An empty value still leaves the space after the colon, unlike in writeBabelCall.
    const std::string& key = R::string(node, type, "key");
    const std::string& value = R::string(node, type, "value");
    pass.append("#+");
    pass.append(key);
    pass.append(": ");
    pass.append(value);
    pass.append('\n');
}

void writeBabelCall(OrgRenderPass& pass, const OrgJSON& node, const std::string& type) {
    const std::string& value = R::string(node, type, "value");
    pass.append(value.empty() ? "#+CALL:" : "#+CALL: ");
    pass.append(value);
    pass.append('\n');
}

void writeComment(OrgRenderPass& pass, const OrgJSON& node, const std::string& type) {
    // The value "a\n\nb" becomes "# a", "#" and "# b". The line feed after the last line comes
    // from the append below the loop, so an empty value still gives one line with a bare "#".
    forEachLine(R::string(node, type, "value"), [&](std::string_view line, bool last) {
        pass.append(line.empty() ? "#" : "# ");
        pass.append(line);
        if (!last) pass.append('\n');
    });
    pass.append('\n');
}

void writeFixedWidth(OrgRenderPass& pass, const OrgJSON& node, const std::string& type) {
    forEachLine(R::string(node, type, "value"), [&](std::string_view line, bool last) {
        pass.append(line.empty() ? ":" : ": ");
        pass.append(line);
        if (!last) pass.append('\n');
    });
}

void writeNodeProperty(OrgRenderPass& pass, const OrgJSON& node, const std::string& type) {
    const std::string& key = R::string(node, type, "key");
    const std::string& value = R::string(node, type, "value");
    pass.append(':');
    pass.append(key);
    pass.append(": ");
    pass.append(value);
    pass.append('\n');
}

void writeDrawer(OrgRenderPass& pass, const OrgJSON& node, const std::string& type) {
    const std::string& name = R::string(node, type, "name");
    pass.append(':');
    pass.append(name);
    pass.append(":\n");
    pass.renderElements(R::array(node, type, "children"));
    pass.append(":END:\n");
}

void writeSpecialBlock(OrgRenderPass& pass, const OrgJSON& node, const std::string& type) {
    const std::string& blockType = R::string(node, type, "blockType");
    // Null and empty differ here: null parameters end the line right after the block type, while
    // an empty string still adds a space.
    const std::string* parameters = R::stringOrNull(node, type, "parameters");
    pass.append("#+begin_");
    pass.append(blockType);
    if (parameters != nullptr) {
        pass.append(' ');
        pass.append(*parameters);
    }
    pass.append('\n');
    pass.renderElements(R::array(node, type, "children"));
    pass.append("#+end_");
    pass.append(blockType);
    pass.append('\n');
}

void writeDynamicBlock(OrgRenderPass& pass, const OrgJSON& node, const std::string& type) {
    const std::string& name = R::string(node, type, "blockName");
    // Follows the same rule as the parameters of a special block: null adds nothing, an empty
    // string adds a space. The closing line does not repeat the name.
    const std::string* arguments = R::stringOrNull(node, type, "arguments");
    pass.append("#+BEGIN: ");
    pass.append(name);
    if (arguments != nullptr) {
        pass.append(' ');
        pass.append(*arguments);
    }
    pass.append('\n');
    pass.renderElements(R::array(node, type, "children"));
    pass.append("#+END:\n");
}

void writeFootnoteDefinition(OrgRenderPass& pass, const OrgJSON& node, const std::string& type) {
    const std::int64_t preBlank = R::count(node, type, "preBlank");
    const std::string& label = R::string(node, type, "label");
    pass.append("[fn:");
    pass.append(label);
    pass.append(']');
    // The contents start on the label's line only when preBlank is 0, as in "[fn:1] text". A
    // preBlank of 2 writes two line feeds instead of the space, which leaves one empty line
    // between the label and the contents.
    if (preBlank != 0) {
        pass.repeat('\n', preBlank);
    } else {
        pass.append(' ');
    }
    pass.renderElements(R::array(node, type, "children"));
}

} // namespace

// MARK: Elements

void OrgRenderPass::renderElements(const OrgJSON::Array& nodes) {
    // No test is made that a child's type suits its parent: a property drawer, for example,
    // renders whatever elements its children array holds. An empty array writes nothing.
    for (const OrgJSON& node : nodes) renderElement(node);
}

void OrgRenderPass::renderElement(const OrgJSON& node) {
    const std::string& type = R::nodeType(node);
    // The level stays open until this function returns, so elements rendered inside this one count
    // on top of it. It is opened before the affiliated lines, whose objects are therefore rendered
    // within it too.
    const Level level(*this, type);
    // The affiliated lines come first in the text, but a fault inside the
    // element itself is reported before one of its affiliated keywords: the
    // lines are written ahead and, when they fail, the element is rendered
    // anyway so that its own fault wins.
    const std::size_t start = size();
    std::exception_ptr affiliatedFault;
    try {
        renderAffiliated(node, type);
    } catch (const OrgError&) {
        // Only an OrgError is put off. Any other exception, such as a failed allocation, leaves at
        // once.
        affiliatedFault = std::current_exception();
        // Drops whatever the failed lines had already appended, so that the element is rendered
        // from the same starting size and the partial lines do not use up its share of the output
        // limit.
        truncate(start);
    }
    renderElementText(node, type);
    // Reaching this line means the element itself had no fault. Without the rethrow the document
    // would be finished with its affiliated lines silently missing. postBlank is read only
    // afterwards, so a fault in it is reported last.
    if (affiliatedFault) std::rethrow_exception(affiliatedFault);
    repeat('\n', R::count(node, type, "postBlank"));
}

void OrgRenderPass::renderElementText(const OrgJSON& node, const std::string& type) {
    const ElementKind* kind = elementKind(type);
    // An unknown type also wins over a fault in the affiliated lines, because renderElement holds
    // that one back until this function has returned.
    if (kind == nullptr) fail("renderElement: unsupported element type '" + type + "'");
    switch (*kind) {
    case ElementKind::section:
        renderElements(R::array(node, type, "children"));
        return;
    case ElementKind::headline:
        renderHeadline(node);
        return;
    case ElementKind::paragraph:
        // No line feed is added after the objects: their text must bring the one that ends the
        // paragraph, or the next element would continue its last line. The verse block below
        // relies on the same thing before its closing line.
        renderObjects(R::array(node, type, "children"));
        return;
    case ElementKind::keyword:
        writeKeyword(*this, node, type);
        return;
    case ElementKind::babelCall:
        writeBabelCall(*this, node, type);
        return;
    case ElementKind::diarySexp:
        append(R::string(node, type, "value"));
        append('\n');
        return;
    case ElementKind::comment:
        writeComment(*this, node, type);
        return;
    case ElementKind::fixedWidth:
        writeFixedWidth(*this, node, type);
        return;
    case ElementKind::horizontalRule:
        append("-----\n");
        return;
    case ElementKind::planning:
        renderPlanning(node);
        return;
    case ElementKind::propertyDrawer:
        append(":PROPERTIES:\n");
        renderElements(R::array(node, type, "children"));
        append(":END:\n");
        return;
    case ElementKind::nodeProperty:
        writeNodeProperty(*this, node, type);
        return;
    case ElementKind::drawer:
        writeDrawer(*this, node, type);
        return;
    case ElementKind::quoteBlock:
        renderGreaterBlock(node, "quote", OrgLinePrefix{});
        return;
    case ElementKind::centerBlock:
        renderGreaterBlock(node, "center", OrgLinePrefix{});
        return;
    case ElementKind::specialBlock:
        writeSpecialBlock(*this, node, type);
        return;
    case ElementKind::verseBlock:
        append("#+begin_verse\n");
        renderObjects(R::array(node, type, "children"));
        append("#+end_verse\n");
        return;
    case ElementKind::literalBlock:
        renderLiteralBlock(node, type, OrgLinePrefix{});
        return;
    case ElementKind::latexEnvironment:
        // The value is written as it stands, neither escaped nor ended with a line feed, so it has
        // to carry its own last one.
        append(R::string(node, type, "value"));
        return;
    case ElementKind::clock:
        renderClock(node);
        return;
    case ElementKind::dynamicBlock:
        writeDynamicBlock(*this, node, type);
        return;
    case ElementKind::table:
        renderTable(node);
        return;
    case ElementKind::list:
        renderList(node, OrgLinePrefix{});
        return;
    case ElementKind::footnoteDefinition:
        writeFootnoteDefinition(*this, node, type);
        return;
    }
}

// MARK: Headlines and blocks

void OrgRenderPass::renderHeadline(const OrgJSON& node) {
    constexpr std::string_view context = "headline";
    repeat('*', R::count(node, context, "trueLevel"));
    append(' ');
    if (const std::string* todo = R::stringOrNull(node, context, "todo")) {
        append(*todo);
        append(' ');
    }
    if (const std::string* priority = R::stringOrNull(node, context, "priority")) {
        append("[#");
        append(*priority);
        append("] ");
    }
    if (R::bool_(node, context, "commented")) append("COMMENT ");
    renderObjects(R::array(node, context, "title"));
    const OrgJSON::Array& tags = R::array(node, context, "tags");
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const std::string* tag = tags[i].stringValue();
        if (tag == nullptr) fail("headline: non-string tag");
        // The first tag brings the space that parts it from the title, and each later one only a
        // colon. Tags "a" and "b" give " :a:b", and the colon after the loop closes the group.
        // With no tags neither is written.
        append(i == 0 ? " :" : ":");
        append(*tag);
    }
    if (!tags.empty()) append(':');
    append('\n');
    repeat('\n', R::count(node, context, "preBlank"));
    renderElements(R::array(node, context, "children"));
}

void OrgRenderPass::renderGreaterBlock(const OrgJSON& node, std::string_view kind, const OrgLinePrefix& prefix) {
    // The prefix goes before the opening and closing lines only; the children are written as
    // renderElements gives them.
    appendPrefix(prefix);
    append("#+begin_");
    append(kind);
    append('\n');
    // The kind "quote" gives the context "quote-block", the same name that elementKind knows the
    // node by.
    std::string context(kind);
    context.append("-block");
    renderElements(R::array(node, context, "children"));
    appendPrefix(prefix);
    append("#+end_");
    append(kind);
    append('\n');
}

void OrgRenderPass::renderLiteralBlock(const OrgJSON& node, std::string_view type, const OrgLinePrefix& prefix) {
    // One row per literal block type. The headers are member names in the order they are written
    // after the opening, padded with empty names up to three. An empty blockType marks a value
    // that is written without escaping.
    struct Shape {
        std::string_view type;
        std::string_view opening;
        std::string_view closing;
        std::string_view blockType;
        std::array<std::string_view, 3> headers;
    };
    static constexpr std::array<Shape, 4> shapes{{
        {"src-block", "#+begin_src", "#+end_src", "src", {"language", "switches", "params"}},
        {"example-block", "#+begin_example", "#+end_example", "example", {"switches", "", ""}},
        {"export-block", "#+begin_export", "#+end_export", "export", {"backend", "", ""}},
        {"comment-block", "#+begin_comment", "#+end_comment", "", {"", "", ""}},
    }};
    const Shape* shape = nullptr;
    for (const Shape& candidate : shapes) {
        if (candidate.type == type) shape = &candidate;
    }
    if (shape == nullptr) fail("renderLiteralBlock: '" + std::string(type) + "' is not a literal block");
    appendPrefix(prefix);
    append(shape->opening);
    // Absent headers leave no double space, since each value present brings its own. A language
    // "python", null switches and params ":results output" give "#+begin_src python :results
    // output".
    for (const std::string_view key : shape->headers) {
        if (key.empty()) continue;
        const std::string* value = R::stringOrNull(node, type, key);
        if (value == nullptr) continue;
        append(' ');
        if (key == "backend") {
            std::string lowered = *value;
            // The cast to unsigned char is needed because std::tolower is undefined for negative
            // values, which bytes above 127 become where char is signed. A backend "HTML" is
            // written as "html".
            for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            append(lowered);
        } else {
            append(*value);
        }
    }
    append('\n');
    // The closing line follows the value directly. Escaping adds commas but no line feed, so a
    // value that is not empty must end with its own, or the closing would land on its last line.
    const std::string& value = R::string(node, type, "value");
    if (shape->blockType.empty()) {
        append(value);
    } else {
        append(OrgRenderer::escapedBlockValue(value, shape->blockType));
    }
    appendPrefix(prefix);
    append(shape->closing);
    append('\n');
}

std::string OrgRenderer::escapedBlockValue(std::string_view value, std::string_view blockType) {
    // The parser's end-line test takes UTF-32, so the block type is decoded once here rather than
    // for each line.
    const std::u32string endType = decodeUTF8(blockType);
    std::string out;
    out.reserve(value.size());
    // Only commas are added, at most one per line, and each line feed is put back except after the
    // last piece. The result therefore has as many lines as the value, and an empty value stays
    // empty.
    forEachLine(value, [&](std::string_view line, bool last) {
        std::size_t first = 0;
        while (first < line.size() && isBlank(line[first])) ++first;
        bool escape = false;
        // Only a comma, "#" or "*" can open a line that needs a comma, so the
        // parser's line tests run on those lines alone.
        const char lead = first < line.size() ? line[first] : '\0';
        // Org takes one comma off such a line when it reads the block, so a line that already has
        // commas before "*" or "#+" needs one more to come back unchanged: ",* a" becomes ",,* a".
        // A line like ",x" stays as it is.
        if (lead == ',') {
            std::size_t j = first;
            while (j < line.size() && line[j] == ',') ++j;
            escape = j < line.size() && (line[j] == '*' || line.substr(j, 2) == "#+");
        }
        // Headline stars count only in the first column, so an indented "*" is left alone, while a
        // "#" is tested behind any indentation. A "#" line gets a comma only when it would end
        // this type of block.
        if (!escape && (lead == '#' || (lead == '*' && first == 0))) {
            // ASCII text is read in place from the bytes of the line, and the slice points into
            // this object. It must therefore be declared before the parsed line and outlive it.
            const ScalarText scalars(line);
            const OrgParser::Line parsed{ScalarSlice(&scalars), false};
            escape = (lead == '#' && OrgParser::isBlockEndLine(parsed, endType)) ||
                     (lead == '*' && OrgParser::headlineLevel(parsed).has_value());
        }
        // The comma goes between the indentation and the first visible character: when "
        // #+end_src" is taken for an end line, it becomes "  ,#+end_src".
        out.append(line.substr(0, first));
        if (escape) out.push_back(',');
        out.append(line.substr(first));
        if (!last) out.push_back('\n');
    });
    return out;
}

// MARK: Affiliated keywords

void OrgRenderPass::renderAffiliated(const OrgJSON& node, std::string_view context) {
    const auto& members = R::fields(node, context);
    const auto member = members.find("affiliated");
    // A node without the member simply has no keyword lines, whereas a member of the wrong type is
    // a fault.
    if (member == members.end()) return;
    const OrgJSON::Array* entries = member->second.arrayValue();
    if (entries == nullptr) fail(std::string(context) + ": 'affiliated' is not an array");
    for (const OrgJSON& entry : *entries) {
        const OrgJSON* keyMember = entry.find("key");
        const std::string* key = keyMember != nullptr ? keyMember->stringValue() : nullptr;
        const OrgJSON* value = entry.find("value");
        if (key == nullptr || value == nullptr) {
            fail(std::string(context) + ": affiliated entry is not a {key, value} object");
        }
        // The value's shape chooses the form: a string gives one line, an array gives one line per
        // element, and an object without "long" gives a line with an optional hash.
        if (const std::string* text = value->stringValue()) {
            append("#+");
            append(*key);
            append(": ");
            append(*text);
            append('\n');
        } else if (const OrgJSON::Array* elements = value->arrayValue()) {
            // Strings and long/short pairs may be mixed in one array, and the key is repeated on
            // each line. An empty array writes nothing.
            for (const OrgJSON& element : *elements) {
                if (const std::string* line = element.stringValue()) {
                    append("#+");
                    append(*key);
                    append(": ");
                    append(*line);
                    append('\n');
                    continue;
                }
                const OrgJSON* longForm = element.find("long");
                if (longForm == nullptr || longForm->arrayValue() == nullptr) {
                    fail(quoted(context, "affiliated '", *key, "' entry is neither string nor long/short pair"));
                }
                append("#+");
                append(*key);
                // A missing and a null short form both leave the brackets out, while an empty
                // array writes "[]". With both forms present, the line reads "#+key[short]: long".
                if (const OrgJSON* shortForm = element.find("short"); shortForm != nullptr && !shortForm->isNull()) {
                    const OrgJSON::Array* objects = shortForm->arrayValue();
                    if (objects == nullptr) {
                        fail(quoted(context, "affiliated '", *key, "' short is neither an object array nor null"));
                    }
                    append('[');
                    renderObjects(*objects);
                    append(']');
                }
                append(": ");
                renderObjects(*longForm->arrayValue());
                append('\n');
            }
        } else if (value->objectValue() != nullptr && value->find("long") == nullptr) {
            // This object form holds plain text rather than objects. Its text is checked before
            // the key is written, and a present hash gives "#+key[hash]: text".
            const OrgJSON* resultValue = value->find("value");
            const std::string* text = resultValue != nullptr ? resultValue->stringValue() : nullptr;
            if (text == nullptr) fail(quoted(context, "affiliated '", *key, "' object has no string 'value'"));
            append("#+");
            append(*key);
            if (const OrgJSON* hash = value->find("hash"); hash != nullptr && !hash->isNull()) {
                const std::string* hashText = hash->stringValue();
                if (hashText == nullptr) {
                    fail(quoted(context, "affiliated '", *key, "' hash is neither string nor null"));
                }
                append('[');
                append(*hashText);
                append(']');
            }
            append(": ");
            append(*text);
            append('\n');
        } else {
            // An object with a "long" member also ends here, since a pair is accepted only as an
            // element of an array.
            fail(quoted(context, "affiliated '", *key, "' is neither string nor array"));
        }
    }
}

// MARK: Planning and clock lines

void OrgRenderPass::renderPlanning(const OrgJSON& node) {
    // The order of this table is the order of the output, whatever the order of the node's
    // members.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> keywords{{
        {"scheduled", "SCHEDULED: "},
        {"deadline", "DEADLINE: "},
        {"closed", "CLOSED: "},
    }};
    const auto& members = R::fields(node, "planning");
    bool any = false;
    for (const auto& [key, label] : keywords) {
        const auto member = members.find(key);
        // Each of the three members must be there, with null for one that is not set. A missing
        // member is a fault and does not count as unset.
        if (member == members.end()) fail("planning: missing '" + std::string(key) + "'");
        if (member->second.isNull()) continue;
        // The space is written only once an earlier keyword has been, so a node with just deadline
        // and closed starts directly with "DEADLINE: ".
        if (any) append(' ');
        append(label);
        renderTimestamp(member->second);
        any = true;
    }
    if (!any) fail("planning: all three keywords null");
    append('\n');
}

void OrgRenderPass::renderClock(const OrgJSON& node) {
    const OrgJSON* value = node.find("value");
    if (value == nullptr) fail("clock: missing 'value'");
    append("CLOCK:");
    // A null value leaves the bare "CLOCK:", which may still be followed by a duration. A missing
    // member is refused above.
    if (!value->isNull()) {
        append(' ');
        renderTimestamp(*value);
    }
    if (const std::string* duration = R::stringOrNull(node, "clock", "duration")) {
        append(" => ");
        append(OrgRenderer::formattedClockDuration(*duration));
    }
    append('\n');
}

std::string OrgRenderer::formattedClockDuration(std::string_view duration) {
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const std::size_t colon = duration.find(':');
    // Accepts one or more digits, a colon and exactly two digits. The size test has to precede the
    // digit tests, because it guarantees that both characters after the colon exist.
    const bool shaped = colon != std::string_view::npos && colon >= 1 && duration.size() == colon + 3 &&
                        isDigit(duration[colon + 1]) && isDigit(duration[colon + 2]) &&
                        std::all_of(duration.begin(), duration.begin() + static_cast<std::ptrdiff_t>(colon), isDigit);
    // A one-digit hour is padded to two columns: "1:30" becomes " 1:30", so the clock line reads
    // "=>  1:30" and lines up with "=> 12:30". Longer hours and text of another shape, such as
    // "1:5", are returned unchanged and raise no fault.
    if (shaped && colon == 1) return " " + std::string(duration);
    return std::string(duration);
}

} // namespace voxlet::org
