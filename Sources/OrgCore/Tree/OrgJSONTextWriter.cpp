// The writer of JSON text, and the debug text of OrgJSON values.

#include "OrgCore/Tree/detail/OrgJSONText.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "OrgCore/Tree/OrgError.hpp"
#include "Base/UTF8.hpp"

namespace voxlet::org::detail {

namespace {

void appendInt(std::string& out, std::int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

void appendDouble(std::string& out, double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    out.append(text);
    // Keep it a double when read back: 2.0, not 2.
    if (std::isfinite(value) && text.find_first_of(".eE") == std::string_view::npos) out.append(".0");
}

// One walk for the text and the debug forms, with an explicit stack.
enum class Form { json, debug };

// The escape of one byte in a quoted string, or null when it stands as is.
// JSON escapes what it must (quote, backslash, control characters); the
// debug form, a string literal, also escapes the apostrophe and DEL.
const char* escapeOf(unsigned char c, Form form, char (&buffer)[16]) {
    switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: break;
    }
    if (form == Form::json) {
        if (c >= 0x20) return nullptr;
        if (c == '\b') return "\\b";
        if (c == '\f') return "\\f";
        std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
        return buffer;
    }
    if (c == '\'') return "\\'";
    if (c == '\0') return "\\0";
    if (c >= 0x20 && c != 0x7F) return nullptr;
    std::snprintf(buffer, sizeof buffer, "\\u{%X}", c);
    return buffer;
}

// The bytes that stand as themselves in each form: ASCII that escapeOf leaves
// alone (JSON: from space up, but the quote and the backslash; the debug
// form: neither the apostrophe nor DEL).
constexpr std::array<bool, 256> plainASCIITable(bool debug) {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x80; ++c) {
        bool plain = c != '"' && c != '\\';
        if (debug && (c == '\'' || c == 0x7F)) plain = false;
        table[static_cast<std::size_t>(c)] = plain;
    }
    return table;
}
constexpr std::array<bool, 256> kPlainInJSON = plainASCIITable(false);
constexpr std::array<bool, 256> kPlainInDebug = plainASCIITable(true);

// The text in double quotes with its escapes; runs of other bytes are copied
// with any ill-formed UTF-8 replaced by U+FFFD.
void appendQuoted(std::string& out, std::string_view text, Form form) {
    // Most strings of a tree are plain ASCII: copied whole, in one append.
    const auto& isPlain = form == Form::json ? kPlainInJSON : kPlainInDebug;
    std::size_t plain = 0;
    while (plain < text.size() && isPlain[static_cast<unsigned char>(text[plain])]) ++plain;
    if (plain == text.size()) {
        const std::size_t at = out.size();
        out.resize(at + text.size() + 2);
        char* p = out.data() + at;
        *p = '"';
        if (!text.empty()) std::memcpy(p + 1, text.data(), text.size());
        p[text.size() + 1] = '"';
        return;
    }
    out.push_back('"');
    std::size_t runStart = 0;
    char buffer[16];
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* escape = escapeOf(static_cast<unsigned char>(text[i]), form, buffer);
        if (escape == nullptr) continue;
        appendRepairedUTF8(out, text.substr(runStart, i - runStart));
        out.append(escape);
        runStart = i + 1;
    }
    appendRepairedUTF8(out, text.substr(runStart));
    out.push_back('"');
}

// At least the length of the JSON text of `text` quoted: escapes at their
// length, and when the bytes are not well-formed UTF-8, each byte above ASCII
// at the length of the replacement that may stand for it.
std::size_t quotedLengthBound(std::string_view text) {
    std::size_t length = 2;
    bool highBytes = false;
    char buffer[16];
    for (const char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        if (kPlainInJSON[c]) {
            ++length;
        } else if (c >= 0x80) {
            highBytes = true;
            ++length;
        } else {
            length += std::strlen(escapeOf(c, Form::json, buffer));
        }
    }
    if (highBytes && !isValidUTF8(text)) {
        for (const char byte : text) {
            if (static_cast<unsigned char>(byte) >= 0x80) length += 2;
        }
    }
    return length;
}

