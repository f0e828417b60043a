// The reader of JSON text: simdjson's On-Demand reader for the common case,
// and nlohmann's reader for the rest. The writer and the debug text are in
// OrgJSONTextWriter.cpp.

#include "OrgCore/Tree/detail/OrgArena.hpp"
#include "OrgCore/Tree/detail/OrgJSONText.hpp"
#include "OrgCore/Tree/detail/OrgSimdJSON.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Base/JSONNumber.hpp"
#include "OrgCore/Tree/OrgError.hpp"

namespace voxlet::org::detail {

namespace {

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
        OrgJSON::Object::Members members;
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

std::string_view rawToken(sj::value& value) { return value.raw_json_token(); }
std::string_view rawToken(sj::document& document) {
    std::string_view token;
    if (document.raw_json_token().get(token)) return {};
    return token;
}

// Reads what simdjson reads the same way as the reference: numbers are
// taken from their text as the reference takes them (an integer in the
// signed range is an int, one above it up to 2^64 a double, one beyond it
// given up), and anything else it is not sure of, faults above all, gives up.
std::optional<OrgJSON> scalarOf(auto& source, sj::json_type type) {
    switch (type) {
    case sj::json_type::string: {
        std::string_view text;
        if (source.get_string().get(text)) return std::nullopt;
        return OrgJSON::string(std::string(text));
    }
    case sj::json_type::number: {
        sj::number_type kind{};
        if (source.get_number_type().get(kind)) return std::nullopt;
        if (kind == sj::number_type::signed_integer) {
            std::int64_t number = 0;
            if (source.get_int64().get(number)) return std::nullopt;
            return OrgJSON::int_(number);
        }
        if (kind == sj::number_type::unsigned_integer) {
            std::uint64_t number = 0;
            if (source.get_uint64().get(number)) return std::nullopt;
            if (number <= static_cast<std::uint64_t>(INT64_MAX)) return OrgJSON::int_(static_cast<std::int64_t>(number));
            return OrgJSON::double_(static_cast<double>(number));
        }
        // Only a number with a fraction or an exponent is a double.
        const std::string_view token = rawToken(source);
        if (token.find_first_of(".eE") == std::string_view::npos) return std::nullopt;
        double parsed = 0;
        if (source.get_double().get(parsed)) return std::nullopt;
        const auto number = jsonNumberValue(token, parsed);
        if (!number || !std::isfinite(*number)) return std::nullopt;
        return OrgJSON::double_(*number);
    }
    case sj::json_type::boolean: {
        bool value = false;
        if (source.get_bool().get(value)) return std::nullopt;
        return OrgJSON::bool_(value);
    }
    case sj::json_type::null: {
        bool isNull = false;
        if (source.is_null().get(isNull) || !isNull) return std::nullopt;
        return OrgJSON::null();
    }
    default: return std::nullopt;
    }
}

// Builds a value with one stack of open containers, values and keys for all
// of them: nothing recurses, whatever the depth.
class ValueBuilder {
public:
    explicit ValueBuilder(std::size_t depth) : depth_(depth) {}

    std::optional<OrgJSON> build(sj::value value) {
        if (!start(value)) return std::nullopt;
        while (!open_.empty()) {
            if (!step()) return std::nullopt;
        }
        if (values_.size() != 1) return std::nullopt;
        return std::move(values_.back());
    }

private:
    struct Open {
        bool isObject;
        bool started;
        sj::array_iterator element;
        sj::array_iterator elementsEnd;
        sj::object_iterator member;
        sj::object_iterator membersEnd;
        std::size_t firstValue;
        std::size_t firstKey;
    };

