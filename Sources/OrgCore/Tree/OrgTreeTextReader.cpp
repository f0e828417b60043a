// The reader of the JSON tree form straight from its text, without building
// the OrgJSON first; it leaves any text it is not sure of to the reader
// through OrgJSON, whose trees and messages it matches.

#include <array>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "Base/UTF8.hpp"
#include "OrgCore/Tree/OrgDocument.hpp"
#include "OrgCore/Tree/detail/OrgJSONText.hpp"

#include "OrgCore/Tree/detail/ASTDecode.hpp"
#include "OrgCore/Tree/OrgError.hpp"
#include "OrgCore/Tree/detail/OrgFields.hpp"
#include "OrgCore/Tree/detail/OrgNodeAccess.hpp"
#include "OrgCore/Tree/detail/OrgTreeReading.hpp"
#include "OrgCore/Tree/OrgRecords.hpp"

namespace voxlet::org {

namespace {

using detail::FieldRule;
using detail::IsOptional;
using detail::IsVector;
using detail::NestingGuard;
using detail::isEnum;
using detail::readField;

// Reading a tree from JSON text without building the OrgJSON first. The
// text is split once into tokens, each container knowing where it ends, so a
// node's "type" (which sorts after its children) is found without reading
// them. Only text written the way this library writes it is read here: one
// key at most per member, no key a record does not know, numbers that are
// integers, no nesting at the limit. Anything else, faults above all, gives
// up, and the text is read again through OrgJSON, whose values and messages
// are the reference: the same text gives the same tree either way.
struct GiveUp {};

struct Token {
    enum Kind : std::uint8_t { object, array, string, integer, true_, false_, null };
    Kind kind;
    bool escaped;            // a string with escapes
    std::uint32_t begin;     // a string's bytes (inside the quotes), a container's opening
    std::uint32_t end;
    std::uint32_t next;      // the token after this value
    std::int64_t number;
};

class Tokens : detail::JSONTextCursor {
public:
    explicit Tokens(std::string_view text) : JSONTextCursor(text), text_(text) {}

    bool split(std::vector<Token>& out) {
        if (text_.size() >= UINT32_MAX) return false;
        if (p_ != end_ && static_cast<unsigned char>(*p_) == 0xEF) return false;  // a byte order mark
        std::vector<std::uint32_t> open;  // the container tokens, with their member counts
        std::vector<std::uint32_t> counts;
        skipBlanks();
        if (!value(out, open, counts)) return false;
        while (!open.empty()) {
            skipBlanks();
            if (p_ == end_) return false;
            Token& top = out[open.back()];
            const char c = *p_;
            if (c == (top.kind == Token::object ? '}' : ']')) {
                ++p_;
                top.end = offset();
                top.next = static_cast<std::uint32_t>(out.size());
                open.pop_back();
                counts.pop_back();
                continue;
            }
            if (counts.back() > 0) {
                if (c != ',') return false;
                ++p_;
                skipBlanks();
            }
            if (top.kind == Token::object) {
                if (p_ == end_ || *p_ != '"') return false;
                if (!value(out, open, counts)) return false;
                skipBlanks();
                if (p_ == end_ || *p_ != ':') return false;
                ++p_;
                skipBlanks();
            }
            ++counts.back();
            if (!value(out, open, counts)) return false;
        }
        skipBlanks();
        return p_ == end_;
    }

    // A string token's text, its escapes undone.
    static void decode(std::string_view text, const Token& token, std::string& out) {
        const char* p = text.data() + token.begin;
        const char* end = text.data() + token.end;
        if (!token.escaped) {
            out.assign(p, static_cast<std::size_t>(end - p));
            return;
        }
        out.clear();
        while (p != end) {
            const char* run = p;
            while (p != end && *p != '\\') ++p;
            out.append(run, static_cast<std::size_t>(p - run));
            if (p == end) break;
            ++p;
            switch (*p++) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            default: {  // 'u', checked when split
                std::uint32_t unit = hex4(p);
                p += 4;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    const std::uint32_t low = hex4(p + 2);
                    p += 6;
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUTF8(out, static_cast<char32_t>(unit));
                break;
            }
            }
        }
    }

private:
    std::uint32_t offset() const { return static_cast<std::uint32_t>(p_ - text_.data()); }