// At least the length of a value's JSON text: the writer reserves it once, so
// a large tree's text is never copied while it grows.
std::size_t textLengthBound(const OrgJSON& root) {
    constexpr std::size_t numberBound = 32;
    std::size_t length = 0;
    std::vector<const OrgJSON*> pending{&root};
    while (!pending.empty()) {
        const OrgJSON& value = *pending.back();
        pending.pop_back();
        switch (value.kind()) {
        case OrgJSON::Kind::null: length += 4; break;
        case OrgJSON::Kind::bool_: length += 5; break;
        case OrgJSON::Kind::int_:
        case OrgJSON::Kind::double_: length += numberBound; break;
        case OrgJSON::Kind::string: length += quotedLengthBound(*value.stringValue()); break;
        case OrgJSON::Kind::array: {
            const auto& elements = *value.arrayValue();
            length += 2 + elements.size();
            for (const auto& element : elements) pending.push_back(&element);
            break;
        }
        case OrgJSON::Kind::object: {
            const auto& members = *value.objectValue();
            length += 2 + 2 * members.size();
            for (const auto& [key, element] : members) {
                length += quotedLengthBound(key);
                pending.push_back(&element);
            }
            break;
        }
        }
    }
    return length;
}

std::string render(const OrgJSON& root, Form form, std::size_t limit) {
    struct Frame {
        const OrgJSON::Array* elements;
        const OrgJSON::Object* members;
        std::size_t index;
        OrgJSON::Object::const_iterator member;
    };
    std::string out;
    std::vector<Frame> stack;
    const bool debug = form == Form::debug;
    if (!debug) out.reserve(textLengthBound(root));

    auto scalar = [&](const OrgJSON& value) {
        switch (value.kind()) {
        case OrgJSON::Kind::null: out.append("null"); break;
        case OrgJSON::Kind::bool_:
            out.append(debug ? "bool(" : "");
            out.append(*value.boolValue() ? "true" : "false");
            out.append(debug ? ")" : "");
            break;
        case OrgJSON::Kind::int_:
            out.append(debug ? "int(" : "");
            appendInt(out, *value.intValue());
            out.append(debug ? ")" : "");
            break;
        case OrgJSON::Kind::double_: {
            const double number = *value.doubleValue();
            if (!debug && !std::isfinite(number)) {
                throw OrgError::malformedTree("JSON text cannot hold the number " +
                                              std::string(std::isnan(number) ? "nan" : number > 0 ? "inf" : "-inf"));
            }
            out.append(debug ? "double(" : "");
            appendDouble(out, number);
            out.append(debug ? ")" : "");
            break;
        }
        case OrgJSON::Kind::string:
            out.append(debug ? "string(" : "");
            appendQuoted(out, *value.stringValue(), form);
            out.append(debug ? ")" : "");
            break;
        case OrgJSON::Kind::object:
        case OrgJSON::Kind::array: break;
        }
    };
    auto open = [&](const OrgJSON& value) {
        if (const auto* elements = value.arrayValue()) {
            out.append(debug ? "array([" : "[");
            stack.push_back(Frame{elements, nullptr, 0, {}});
        } else if (const auto* members = value.objectValue()) {
            out.append(debug ? "object([" : "{");
            if (debug && members->empty()) out.push_back(':');
            stack.push_back(Frame{nullptr, members, 0, members->begin()});
        } else {
            scalar(value);
        }
    };

    open(root);
    while (!stack.empty()) {
        if (out.size() > limit) break;
        Frame& frame = stack.back();
        if (frame.elements) {
            if (frame.index == frame.elements->size()) {
                out.append(debug ? "])" : "]");
                stack.pop_back();
                continue;
            }
            if (frame.index > 0) out.append(debug ? ", " : ",");
            const OrgJSON& element = (*frame.elements)[frame.index++];
            open(element);
        } else {
            if (frame.member == frame.members->end()) {
                out.append(debug ? "])" : "}");
                stack.pop_back();
                continue;
            }
            if (frame.index++ > 0) out.append(debug ? ", " : ",");
            const auto& [key, element] = *frame.member;
            ++frame.member;
            appendQuoted(out, key, form);
            out.append(debug ? ": " : ":");
            open(element);
        }
    }
    if (out.size() > limit) {
        std::size_t cut = limit;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
        out.append("...");
    }
    return out;
}

} // namespace

std::string writeJSONText(const OrgJSON& value) { return render(value, Form::json, std::string::npos); }

void appendJSONString(std::string& out, std::string_view text) { appendQuoted(out, text, Form::json); }

void appendJSONInt(std::string& out, std::int64_t value) { appendInt(out, value); }

std::string debugText(const OrgJSON& value, std::size_t limit) { return render(value, Form::debug, limit); }

} // namespace voxlet::org::detail