    // A scalar onto the values, or a container opened.
    bool start(sj::value value) {
        sj::json_type type{};
        if (value.type().get(type)) return false;
        if (type != sj::json_type::array && type != sj::json_type::object) {
            auto scalar = scalarOf(value, type);
            if (!scalar) return false;
            values_.push_back(std::move(*scalar));
            return true;
        }
        if (depth_ + open_.size() >= OrgJSON::maxTextDepth) return false;
        Open open{type == sj::json_type::object, false, {}, {}, {}, {}, values_.size(), keys_.size()};
        if (open.isObject) {
            sj::object object;
            if (value.get_object().get(object) || object.begin().get(open.member) || object.end().get(open.membersEnd)) {
                return false;
            }
        } else {
            sj::array array;
            if (value.get_array().get(array) || array.begin().get(open.element) || array.end().get(open.elementsEnd)) {
                return false;
            }
        }
        open_.push_back(open);
        return true;
    }

    // The next member or element of the innermost container, or its end.
    bool step() {
        Open& top = open_.back();
        if (top.isObject) {
            if (top.started) ++top.member;
            top.started = true;
            if (!(top.member != top.membersEnd)) return close();
            sj::field field;
            std::string_view key;
            if ((*top.member).get(field) || field.unescaped_key().get(key)) return false;
            keys_.push_back(key);
            return start(field.value());
        }
        if (top.started) ++top.element;
        top.started = true;
        if (!(top.element != top.elementsEnd)) return close();
        sj::value element;
        if ((*top.element).get(element)) return false;
        return start(element);
    }

    bool close() {
        const Open top = open_.back();
        open_.pop_back();
        const auto first = values_.begin() + static_cast<std::ptrdiff_t>(top.firstValue);
        // Exactly the size the container keeps, from the reading's arena.
        const OrgPayloadAllocator<OrgJSON> memory(OrgArena::current());
        OrgJSON container;
        if (top.isObject) {
            OrgJSON::Object::Members members(memory);
            members.reserve(values_.size() - top.firstValue);
            auto key = keys_.begin() + static_cast<std::ptrdiff_t>(top.firstKey);
            for (auto it = first; it != values_.end(); ++it, ++key) members.emplace_back(*key, std::move(*it));
            keys_.resize(top.firstKey);
            // Sorted here; a repeated key keeps its last value.
            container = OrgJSON::object(OrgJSON::Object(std::move(members)));
        } else {
            OrgJSON::Array elements(std::make_move_iterator(first), std::make_move_iterator(values_.end()), memory);
            container = OrgJSON::array(std::move(elements));
        }
        values_.erase(first, values_.end());
        values_.push_back(std::move(container));
        return true;
    }

    std::size_t depth_;
    std::vector<Open> open_;
    std::vector<OrgJSON> values_;
    // Each key stays in the parser's buffer of unescaped strings until the
    // reading ends: its member takes its only copy.
    std::vector<std::string_view> keys_;
};

std::optional<OrgJSON> readBySimdJSON(std::string_view text) {
    // The reference reads past a byte order mark; simdjson does not.
    if (!text.empty() && static_cast<unsigned char>(text.front()) == 0xEF) return std::nullopt;
    SimdJSONText json(text);
    if (!json.opened()) return std::nullopt;
    sj::document& document = json.document();
    sj::json_type type{};
    if (document.type().get(type)) return std::nullopt;
    std::optional<OrgJSON> value;
    if (type == sj::json_type::array || type == sj::json_type::object) {
        sj::value root;
        if (document.get_value().get(root)) return std::nullopt;
        value = ValueBuilder(0).build(root);
    } else {
        value = scalarOf(document, type);
    }
    if (!value || !json.atEnd()) return std::nullopt;
    return value;
}

} // namespace

OrgJSON readJSONText(std::string_view text) {
    // The payloads of a value read share one arena, as a parse's records do.
    const OrgArena::OuterScope arena;
    if (auto value = readBySimdJSON(text)) return std::move(*value);
    return readJSONTextByEvents(text);
}

std::optional<OrgJSON> jsonOfValue(sj::value value, std::size_t depth) {
    return ValueBuilder(depth).build(value);
}

OrgJSON readJSONTextByEvents(std::string_view text) {
    Builder builder;
    const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
    if (!ok || !builder.result()) {
        throw OrgError::malformedTree(builder.error().empty() ? "JSON text: not a JSON value" : builder.error());
    }
    return *builder.result();
}

} // namespace voxlet::org::detail
