#include "OrgCore/Tree/detail/OrgJSONText.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "OrgCore/Tree/OrgError.hpp"
#include "Base/UTF8.hpp"
#include "OrgCore/Tree/detail/OrgStrings.hpp"

namespace voxlet::org::detail {

namespace {

// MARK: Reading

// Builds the value from nlohmann's event interface, with its own stack of open
// containers: nothing recurses, and nesting beyond maxTextDepth stops the
// reading. nlohmann's numbers are taken as they come (int64 or uint64 or
// double), so 1 and 1.0 stay distinct and a uint64 is never read as negative.
class Builder {
public:
    using json = nlohmann::json;

    bool null() { return put(OrgJSON::null()); }
    bool boolean(bool value) { return put(OrgJSON::bool_(value)); }
    bool number_integer(json::number_integer_t value) { return put(OrgJSON::int_(value)); }
    bool number_unsigned(json::number_unsigned_t value) {
        if (value <= static_cast<json::number_unsigned_t>(INT64_MAX)) {
            return put(OrgJSON::int_(static_cast<std::int64_t>(value)));
        }
        return put(OrgJSON::double_(static_cast<double>(value)));
    }
    bool number_float(json::number_float_t value, const json::string_t& lexeme) {
        if (!std::isfinite(value)) return fail("JSON text: number out of range: " + lexeme);
        return put(OrgJSON::double_(value));
    }
    bool string(json::string_t& value) { return put(OrgJSON::string(std::move(value))); }
    bool binary(json::binary_t&) { return fail("JSON text: binary values are not JSON"); }

    bool start_object(std::size_t) { return open(true); }
    bool key(json::string_t& key) {
        stack_.back().key = std::move(key);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(false); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        std::string message = error.what();
        // Drop nlohmann's "[json.exception.parse_error.101] " tag.
        if (!message.empty() && message.front() == '[') {
            const auto end = message.find("] ");
            if (end != std::string::npos) message.erase(0, end + 2);
        }
        return fail("JSON text: " + message);
    }

    const std::optional<OrgJSON>& result() const { return result_; }
    const std::string& error() const { return error_; }

private:
    struct Open {
        bool isObject;
        std::vector<OrgJSON::Object::value_type> members;
        OrgJSON::Array elements;
        std::string key;
    };

    bool fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
        return false;
    }

    bool put(OrgJSON value) {
        if (stack_.empty()) {
            result_ = std::move(value);
        } else if (Open& top = stack_.back(); top.isObject) {
            // Sorted when the object closes; a repeated key keeps its last value.
            top.members.emplace_back(std::move(top.key), std::move(value));
        } else {
            top.elements.push_back(std::move(value));
        }
        return true;
    }

    bool open(bool isObject) {
        if (stack_.size() >= OrgJSON::maxTextDepth) {
            return fail("JSON text: nested deeper than " + std::to_string(OrgJSON::maxTextDepth) +
                        " arrays and objects");
        }
        stack_.push_back(Open{isObject, {}, {}, {}});
        return true;
    }

    bool close() {
        Open top = std::move(stack_.back());
        stack_.pop_back();
        return put(top.isObject ? OrgJSON::object(OrgJSON::Object(std::move(top.members)))
                                : OrgJSON::array(std::move(top.elements)));
    }

    std::vector<Open> stack_;
    std::optional<OrgJSON> result_;
    std::string error_;
};

// MARK: Writing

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

// The text in double quotes with its escapes; runs of other bytes are copied
// with any ill-formed UTF-8 replaced by U+FFFD.
void appendQuoted(std::string& out, std::string_view text, Form form) {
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

OrgJSON readJSONText(std::string_view text) {
    Builder builder;
    const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
    if (!ok || !builder.result()) {
        throw OrgError::malformedTree(builder.error().empty() ? "JSON text: not a JSON value" : builder.error());
    }
    return *builder.result();
}

std::string writeJSONText(const OrgJSON& value) { return render(value, Form::json, std::string::npos); }

std::string debugText(const OrgJSON& value, std::size_t limit) { return render(value, Form::debug, limit); }

} // namespace voxlet::org::detail
