#include "VoxletCore/Foundation/TranscriptionMetadata.hpp"

#include "VoxletCore/Foundation/TranscriptionMetadataEncodingError.hpp"
#include "VoxletCore/Platform/SQLiteError.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <variant>

namespace voxlet {

namespace {

using Json = nlohmann::json;

void putText(Json& object, const char* key, const std::optional<std::string>& value) {
    if (value) object[key] = *value;
}

void putNumber(Json& object, const char* key, const std::optional<double>& value) {
    if (!value) return;
    if (!std::isfinite(*value)) {
        throw TranscriptionMetadataEncodingError(std::string("Unable to encode ") + key +
                                                 ": a number that is not finite");
    }
    object[key] = *value;
}

// Reads the object event by event: the history reads one per row, and a
// document tree per row would cost more than the row itself.
class MetadataReader : public nlohmann::json_sax<Json> {
public:
    explicit MetadataReader(TranscriptionMetadata& metadata) : metadata_(metadata) {}

    std::optional<std::string> problem;

    bool null() override {
        return scalar(Kind::unknown, [](Field f) {
            std::visit([](auto* target) { if (target) target->reset(); }, f.target);
        });
    }
    bool boolean(bool v) override {
        return scalar(Kind::flag, [&](Field f) { *std::get<std::optional<bool>*>(f.target) = v; });
    }
    bool number_integer(number_integer_t v) override { return number(static_cast<double>(v)); }
    bool number_unsigned(number_unsigned_t v) override { return number(static_cast<double>(v)); }
    bool number_float(number_float_t v, const string_t&) override { return number(v); }
    bool string(string_t& v) override {
        // Copied, not moved: the parser keeps its buffer for the next token.
        return scalar(Kind::text, [&](Field f) { std::get<std::optional<std::string>*>(f.target)->emplace(v); });
    }
    bool binary(binary_t&) override { return fail("Transcription metadata is not valid JSON"); }
    bool start_object(std::size_t) override {
        if (depth_ == 0) {
            depth_ = 1;
            return true;
        }
        return nest();
    }
    bool end_object() override { return unnest(); }
    bool start_array(std::size_t) override {
        if (depth_ == 0) return fail(notAnObject);
        return nest();
    }
    bool end_array() override { return unnest(); }
    bool key(string_t& k) override {
        if (depth_ == 1) key_.assign(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return fail("Transcription metadata is not valid JSON");
    }

private:
    static constexpr const char* notAnObject = "Transcription metadata is not a JSON object";

    enum class Kind { text, flag, number, unknown };
    struct Field {
        Kind kind;
        std::variant<std::optional<std::string>*, std::optional<bool>*, std::optional<double>*> target;
    };

    Field field() {
        auto text = [](std::optional<std::string>& f) { return Field{Kind::text, &f}; };
        auto duration = [](std::optional<double>& f) { return Field{Kind::number, &f}; };
        if (key_ == "traceID") return text(metadata_.traceID);
        if (key_ == "modelIdentifier") return text(metadata_.modelIdentifier);
        if (key_ == "engine") return text(metadata_.engine);
        if (key_ == "isCoreML") return Field{Kind::flag, &metadata_.isCoreML};
        if (key_ == "processingDuration") return duration(metadata_.processingDuration);
        if (key_ == "audioDuration") return duration(metadata_.audioDuration);
        if (key_ == "languageCode") return text(metadata_.languageCode);
        if (key_ == "sourceAudioFilename") return text(metadata_.sourceAudioFilename);
        return Field{Kind::unknown, static_cast<std::optional<std::string>*>(nullptr)};
    }

    static const char* describe(Kind kind) {
        switch (kind) {
        case Kind::text: return "a string";
        case Kind::flag: return "true or false";
        case Kind::number: return "a number";
        case Kind::unknown: break;
        }
        return "a value";
    }

    // A scalar of `kind` (unknown: null, which every field takes) for the
    // current key. Values inside an unknown key's value are skipped.
    template <class Assign>
    bool scalar(Kind kind, Assign assign) {
        if (depth_ == 0) return fail(notAnObject);
        if (depth_ > 1) return true;
        Field f = field();
        if (f.kind == Kind::unknown) return true;
        if (kind != Kind::unknown && kind != f.kind) return wrongType(f.kind);
        assign(f);
        return true;
    }

    bool number(double v) {
        return scalar(Kind::number, [&](Field f) { *std::get<std::optional<double>*>(f.target) = v; });
    }

    // An array or object inside the metadata: only an unknown key may hold one.
    bool nest() {
        if (depth_ == 1) {
            Field f = field();
            if (f.kind != Kind::unknown) return wrongType(f.kind);
        }
        ++depth_;
        return true;
    }
    bool unnest() {
        --depth_;
        return true;
    }
    bool wrongType(Kind expected) {
        return fail("Transcription metadata: the value of \"" + key_ + "\" is not " + describe(expected));
    }
    bool fail(std::string why) {
        if (!problem) problem = std::move(why);
        return false;
    }

    TranscriptionMetadata& metadata_;
    std::size_t depth_ = 0;
    std::string key_;
};

// The form jsonText() writes, read without the general parser: one flat
// object of strings (ASCII, simple escapes), numbers with a fraction or an
// exponent, true, false and null, no white space. Reading the history spends
// most of its time on the metadata, and nearly every row has this form.
// Returns false, with `metadata` in any state, for anything else (nesting,
// \u escapes, bytes beyond ASCII, integers, white space, a wrong type, an
// error): the general parser then reads the text and gives its verdict.
class CanonicalReader {
public:
    explicit CanonicalReader(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

    bool read(TranscriptionMetadata& metadata) {
        if (!take('{')) return false;
        if (take('}')) return at_ == end_;
        for (;;) {
            if (!string(key_, keyBuffer_)) return false;
            if (!take(':')) return false;
            if (!value(metadata)) return false;
            if (take(',')) continue;
            if (!take('}')) return false;
            return at_ == end_;
        }
    }

private:
    bool take(char c) {
        if (at_ == end_ || *at_ != c) return false;
        ++at_;
        return true;
    }

    bool word(std::string_view w) {
        if (static_cast<std::size_t>(end_ - at_) < w.size() || std::string_view(at_, w.size()) != w) return false;
        at_ += w.size();
        return true;
    }

    // A string of ASCII characters with the escapes \" \\ \/ \b \f \n \r \t:
    // a view of the text itself when it has no escape, else of `buffer`.
    bool string(std::string_view& out, std::string& buffer) {
        if (!take('"')) return false;
        const char* run = at_;
        bool escaped = false;
        for (;;) {
            while (at_ != end_ && plain[static_cast<unsigned char>(*at_)]) ++at_;
            if (at_ == end_) return false;
            const auto c = static_cast<unsigned char>(*at_);
            if (c == '"') {
                if (escaped) {
                    buffer.append(run, at_);
                    out = buffer;
                } else {
                    out = std::string_view(run, static_cast<std::size_t>(at_ - run));
                }
                ++at_;
                return true;
            }
            if (c < 0x20 || c >= 0x80) return false;
            if (c != '\\') {
                ++at_;
                continue;
            }
            if (!escaped) buffer.clear();
            escaped = true;
            buffer.append(run, at_);
            if (++at_ == end_) return false;
            switch (*at_) {
            case '"': buffer += '"'; break;
            case '\\': buffer += '\\'; break;
            case '/': buffer += '/'; break;
            case 'b': buffer += '\b'; break;
            case 'f': buffer += '\f'; break;
            case 'n': buffer += '\n'; break;
            case 'r': buffer += '\r'; break;
            case 't': buffer += '\t'; break;
            default: return false;
            }
            run = ++at_;
        }
    }

    // The bytes a stored string holds as they are: ASCII but for controls,
    // the quote and the backslash.
    static constexpr auto plain = [] {
        std::array<bool, 256> table{};
        for (int c = 0x20; c < 0x80; ++c) table[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
        return table;
    }();

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // A JSON number with a fraction or an exponent (the general parser reads
    // a bare integer through another path), as the nearest double.
    bool number(double& out) {
        const char* start = at_;
        take('-');
        if (at_ == end_ || !isDigit(*at_)) return false;
        if (*at_ == '0') {
            ++at_;
        } else {
            while (at_ != end_ && isDigit(*at_)) ++at_;
        }
        bool real = false;
        if (take('.')) {
            if (at_ == end_ || !isDigit(*at_)) return false;
            while (at_ != end_ && isDigit(*at_)) ++at_;
            real = true;
        }
        if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
            ++at_;
            if (!take('+')) take('-');
            if (at_ == end_ || !isDigit(*at_)) return false;
            while (at_ != end_ && isDigit(*at_)) ++at_;
            real = true;
        }
        if (!real) return false;
        const auto [stop, error] = std::from_chars(start, at_, out);
        return error == std::errc() && stop == at_ && std::isfinite(out);
    }

    bool value(TranscriptionMetadata& metadata) {
        std::optional<std::string>* text = nullptr;
        std::optional<double>* duration = nullptr;
        std::optional<bool>* flag = nullptr;
        if (key_ == "traceID") text = &metadata.traceID;
        else if (key_ == "modelIdentifier") text = &metadata.modelIdentifier;
        else if (key_ == "engine") text = &metadata.engine;
        else if (key_ == "languageCode") text = &metadata.languageCode;
        else if (key_ == "sourceAudioFilename") text = &metadata.sourceAudioFilename;
        else if (key_ == "processingDuration") duration = &metadata.processingDuration;
        else if (key_ == "audioDuration") duration = &metadata.audioDuration;
        else if (key_ == "isCoreML") flag = &metadata.isCoreML;
        if (at_ == end_) return false;
        switch (*at_) {
        case '"': {
            if (!text && (duration || flag)) return false;
            std::string_view value;
            if (!string(value, valueBuffer_)) return false;
            if (text) text->emplace(value);
            return true;
        }
        case 't':
        case 'f': {
            if (!flag && (text || duration)) return false;
            const bool v = *at_ == 't';
            if (!word(v ? "true" : "false")) return false;
            if (flag) *flag = v;
            return true;
        }
        case 'n':
            if (!word("null")) return false;
            if (text) text->reset();
            if (duration) duration->reset();
            if (flag) flag->reset();
            return true;
        default: {
            if (text || flag) return false;
            double v = 0;
            if (!number(v)) return false;
            if (duration) *duration = v;
            return true;
        }
        }
    }

    const char* at_;
    const char* end_;
    std::string_view key_;
    std::string keyBuffer_;
    std::string valueBuffer_;
};

} // namespace

std::string TranscriptionMetadata::jsonText() const {
    Json object = Json::object(); // a sorted map: keys come out in code-point order
    putNumber(object, "audioDuration", audioDuration);
    putText(object, "engine", engine);
    if (isCoreML) object["isCoreML"] = *isCoreML;
    putText(object, "languageCode", languageCode);
    putText(object, "modelIdentifier", modelIdentifier);
    putNumber(object, "processingDuration", processingDuration);
    putText(object, "sourceAudioFilename", sourceAudioFilename);
    putText(object, "traceID", traceID);
    // A text that is not valid UTF-8 (a file name can be any bytes) keeps the
    // record: its bad bytes become U+FFFD.
    std::string text = object.dump(-1, ' ', false, Json::error_handler_t::replace);
    // A "/" can stand only inside a string here, where "\/" means the same.
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (c == '/') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

TranscriptionMetadata TranscriptionMetadata::fromJSONText(std::string_view text) {
    TranscriptionMetadata metadata;
    if (CanonicalReader(text).read(metadata)) return metadata;
    metadata = TranscriptionMetadata();
    MetadataReader reader(metadata);
    bool ok = Json::sax_parse(text.begin(), text.end(), &reader);
    if (!ok || reader.problem) {
        throw DatabaseDecodingError(reader.problem.value_or("Transcription metadata is not valid JSON"));
    }
    return metadata;
}

} // namespace voxlet
