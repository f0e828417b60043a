#include "VoxletCore/Foundation/TranscriptionMetadata.hpp"

#include "VoxletCore/Foundation/TranscriptionMetadataEncodingError.hpp"
#include "VoxletCore/Platform/SQLiteError.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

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

[[noreturn]] void wrongType(const char* key, const char* expected) {
    throw DatabaseDecodingError(std::string("Transcription metadata: the value of \"") + key + "\" is not " +
                                expected);
}

std::optional<std::string> readText(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) wrongType(key, "a string");
    return it->get<std::string>();
}

std::optional<double> readNumber(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_number()) wrongType(key, "a number");
    return it->get<double>();
}

std::optional<bool> readBool(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_boolean()) wrongType(key, "true or false");
    return it->get<bool>();
}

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
    Json object = Json::parse(text.begin(), text.end(), nullptr, false);
    if (object.is_discarded()) throw DatabaseDecodingError("Transcription metadata is not valid JSON");
    if (!object.is_object()) throw DatabaseDecodingError("Transcription metadata is not a JSON object");
    TranscriptionMetadata metadata;
    metadata.traceID = readText(object, "traceID");
    metadata.modelIdentifier = readText(object, "modelIdentifier");
    metadata.engine = readText(object, "engine");
    metadata.isCoreML = readBool(object, "isCoreML");
    metadata.processingDuration = readNumber(object, "processingDuration");
    metadata.audioDuration = readNumber(object, "audioDuration");
    metadata.languageCode = readText(object, "languageCode");
    metadata.sourceAudioFilename = readText(object, "sourceAudioFilename");
    return metadata;
}

} // namespace voxlet
