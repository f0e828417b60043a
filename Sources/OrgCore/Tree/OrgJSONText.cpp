// The reader of JSON text: a one-pass reader for the common case, and
// nlohmann's reader for the rest. The writer and the debug text are in
// OrgJSONTextWriter.cpp.

#include "OrgCore/Tree/detail/OrgJSONText.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "OrgCore/Tree/OrgError.hpp"
#include "Base/UTF8.hpp"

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

// The reader for JSON text that reads without fault, the common case: one
// pass over the bytes, with one stack of values and keys for all open
// containers. Anything it is not sure of (a fault, a byte order mark, a number
// it cannot read exactly, nesting at the limit) makes it give up, and the
// text is read again by nlohmann's reader above, whose values and messages
// are the reference: the same text gives the same value either way.
class FastReader : JSONTextCursor {
public:
    explicit FastReader(std::string_view text) : JSONTextCursor(text) {}

    std::optional<OrgJSON> read() {
        if (p_ != end_ && static_cast<unsigned char>(*p_) == 0xEF) return std::nullopt;  // a byte order mark
        skipBlanks();
        if (!value()) return std::nullopt;
        while (!open_.empty()) {
            skipBlanks();
            if (p_ == end_) return std::nullopt;
            Open& top = open_.back();
            const char c = *p_;
            if (c == (top.isObject ? '}' : ']')) {
                ++p_;
                close();
                continue;
            }
            if (top.count > 0) {
                if (c != ',') return std::nullopt;
                ++p_;
                skipBlanks();
            }
            if (top.isObject) {
                if (p_ == end_ || *p_ != '"') return std::nullopt;
                ++p_;
                std::string key;
                if (!string(key)) return std::nullopt;
                skipBlanks();
                if (p_ == end_ || *p_ != ':') return std::nullopt;
                ++p_;
                skipBlanks();
                keys_.push_back(std::move(key));
            }
            ++top.count;
            if (!value()) return std::nullopt;
        }
        skipBlanks();
        if (p_ != end_ || values_.size() != 1) return std::nullopt;
        return std::move(values_.back());
    }

private:
    struct Open {
        bool isObject;
        std::size_t firstValue;
        std::size_t firstKey;
        std::size_t count;
    };

    // One value, or the opening of a container (its contents follow in read).
    bool value() {
        if (p_ == end_) return false;
        switch (*p_) {
        case '{':
        case '[': {
            if (open_.size() >= OrgJSON::maxTextDepth) return false;
            const bool isObject = *p_ == '{';
            ++p_;
            open_.push_back(Open{isObject, values_.size(), keys_.size(), 0});
            return true;
        }
        case '"': {
            ++p_;
            std::string text;
            if (!string(text)) return false;
            values_.push_back(OrgJSON::string(std::move(text)));
            return true;
        }
        case 't':
            if (!literal("true")) return false;
            values_.push_back(OrgJSON::bool_(true));
            return true;
        case 'f':
            if (!literal("false")) return false;
            values_.push_back(OrgJSON::bool_(false));
            return true;
        case 'n':
            if (!literal("null")) return false;
            values_.push_back(OrgJSON::null());
            return true;
        default: return number();
        }
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // JSON's number grammar; an integer of up to 18 digits is read here, a
    // number with a fraction or an exponent by from_chars (correctly
    // rounded, as the reference's strtod), anything else is given up.
    bool number() {
        const char* start = p_;
        const char* q = p_;
        const bool negative = q != end_ && *q == '-';
        if (negative) ++q;
        if (q == end_ || !isDigit(*q)) return false;
        const char* digits = q;
        if (*q == '0') {
            ++q;
        } else {
            while (q != end_ && isDigit(*q)) ++q;
        }
        const std::size_t digitCount = static_cast<std::size_t>(q - digits);
        bool isInteger = true;
        if (q != end_ && *q == '.') {
            isInteger = false;
            ++q;
            if (q == end_ || !isDigit(*q)) return false;
            while (q != end_ && isDigit(*q)) ++q;
        }
        if (q != end_ && (*q == 'e' || *q == 'E')) {
            isInteger = false;
            ++q;
            if (q != end_ && (*q == '+' || *q == '-')) ++q;
            if (q == end_ || !isDigit(*q)) return false;
            while (q != end_ && isDigit(*q)) ++q;
        }
        if (isInteger) {
            if (digitCount > 18) return false;
            std::int64_t magnitude = 0;
            for (const char* d = digits; d != q; ++d) magnitude = magnitude * 10 + (*d - '0');
            values_.push_back(OrgJSON::int_(negative ? -magnitude : magnitude));
        } else {
            double number = 0;
            const auto result = std::from_chars(start, q, number);
            if (result.ec != std::errc() || result.ptr != q || !std::isfinite(number)) return false;
            values_.push_back(OrgJSON::double_(number));
        }
        p_ = q;
        return true;
    }

    static int hexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool hex4(std::uint32_t& out) {
        if (end_ - p_ < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexValue(p_[i]);
            if (digit < 0) return false;
            out = out * 16 + static_cast<std::uint32_t>(digit);
        }
        p_ += 4;
        return true;
    }

    // The rest of a string after its opening quote.
    bool string(std::string& out) {
        for (;;) {
            const char* run = p_;
            bool highBytes = false;
            while (p_ != end_) {
                const auto c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20) break;
                highBytes |= c >= 0x80;
                ++p_;
            }
            const std::string_view bytes(run, static_cast<std::size_t>(p_ - run));
            if (highBytes && !isValidUTF8(bytes)) return false;
            out.append(bytes);
            if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
            if (*p_++ == '"') return true;
            if (p_ == end_) return false;
            switch (*p_++) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                std::uint32_t unit = 0;
                if (!hex4(unit)) return false;
                if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
                    p_ += 2;
                    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUTF8(out, static_cast<char32_t>(unit));
                break;
            }
            default: return false;
            }
        }
    }

    void close() {
        const Open top = open_.back();
        open_.pop_back();
        const auto first = values_.begin() + static_cast<std::ptrdiff_t>(top.firstValue);
        OrgJSON container;
        if (top.isObject) {
            std::vector<OrgJSON::Object::value_type> members;
            members.reserve(top.count);
            auto key = keys_.begin() + static_cast<std::ptrdiff_t>(top.firstKey);
            for (auto it = first; it != values_.end(); ++it, ++key) members.emplace_back(std::move(*key), std::move(*it));
            keys_.resize(top.firstKey);
            container = OrgJSON::object(OrgJSON::Object(std::move(members)));
        } else {
            OrgJSON::Array elements(std::make_move_iterator(first), std::make_move_iterator(values_.end()));
            container = OrgJSON::array(std::move(elements));
        }
        values_.erase(first, values_.end());
        values_.push_back(std::move(container));
    }

    std::vector<Open> open_;
    std::vector<OrgJSON> values_;
    std::vector<std::string> keys_;
};

} // namespace

OrgJSON readJSONText(std::string_view text) {
    if (auto value = FastReader(text).read()) return std::move(*value);
    return readJSONTextByEvents(text);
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