    bool value(std::vector<Token>& out, std::vector<std::uint32_t>& open, std::vector<std::uint32_t>& counts) {
        if (p_ == end_) return false;
        Token token{Token::null, false, offset(), 0, static_cast<std::uint32_t>(out.size() + 1), 0};
        switch (*p_) {
        case '{':
        case '[':
            // At the limit the reference refuses; short of it by a margin, give up.
            if (open.size() + 1 >= OrgJSON::maxTextDepth) return false;
            token.kind = *p_ == '{' ? Token::object : Token::array;
            ++p_;
            open.push_back(static_cast<std::uint32_t>(out.size()));
            counts.push_back(0);
            break;
        case '"':
            ++p_;
            token.kind = Token::string;
            token.begin = offset();
            if (!string(token.escaped)) return false;
            token.end = offset() - 1;
            break;
        case 't':
            if (!literal("true")) return false;
            token.kind = Token::true_;
            break;
        case 'f':
            if (!literal("false")) return false;
            token.kind = Token::false_;
            break;
        case 'n':
            if (!literal("null")) return false;
            break;
        default:
            token.kind = Token::integer;
            if (!integer(token.number)) return false;
            break;
        }
        out.push_back(token);
        return true;
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // An integer of up to 18 digits; anything else (a fraction, an
    // exponent, more digits) gives up.
    bool integer(std::int64_t& out) {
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
        if (q != end_ && (*q == '.' || *q == 'e' || *q == 'E')) return false;
        if (q - digits > 18) return false;
        std::int64_t magnitude = 0;
        for (const char* d = digits; d != q; ++d) magnitude = magnitude * 10 + (*d - '0');
        out = negative ? -magnitude : magnitude;
        p_ = q;
        return true;
    }

    static int hexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    static std::uint32_t hex4(const char* p) {
        std::uint32_t out = 0;
        for (int i = 0; i < 4; ++i) out = out * 16 + static_cast<std::uint32_t>(hexValue(p[i]));
        return out;
    }

    bool checkHex4() {
        if (end_ - p_ < 4) return false;
        for (int i = 0; i < 4; ++i) {
            if (hexValue(p_[i]) < 0) return false;
        }
        return true;
    }

    // The rest of a string after its opening quote, checked as the one-pass
    // OrgJSON reader checks it; p_ ends after the closing quote.
    bool string(bool& escaped) {
        for (;;) {
            const char* run = p_;
            bool highBytes = false;
            while (p_ != end_) {
                const auto c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20) break;
                highBytes |= c >= 0x80;
                ++p_;
            }
            if (highBytes && !isValidUTF8(std::string_view(run, static_cast<std::size_t>(p_ - run)))) return false;
            if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
            if (*p_++ == '"') return true;
            escaped = true;
            if (p_ == end_) return false;
            switch (*p_++) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't': break;
            case 'u': {
                if (!checkHex4()) return false;
                const std::uint32_t unit = hex4(p_);
                p_ += 4;
                if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
                    p_ += 2;
                    if (!checkHex4()) return false;
                    const std::uint32_t low = hex4(p_);
                    if (low < 0xDC00 || low > 0xDFFF) return false;
                    p_ += 4;
                }
                break;
            }
            default: return false;
            }
        }
    }

    std::string_view text_;
};

class TextReader {
public:
    TextReader(std::string_view text, const std::vector<Token>& tokens) : text_(text), tokens_(tokens) {}

    OrgNode node(std::uint32_t at) {
        const Token& token = tokens_[at];
        if (token.kind != Token::object) throw GiveUp{};
        std::optional<OrgNodeKind> kind;
        for (std::uint32_t key = at + 1; key < token.next; key = tokens_[key + 1].next) {
            if (isKey(tokens_[key], "type")) {
                const Token& type = tokens_[key + 1];
                if (type.kind != Token::string || type.escaped) throw GiveUp{};
                kind = orgNodeKind(view(type));
                break;
            }
        }
        if (!kind) throw GiveUp{};
        return readers[static_cast<std::size_t>(*kind)](*this, at);
    }

