/*
 * Writes the inline objects of a parsed tree, such as emphasis, links, citations and timestamps,
 * as Org markup. renderObjects passes each object to renderObject, which has renderObjectText
 * write the markup and then adds the blanks that follow it. renderObjectText looks the type name
 * up in a table and switches on the result; objects with children go back through renderObjects,
 * so nesting is plain recursion. It all lands in the pass's one output buffer, which the citation
 * writer relies on when it takes back the last separator.
 */
#include "OrgCore/Renderer/detail/OrgRenderPass.hpp"

#include "OrgCore/Renderer/OrgRenderer.hpp"
#include "OrgCore/Renderer/detail/OrgGraphemes.hpp"
#include "OrgCore/Tree/OrgError.hpp"

#include <charconv>
#include <unordered_map>

namespace voxlet::org {

namespace {

using R = OrgRenderer;

// A new kind needs an entry in the table below and a case in renderObjectText. That switch has no
// default, so a kind without a case would write nothing and raise no error.
enum class ObjectKind {
    text, bold, italic, underline, strikethrough, code, verbatim, entity, link, radioTarget, target, macro,
    exportSnippet, citation, citationReference, inlineSrcBlock, inlineBabelCall, timestamp, footnoteReference,
    statisticsCookie, latexFragment, subscript, superscript, lineBreak,
};

// Distinct names: one lookup finds what testing them in order would.
const ObjectKind* objectKind(std::string_view type) {
    // Built on the first call and never changed afterwards, so the pointers handed out stay valid.
    // The keys are views of string literals, which live as long as the program.
    static const std::unordered_map<std::string_view, ObjectKind> kinds{
        {"text", ObjectKind::text},
        {"bold", ObjectKind::bold},
        {"italic", ObjectKind::italic},
        {"underline", ObjectKind::underline},
        {"strikethrough", ObjectKind::strikethrough},
        {"code", ObjectKind::code},
        {"verbatim", ObjectKind::verbatim},
        {"entity", ObjectKind::entity},
        {"link", ObjectKind::link},
        {"radio-target", ObjectKind::radioTarget},
        {"target", ObjectKind::target},
        {"macro", ObjectKind::macro},
        {"export-snippet", ObjectKind::exportSnippet},
        {"citation", ObjectKind::citation},
        {"citation-reference", ObjectKind::citationReference},
        {"inline-src-block", ObjectKind::inlineSrcBlock},
        {"inline-babel-call", ObjectKind::inlineBabelCall},
        {"timestamp", ObjectKind::timestamp},
        {"footnote-reference", ObjectKind::footnoteReference},
        {"statistics-cookie", ObjectKind::statisticsCookie},
        {"latex-fragment", ObjectKind::latexFragment},
        {"subscript", ObjectKind::subscript},
        {"superscript", ObjectKind::superscript},
        {"line-break", ObjectKind::lineBreak},
    };
    const auto it = kinds.find(type);
    return it == kinds.end() ? nullptr : &it->second;
}

[[noreturn]] void fail(std::string message) { throw OrgError::malformedTree(std::move(message)); }

// The number in decimal, with "0" in front up to `width` characters.
void appendPadded(OrgRenderPass& pass, std::int64_t value, std::size_t width) {
    // The longest 64-bit value takes 20 characters with its sign, so the conversion always fits
    // and the error code can be dropped.
    char digits[24];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    (void)error;
    const auto length = static_cast<std::size_t>(end - digits);
    // The test also keeps the unsigned subtraction from wrapping. With width 2, 7 becomes "07" and
    // 12 stays as it is; width 0 never pads.
    if (length < width) pass.repeat('0', static_cast<std::int64_t>(width - length));
    pass.append(std::string_view(digits, length));
}

// The objects whose text takes more than a line or two to write, each as
// renderObjectText gives it, reading the members in the same order.

void writeEntity(OrgRenderPass& pass, const OrgJSON& node, const std::string& type) {
    // Both members are read before anything is appended. The name "alpha" gives \alpha, and with
    // brackets \alpha{}, where the braces keep the name apart from letters that follow.
    const std::string& name = R::string(node, type, "name");
    const bool brackets = R::bool_(node, type, "useBrackets");
    pass.append('\\');
    pass.append(name);
    if (brackets) pass.append("{}");
}

// The back end "latex" with the value "x" gives "@@latex:x@@".
void writeExportSnippet(OrgRenderPass& pass, const OrgJSON& node, const std::string& type) {
    const std::string& backEnd = R::string(node, type, "backEnd");
    const std::string& value = R::string(node, type, "value");
    pass.append("@@");
    pass.append(backEnd);
    pass.append(':');
    pass.append(value);
    pass.append("@@");
}

void writeCitation(OrgRenderPass& pass, const OrgJSON& node) {
    constexpr std::string_view context = "citation";
    pass.append("[cite");
    // The style is optional and brings its own slash: "t" starts the citation as "[cite/t:", no
    // style as "[cite:".
    if (const std::string* style = R::stringOrNull(node, context, "style")) {
        pass.append('/');
        pass.append(*style);
    }
    pass.append(':');
    // The prefix needs a ";" of its own, while the suffix below gets none because each reference
    // already ends in one.
    if (const OrgJSON::Array* prefix = R::secondaryOrNull(node, context, "prefix")) {
        pass.renderObjects(*prefix);
        pass.append(';');
    }
    // Marks where the references begin, so the cut below measures them alone and can't reach the
    // prefix or the opening. References "@a;@b;" without a suffix become "@a;@b"; with the suffix
    // " p" they stay whole and give "@a;@b; p". An empty list leaves nothing to cut.
    const std::size_t references = pass.size();
    pass.renderObjects(R::array(node, context, "children"));
    if (const OrgJSON::Array* suffix = R::secondaryOrNull(node, context, "suffix")) {
        pass.renderObjects(*suffix);
    } else if (pass.size() > references) {
        // Drops the ";" (or the last blank) of the last reference.
        pass.truncate(references + lastGraphemeStart(pass.view().substr(references)));
    }
    pass.append(']');
}

// Ends in ";" whatever its place in the list, since it can't tell whether it is the last.
// writeCitation counts on this and removes the final one when no suffix follows.
void writeCitationReference(OrgRenderPass& pass, const OrgJSON& node, const std::string& type) {
    const OrgJSON::Array* prefix = R::secondaryOrNull(node, type, "prefix");
    if (prefix != nullptr) pass.renderObjects(*prefix);
    pass.append('@');
    pass.append(R::string(node, type, "key"));
    if (const OrgJSON::Array* suffix = R::secondaryOrNull(node, type, "suffix")) pass.renderObjects(*suffix);
    pass.append(';');
}

// Missing and null parameters both leave the square brackets out, while an empty string still
// writes "[]". Language "python", parameters ":x 1" and value "f()" give "src_python[:x 1]{f()}".
// All members are read before the first append.
void writeInlineSrcBlock(OrgRenderPass& pass, const OrgJSON& node, const std::string& type) {
    (void)R::fields(node, type);
    const OrgJSON* parameters = node.find("parameters");
    const std::string* parameterText = nullptr;
    if (parameters != nullptr && !parameters->isNull()) {
        parameterText = parameters->stringValue();
        if (parameterText == nullptr) {
            fail("renderObject: inline-src-block `parameters` must be a string or null");
        }
    }
    const std::string& language = R::string(node, type, "language");
    const std::string& value = R::string(node, type, "value");
    pass.append("src_");
    pass.append(language);
    if (parameterText != nullptr) {
        pass.append('[');
        pass.append(*parameterText);
        pass.append(']');
    }
    pass.append('{');
    pass.append(value);
    pass.append('}');
}

} // namespace

void OrgRenderPass::renderObjects(const OrgJSON::Array& objects) {
    for (const OrgJSON& object : objects) renderObject(object);
}

// The blanks after an object are stored on the object itself, so they are written here once for
// all kinds. A bold "a" with postBlank 1 gives "*a* ". Text carries its blanks within its value,
// and its postBlank isn't read.
void OrgRenderPass::renderObject(const OrgJSON& node) {
    const std::string& type = R::nodeType(node);
    const Level level(*this, type);
    renderObjectText(node, type);
    if (type != "text") repeat(' ', R::count(node, type, "postBlank"));
}

// The type is checked before anything is appended, so an unknown one adds no text of its own.
void OrgRenderPass::renderObjectText(const OrgJSON& node, const std::string& type) {
    const ObjectKind* kind = objectKind(type);
    if (kind == nullptr) fail("renderObject: unsupported object type '" + type + "'");
    // For objects that hold other objects: the same character goes on both sides, and the children
    // may nest further markup.
    const auto wrapped = [&](char marker) {
        append(marker);
        renderObjects(R::array(node, type, "children"));
        append(marker);
    };
    // For objects that hold a plain string, which is copied without escaping or further rendering.
    // The value is read first, so an opening marker isn't written ahead of a failed read.
    const auto valueBetween = [&](std::string_view open, std::string_view close) {
        const std::string& value = R::string(node, type, "value");
        append(open);
        append(value);
        append(close);
    };
    switch (*kind) {
    // The value of these kinds is already complete source text, delimiters included, and is copied
    // as it stands.
    case ObjectKind::text:
    case ObjectKind::macro:
    case ObjectKind::inlineBabelCall:
    case ObjectKind::statisticsCookie:
    case ObjectKind::latexFragment:
        append(R::string(node, type, "value"));
        return;
    case ObjectKind::bold:
        wrapped('*');
        return;
    case ObjectKind::italic:
        wrapped('/');
        return;
    case ObjectKind::underline:
        wrapped('_');
        return;
    case ObjectKind::strikethrough:
        wrapped('+');
        return;
    case ObjectKind::code:
        valueBetween("~", "~");
        return;
    case ObjectKind::verbatim:
        valueBetween("=", "=");
        return;
    case ObjectKind::entity:
        writeEntity(*this, node, type);
        return;
    case ObjectKind::link:
        renderLink(node);
        return;
    case ObjectKind::radioTarget:
        append("<<<");
        renderObjects(R::array(node, type, "children"));
        append(">>>");
        return;
    case ObjectKind::target:
        valueBetween("<<", ">>");
        return;
    case ObjectKind::exportSnippet:
        writeExportSnippet(*this, node, type);
        return;
    case ObjectKind::citation:
        writeCitation(*this, node);
        return;
    case ObjectKind::citationReference:
        writeCitationReference(*this, node, type);
        return;
    case ObjectKind::inlineSrcBlock:
        writeInlineSrcBlock(*this, node, type);
        return;
    case ObjectKind::timestamp:
        renderTimestamp(node);
        return;
    case ObjectKind::footnoteReference:
        renderFootnoteReference(node);
        return;
    case ObjectKind::subscript:
        append('_');
        renderScriptBody(node, type);
        return;
    case ObjectKind::superscript:
        append('^');
        renderScriptBody(node, type);
        return;
    case ObjectKind::lineBreak:
        // After C++ escaping this is two backslashes and a line feed, so the object ends its own
        // line.
        append("\\\\\n");
        return;
    }
}

// Three spellings share the path. Path "p" gives "[[p]]" when regular without a description,
// "[[p][d]]" with the description "d", "<p>" when angle and "p" when plain. The path is read up
// front and so is needed even for a radio link, which doesn't print it.
void OrgRenderPass::renderLink(const OrgJSON& node) {
    constexpr std::string_view context = "link";
    const std::string& linkType = R::string(node, context, "linkType");
    const std::string& path = R::string(node, context, "path");
    if (linkType == "regular") {
        // The member has to exist, though it may be null. Null leaves out the second pair of
        // brackets, while an empty array still writes it, as "[[p][]]".
        const OrgJSON* description = node.find("description");
        if (description == nullptr) fail("link: missing 'description'");
        append("[[");
        append(path);
        if (const OrgJSON::Array* objects = description->arrayValue()) {
            append("][");
            renderObjects(*objects);
        } else if (!description->isNull()) {
            fail("link: 'description' is neither array nor null");
        }
        append("]]");
    } else if (linkType == "angle") {
        append('<');
        append(path);
        append('>');
    } else if (linkType == "plain") {
        // A radio link is ordinary text in the document, so its description objects are written
        // bare and stand in for the path.
        if (R::string(node, context, "pathType") == "radio") {
            const OrgJSON* description = node.find("description");
            const OrgJSON::Array* objects = description != nullptr ? description->arrayValue() : nullptr;
            if (objects == nullptr) fail("link: radio link with no description objects");
            renderObjects(*objects);
        } else {
            append(path);
        }
    } else {
        fail("link: unknown linkType '" + linkType + "'");
    }
}

// A plain reference needs a label: "1" gives "[fn:1]". An inline one holds its definition and may
// go without: "[fn:1:text]" with the label, "[fn::text]" without. The second colon is what sets
// the inline form apart, so it is written even when the label is null.
void OrgRenderPass::renderFootnoteReference(const OrgJSON& node) {
    constexpr std::string_view context = "footnote-reference";
    const std::string* label = R::stringOrNull(node, context, "label");
    const bool isInline = R::bool_(node, context, "inline");
    if (!isInline) {
        if (label == nullptr) fail("footnote-reference: non-inline reference with null label");
        append("[fn:");
        append(*label);
        append(']');
        return;
    }
    const OrgJSON::Array& children = R::array(node, context, "children");
    append("[fn:");
    if (label != nullptr) append(*label);
    append(':');
    renderObjects(children);
    append(']');
}

void OrgRenderPass::renderScriptBody(const OrgJSON& node, std::string_view context) {
    const OrgJSON::Array& children = R::array(node, context, "children");
    // The objects are rendered before "useBrackets" is read, yet the brace
    // goes in front of them. A well-formed flag is looked at first; a faulty
    // one is read through its reader after the objects, so that a fault
    // inside them is still reported first.
    const OrgJSON* flag = node.find("useBrackets");
    // A missing or non-boolean flag counts as false here and writes no opening brace. For a real
    // boolean this test and the one after the objects see the same value, so the braces come in
    // pairs.
    const std::optional<bool> brackets = flag != nullptr ? flag->boolValue() : std::nullopt;
    if (brackets.value_or(false)) append('{');
    renderObjects(children);
    if (R::bool_(node, context, "useBrackets")) append('}');
}

// MARK: Timestamps

void OrgRenderPass::renderTimestamp(const OrgJSON& node) {
    constexpr std::string_view context = "timestamp";
    const std::string& kind = R::string(node, context, "kind");
    // A diary timestamp holds an expression and no dates, so it has to return before "start" is
    // demanded below. The text isn't a format string, and both percent signs are written.
    if (kind == "diary") {
        const std::string& sexp = R::string(node, context, "diarySexp");
        append("<%%");
        append(sexp);
        append('>');
        return;
    }
    // Whatever isn't active gets square brackets for now. An unknown kind is turned away only at
    // the end of the function, after its start date has been written.
    const bool active = kind == "active" || kind == "active-range";
    const char open = active ? '<' : '[';
    const char close = active ? '>' : ']';
    const std::string* rangeType = R::stringOrNull(node, context, "rangeType");
    const OrgJSON* start = node.find("start");
    if (start == nullptr || start->isNull()) fail("timestamp: non-diary kind with null 'start'");
    append(open);
    renderDate(*start);
    if (kind == "active" || kind == "inactive") {
        renderRepeaterAndDelay(node);
        append(close);
        return;
    }
    if (kind == "active-range" || kind == "inactive-range") {
        const OrgJSON* end = node.find("end");
        if (end == nullptr || end->isNull()) fail("timestamp: range kind with null 'end'");
        // A time range within one stamp takes just hour and minute from the end, joined with a
        // hyphen as in "10:00-11:30"; the end's year, month and day are not looked at. An end
        // without an hour is an error, as the range would have no second half.
        if (rangeType != nullptr && *rangeType == "timerange") {
            if (!renderTimeOrNil(*end, "-")) fail("timestamp: timerange whose end has no time");
            renderRepeaterAndDelay(node);
            append(close);
            return;
        }
        renderRepeaterAndDelay(node);
        append(close);
        // Other ranges are two full stamps joined by "--", both with the bracket pair chosen
        // above.
        append("--");
        append(open);
        renderDate(*end);
        append(close);
        return;
    }
    fail("timestamp: unknown kind '" + kind + "'");
}

// Year, month and day are required and padded with zeros, so year 987, month 3, day 5 gives
// "0987-03-05". The day name is copied from the tree, not worked out from the date, and when null
// its leading blank goes too.
void OrgRenderPass::renderDate(const OrgJSON& date) {
    constexpr std::string_view context = "timestamp date";
    appendPadded(*this, R::int_(date, context, "year"), 4);
    append('-');
    appendPadded(*this, R::int_(date, context, "month"), 2);
    append('-');
    appendPadded(*this, R::int_(date, context, "day"), 2);
    if (const std::string* dayname = R::stringOrNull(date, context, "dayname")) {
        append(' ');
        append(*dayname);
    }
    // The result is ignored on purpose: a date without a time is complete here, unlike the end of
    // a time range.
    renderTimeOrNil(date, " ");
}

// Returns false, with nothing appended, when the hour is null. The lead is written only once hour
// and minute are both known, so a caller never gets a stray separator. An hour without a minute is
// an error and not a missing time.
bool OrgRenderPass::renderTimeOrNil(const OrgJSON& date, std::string_view lead) {
    constexpr std::string_view context = "timestamp date";
    const auto hour = R::intOrNull(date, context, "hour");
    if (!hour) return false;
    const auto minute = R::intOrNull(date, context, "minute");
    if (!minute) fail("timestamp: hour without minute");
    append(lead);
    appendPadded(*this, *hour, 2);
    append(':');
    appendPadded(*this, *minute, 2);
    return true;
}

void OrgRenderPass::renderRepeaterAndDelay(const OrgJSON& timestamp) {
    const auto& members = R::fields(timestamp, "timestamp");
    // The order is fixed, repeater before delay. Both members must exist; null means the stamp has
    // none, and a missing key is an error.
    for (const std::string_view member : {std::string_view("repeater"), std::string_view("delay")}) {
        const auto found = members.find(member);
        if (found == members.end()) fail("timestamp: missing '" + std::string(member) + "'");
        if (found->second.isNull()) continue;
        const std::string context = "timestamp " + std::string(member);
        const std::string& type = R::string(found->second, context, "type");
        const std::int64_t value = R::int_(found->second, context, "value");
        const std::string& unit = R::string(found->second, context, "unit");
        append(' ');
        append(type);
        // Width 0 writes the number unpadded. Type "+", value 1 and unit "w" give " +1w", with the
        // leading blank setting it off from the date or time before it.
        appendPadded(*this, value, 0);
        append(unit);
    }
}

} // namespace voxlet::org
