#include "VoxletCore/Foundation/TranscriptionMetadata.hpp"

#include "VoxletCore/Foundation/TranscriptionMetadataEncodingError.hpp"
#include "VoxletCore/Platform/SQLiteError.hpp"

#include "VoxletCore/Extensions/detail/SimdJSON.hpp"
#include "Base/JSONNumber.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <variant>

namespace voxlet {

namespace {

using Json = nlohmann::json;
namespace sj = json::sj;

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

// The reference reader, for what the simdjson reader below leaves: reads
// the object event by event, with no document tree, and gives every verdict
// and message.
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

// The metadata read with simdjson: one flat object of strings, numbers,
// true, false and null, as jsonText() writes it (in any order, with any
// spacing and escapes). Reading the history spends most of its time on the
// metadata, and nearly every row has this form. Returns false, with
// `metadata` in any state, for anything else (a fault, a container, a value
// of the wrong type, a number it cannot read as the reference does): the
// reference reader above then reads the text and gives its verdict.
class SimdReader {
public:
    explicit SimdReader(TranscriptionMetadata& metadata) : metadata_(metadata) {}

    bool read(std::string_view text) {
        if (!text.empty() && static_cast<unsigned char>(text.front()) == 0xEF) return false;  // a byte order mark
        json::SimdJSONText reading(text);
        if (!reading.opened()) return false;
        sj::object object;
        if (reading.document().get_object().get(object)) return false;
        return json::eachMember(object, [&](std::string_view key, sj::value member) { return value(key, member); }) &&
               reading.atEnd();
    }

private:
    struct Target {
        std::optional<std::string>* text = nullptr;
        std::optional<double>* number = nullptr;
        std::optional<bool>* flag = nullptr;
        bool known() const { return text || number || flag; }
    };

    Target target(std::string_view key) const {
        if (key == "traceID") return {&metadata_.traceID};
        if (key == "modelIdentifier") return {&metadata_.modelIdentifier};
        if (key == "engine") return {&metadata_.engine};
        if (key == "languageCode") return {&metadata_.languageCode};
        if (key == "sourceAudioFilename") return {&metadata_.sourceAudioFilename};
        if (key == "processingDuration") return {nullptr, &metadata_.processingDuration};
        if (key == "audioDuration") return {nullptr, &metadata_.audioDuration};
        if (key == "isCoreML") return {nullptr, nullptr, &metadata_.isCoreML};
        return {};
    }

    // One member's value, read (and so checked) whether its key is known
    // or not.
    bool value(std::string_view key, sj::value value) {
        const Target to = target(key);
        sj::json_type type{};
        if (value.type().get(type)) return false;
        switch (type) {
        case sj::json_type::string: {
            std::string_view text;
            if ((to.known() && !to.text) || value.get_string().get(text)) return false;
            if (to.text) to.text->emplace(text);
            return true;
        }
        case sj::json_type::number: {
            double number = 0;
            if ((to.known() && !to.number) || !readNumber(value, number)) return false;
            if (to.number) *to.number = number;
            return true;
        }
        case sj::json_type::boolean: {
            bool flag = false;
            if ((to.known() && !to.flag) || value.get_bool().get(flag)) return false;
            if (to.flag) *to.flag = flag;
            return true;
        }
        case sj::json_type::null: {
            bool isNull = false;
            if (value.is_null().get(isNull) || !isNull) return false;
            if (to.text) to.text->reset();
            if (to.number) to.number->reset();
            if (to.flag) to.flag->reset();
            return true;
        }
        default: return false;  // a container: rare, left to the reference
        }
    }

    // A number as the reference gives it: an integer converted from its
    // exact value (so -0 is 0), anything else parsed as a double.
    static bool readNumber(sj::value value, double& out) {
        sj::number_type kind{};
        if (value.get_number_type().get(kind)) return false;
        if (kind == sj::number_type::signed_integer) {
            std::int64_t number = 0;
            if (value.get_int64().get(number)) return false;
            out = static_cast<double>(number);
            return true;
        }
        if (kind == sj::number_type::unsigned_integer) {
            std::uint64_t number = 0;
            if (value.get_uint64().get(number)) return false;
            out = static_cast<double>(number);
            return true;
        }
        std::string_view token = value.raw_json_token();
        if (token.find_first_of(".eE") == std::string_view::npos) return false;
        double parsed = 0;
        if (value.get_double().get(parsed)) return false;
        const auto number = jsonNumberValue(token, parsed);
        if (!number) return false;
        out = *number;
        return true;
    }

    TranscriptionMetadata& metadata_;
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
    if (SimdReader(metadata).read(text)) return metadata;
    metadata = TranscriptionMetadata();
    MetadataReader reader(metadata);
    bool ok = Json::sax_parse(text.begin(), text.end(), &reader);
    if (!ok || reader.problem) {
        throw DatabaseDecodingError(reader.problem.value_or("Transcription metadata is not valid JSON"));
    }
    return metadata;
}

} // namespace voxlet