    template <class Record>
    Record record(std::uint32_t at) {
        if constexpr (std::is_same_v<Record, OrgTable>) {
            // A table's flavour is told by two keys: read the way the
            // reference reads it.
            const Token& token = tokens_[at];
            if (token.kind != Token::object) throw GiveUp{};
            return OrgTable::fromJSON(detail::readJSONText(text_.substr(token.begin, token.end - token.begin)));
        } else {
            constexpr bool isNode = OrgNodeRecord<Record>;
            std::string_view context;
            if constexpr (isNode) {
                context = OrgRecordKind<Record>::kindString;
            } else if constexpr (std::is_same_v<Record, OrgDate>) {
                context = "date";
            } else {
                static_assert(std::is_same_v<Record, OrgRep>);
                context = "rep";
            }
            std::optional<NestingGuard> guard;
            if constexpr (isNode) guard.emplace(context);
            const Token& token = tokens_[at];
            if (token.kind != Token::object) throw GiveUp{};
            constexpr std::size_t count = std::tuple_size_v<std::decay_t<decltype(detail::Fields<Record>::list)>>;
            static constexpr auto keys = [] {
                std::array<std::string_view, count> out{};
                std::size_t next = 0;
                std::apply([&](const auto&... field) { ((out[next++] = field.key), ...); }, detail::Fields<Record>::list);
                return out;
            }();
            std::array<std::uint32_t, count> found{};  // the value token, or 0 when absent
            bool typed = false;
            for (std::uint32_t key = at + 1; key < token.next; key = tokens_[key + 1].next) {
                const Token& name = tokens_[key];
                if (name.escaped) throw GiveUp{};
                const std::string_view text = view(name);
                if constexpr (isNode) {
                    if (text == "type") {
                        const Token& type = tokens_[key + 1];
                        if (typed || type.kind != Token::string || type.escaped || view(type) != context) throw GiveUp{};
                        typed = true;
                        continue;
                    }
                }
                std::size_t slot = 0;
                while (slot < count && keys[slot] != text) ++slot;
                if (slot == count || found[slot] != 0) throw GiveUp{};
                found[slot] = key + 1;
            }
            if (isNode && !typed) throw GiveUp{};
            Record out{};
            std::size_t slot = 0;
            detail::forEachField<Record>([&](const auto& field) {
                out.*(field.member) = this->field(field, found[slot++], context);
            });
            return out;
        }
    }

private:
    using Reader = OrgNode (*)(TextReader&, std::uint32_t);
    template <OrgNodeRecord Record>
    static OrgNode readAs(TextReader& reader, std::uint32_t at) {
        return OrgNode(reader.record<Record>(at));
    }
    static constexpr Reader readers[] = {
#define VOXLET_ORG_TEXT_READER(name, Record, string) &readAs<Org##Record>,
        VOXLET_ORG_NODE_KINDS(VOXLET_ORG_TEXT_READER)
#undef VOXLET_ORG_TEXT_READER
    };

    std::string_view view(const Token& token) const { return text_.substr(token.begin, token.end - token.begin); }
    bool isKey(const Token& token, std::string_view key) const { return !token.escaped && view(token) == key; }

    std::string string(std::uint32_t at) {
        const Token& token = tokens_[at];
        if (token.kind != Token::string) throw GiveUp{};
        std::string out;
        Tokens::decode(text_, token, out);
        return out;
    }

    std::vector<OrgNode> nodes(std::uint32_t at) {
        const Token& token = tokens_[at];
        if (token.kind != Token::array) throw GiveUp{};
        std::vector<OrgNode> out;
        std::size_t size = 0;
        for (std::uint32_t e = at + 1; e < token.next; e = tokens_[e].next) ++size;
        out.reserve(size);
        for (std::uint32_t e = at + 1; e < token.next; e = tokens_[e].next) out.push_back(node(e));
        return out;
    }

    bool absent(std::uint32_t at) const { return at == 0 || tokens_[at].kind == Token::null; }

    // One field, as readField reads it from the member's value (at 0 when
    // the member is missing).
    template <class Record, class T>
    T field(const detail::Field<Record, T>& field, std::uint32_t at, std::string_view context) {
        if constexpr (std::is_same_v<T, std::string>) {
            if (at == 0) throw GiveUp{};
            return string(at);
        } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
            if (absent(at)) return std::nullopt;
            return string(at);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
            if (at == 0 || tokens_[at].kind != Token::integer) throw GiveUp{};
            const std::int64_t number = tokens_[at].number;
            if (field.rule == FieldRule::count && (number < 0 || number > ASTDecode::maxCount)) throw GiveUp{};
            return number;
        } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
            if (absent(at)) return std::nullopt;
            if (tokens_[at].kind != Token::integer) throw GiveUp{};
            return tokens_[at].number;
        } else if constexpr (std::is_same_v<T, bool>) {
            if (at == 0) throw GiveUp{};
            if (tokens_[at].kind == Token::true_) return true;
            if (tokens_[at].kind == Token::false_) return false;
            throw GiveUp{};
        } else if constexpr (std::is_same_v<T, std::vector<std::string>> ||
                             std::is_same_v<T, std::optional<std::vector<std::string>>>) {
            if constexpr (IsOptional<T>::value) {
                if (absent(at)) return std::nullopt;
            }
            if (at == 0 || tokens_[at].kind != Token::array) throw GiveUp{};
            std::vector<std::string> out;
            for (std::uint32_t e = at + 1; e < tokens_[at].next; e = tokens_[e].next) out.push_back(string(e));
            return out;
        } else if constexpr (std::is_same_v<T, std::vector<OrgNode>>) {
            if (at == 0) throw GiveUp{};
            return nodes(at);
        } else if constexpr (std::is_same_v<T, std::optional<std::vector<OrgNode>>>) {
            if (absent(at)) return std::nullopt;
            return nodes(at);
        } else if constexpr (IsVector<T>::value) {
            using Element = typename IsVector<T>::Element;
            if (at == 0 || tokens_[at].kind != Token::array) throw GiveUp{};
            T out;
            for (std::uint32_t e = at + 1; e < tokens_[at].next; e = tokens_[e].next) out.push_back(record<Element>(e));
            return out;
        } else if constexpr (isEnum<T>) {
            if (at == 0 || tokens_[at].kind != Token::string || tokens_[at].escaped) throw GiveUp{};
            if (auto parsed = fromRawValue<T>(view(tokens_[at]))) return *parsed;
            throw GiveUp{};
        } else if constexpr (IsOptional<T>::value && isEnum<typename IsOptional<T>::Wrapped>) {
            if (absent(at)) return std::nullopt;
            if (tokens_[at].kind != Token::string || tokens_[at].escaped) throw GiveUp{};
            if (auto parsed = fromRawValue<typename IsOptional<T>::Wrapped>(view(tokens_[at]))) return *parsed;
            throw GiveUp{};
        } else if constexpr (std::is_same_v<T, std::optional<OrgAffiliated>>) {
            // Rare and of many shapes: read the way the reference reads it.
            ASTDecode::Map map;
            if (at != 0) map.insert_or_assign(std::string(field.key), valueJSON(at));
            return readField(map, field, context);
        } else {
            using Wrapped = typename IsOptional<T>::Wrapped;
            if (absent(at)) return std::nullopt;
            return record<Wrapped>(at);
        }
    }

    // The OrgJSON of one value token, read by the reference reader.
    OrgJSON valueJSON(std::uint32_t at) {
        const Token& token = tokens_[at];
        if (token.kind != Token::object && token.kind != Token::array) throw GiveUp{};
        return detail::readJSONText(text_.substr(token.begin, token.end - token.begin));
    }

    std::string_view text_;
    const std::vector<Token>& tokens_;
};

// The tree read straight from the text, or absent when the text is left to
// the reader through OrgJSON (when memory for the tokens runs out, too).
template <class Read>
auto readFromText(std::string_view text, Read read) {
    try {
        std::vector<Token> tokens;
        tokens.reserve(text.size() / 8 + 16);
        if (Tokens(text).split(tokens)) {
            TextReader reader(text, tokens);
            return read(reader);
        }
    } catch (const GiveUp&) {
    } catch (const OrgError&) {
    } catch (const std::bad_alloc&) {
    }
    return decltype(read(std::declval<TextReader&>())){};
}

} // namespace

OrgDocument OrgDocument::fromJSONText(std::string_view text) {
    std::optional<OrgDocument> direct =
        readFromText(text, [](TextReader& reader) { return std::optional<OrgDocument>(reader.record<OrgDocument>(0)); });
    if (direct) return std::move(*direct);
    return OrgDocument::fromJSON(OrgJSON::fromText(text));
}

OrgNode OrgNode::fromJSONText(std::string_view text) {
    std::optional<OrgNode> direct =
        readFromText(text, [](TextReader& reader) { return std::optional<OrgNode>(reader.node(0)); });
    if (direct) return std::move(*direct);
    return OrgNode::fromJSON(OrgJSON::fromText(text));
}

} // namespace voxlet::org
