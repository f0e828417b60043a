#include "VoxletCore/Synthesis/TextToSpeech.hpp"

#include "VoxletCore/Onnx/detail/OrtTensorValue.hpp"
#include "VoxletCore/Synthesis/detail/TextToSpeechSessions.hpp"

#include "Base/Error.hpp"
#include "Concurrency/Cancellation.hpp"
#include "Concurrency/SwitchTo.hpp"
#include "VoxletCore/Extensions/detail/JSONReading.hpp"
#include "VoxletCore/Foundation/TTSLanguagePolicy.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Onnx/TensorUtils.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <cmath>
#include <utility>

namespace voxlet {

using concurrency::Task;

namespace {

constexpr const char* kDomain = "TTS";
// Far above any real configuration or indexer (the indexer of every Unicode
// scalar is a few megabytes); a larger file is not read into memory.
constexpr std::int64_t kMaxConfigBytes = std::int64_t{1} << 20;
constexpr std::int64_t kMaxIndexerBytes = std::int64_t{64} << 20;

Error ttsError(int code, std::string description) { return Error(kDomain, code, std::move(description)); }

// A float as written in messages: the shortest form that reads back, with
// ".0" on whole numbers ("2.0", "0.1", "-inf", "nan").
std::string floatText(float value) {
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".eni") == std::string::npos) text += ".0";
    return text;
}

std::string readText(FileManagerProviding& files, const std::string& path, std::int64_t maxBytes) {
    const auto bytes = files.contentsOfFile(path, maxBytes);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::int64_t> decodeIndexer(std::string_view text) {
    const json::Value root = json::parse(text);
    const json::Value& entries = json::array(root, "");
    std::vector<std::int64_t> indexer;
    indexer.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) indexer.push_back(json::int64(entries[i], json::joinPath("", i)));
    return indexer;
}

std::set<std::string> outputNamesOf(const Ort::Session& session) {
    std::set<std::string> names;
    Ort::AllocatorWithDefaultOptions allocator;
    for (std::size_t i = 0; i < session.GetOutputCount(); ++i) names.insert(session.GetOutputNameAllocated(i, allocator).get());
    return names;
}

std::size_t elementSize(ONNXTensorElementDataType type) {
    switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64: return 8;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32: return 4;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16: return 2;
    default: return 1;
    }
}

// An output's raw bytes read as floats; the shape is not inspected.
std::vector<float> floatsOf(const Ort::Value& value) {
    const auto info = value.GetTensorTypeAndShapeInfo();
    const std::size_t bytes = info.GetElementCount() * elementSize(info.GetElementType());
    const auto* data = static_cast<const std::uint8_t*>(value.GetTensorRawData());
    return extractFloats(std::span<const std::uint8_t>(data, bytes));
}

// Runs a session with named inputs and returns one named output; a model
// without that output fails with the given code before it runs. The inputs
// are borrowed: the voice's tensors are shared and stay where they are.
Ort::Value runModel(TextToSpeech::Sessions::Loaded& model, std::initializer_list<const char*> names,
                    std::initializer_list<const Ort::Value*> inputs, const char* output, int missingCode,
                    const char* missingText) {
    if (!model.outputNames.contains(output)) throw ttsError(missingCode, missingText);
    const std::vector<const char*> inputNames(names);
    std::vector<const OrtValue*> inputValues;
    inputValues.reserve(inputs.size());
    for (const Ort::Value* value : inputs) inputValues.push_back(static_cast<const OrtValue*>(*value));
    OrtValue* result = nullptr;
    Ort::ThrowOnError(Ort::GetApi().Run(model.session, nullptr, inputNames.data(), inputValues.data(),
                                        inputValues.size(), &output, 1, &result));
    Ort::Value value(result);
    if (!value || !value.IsTensor()) throw ttsError(missingCode, missingText);
    return value;
}

using Nested = std::vector<std::vector<std::vector<float>>>;

// A nested latent flattened in reading order, with the shape taken from the
// batch size and the first item.
std::unique_ptr<detail::OwnedTensor<float>> flattenedLatent(const Nested& latent, std::int64_t batchSize, int code,
                                                            const char* text) {
    if (latent.empty() || latent[0].empty()) throw ttsError(code, text);
    std::vector<float> values;
    values.reserve(latent.size() * latent[0].size() * latent[0][0].size());
    for (const auto& item : latent) {
        for (const auto& row : item) values.insert(values.end(), row.begin(), row.end());
    }
    return std::make_unique<detail::OwnedTensor<float>>(
        std::move(values), std::vector<std::int64_t>{batchSize, static_cast<std::int64_t>(latent[0].size()),
                                                     static_cast<std::int64_t>(latent[0][0].size())});
}

Nested reshapeLatent(const std::vector<float>& values, std::int64_t batchSize, std::int64_t rows, std::int64_t columns) {
    const auto needed = static_cast<std::size_t>(batchSize * rows * columns);
    if (values.size() < needed) {
        throw ttsError(13, fmt::format("Denoised latent size mismatch: expected {} floats, got {}", needed, values.size()));
    }
    Nested latent(static_cast<std::size_t>(batchSize),
                  std::vector<std::vector<float>>(static_cast<std::size_t>(rows), std::vector<float>(static_cast<std::size_t>(columns))));
    std::size_t next = 0;
    for (auto& item : latent) {
        for (auto& row : item) {
            for (auto& value : row) value = values[next++];
        }
    }
    return latent;
}

} // namespace

TextToSpeech::TextToSpeech(SupertonicConfig cfgs, UnicodeProcessor textProcessor, std::unique_ptr<Sessions> sessions)
    : cfgs_(cfgs), textProcessor_(std::move(textProcessor)), sessions_(std::move(sessions)),
      sampleRate_(cfgs.audioEncoder.sampleRate) {}

TextToSpeech::~TextToSpeech() = default;

std::int64_t TextToSpeech::clampTotalStep(std::int64_t totalStep) {
    const std::int64_t effective = std::clamp(totalStep, minimumTotalStep, maximumTotalStep);
    if (effective != totalStep) {
        vlog(VLogLevel::warning, "Supertonic: totalStep ({}) outside {}...{}. Clamping to {}.",
                                totalStep, minimumTotalStep, maximumTotalStep, effective);
    }
    return effective;
}

float TextToSpeech::validatedSpeed(float speed) {
    if (!std::isfinite(speed) || speed <= 0) throw ttsError(13, "Invalid synthesis speed: " + floatText(speed));
    return speed;
}

TTSEngining::InferAction TextToSpeech::inferAction() const {
    std::lock_guard guard(inferActionLock_);
    return inferAction_;
}

void TextToSpeech::setInferAction(InferAction action) {
    std::lock_guard guard(inferActionLock_);
    inferAction_ = std::move(action);
}

Task<std::int64_t> TextToSpeech::lastEffectiveTotalStep() {
    co_await concurrency::switchTo(executor_);
    co_return lastEffectiveTotalStep_;
}

Task<TTSResult> TextToSpeech::infer(std::string text, Style style, std::int64_t totalStep, float speed,
                                    float /*silenceDuration*/, std::string lang) {
    co_await concurrency::switchTo(executor_);
    if (auto action = inferAction()) {
        co_return co_await action();
    }
    co_return inferOnActor(text, style, totalStep, speed, lang);
}

TTSResult TextToSpeech::inferOnActor(const std::string& text, const Style& style, std::int64_t totalStep, float speed,
                                     const std::string& lang) {
    concurrency::checkCancellation();
    const std::int64_t steps = clampTotalStep(totalStep);
    validatedSpeed(speed);
    lastEffectiveTotalStep_ = steps;
    const std::string language = TTSLanguagePolicy::normalized(lang);

    const auto encoded = textProcessor_.call({text}, {language});
    if (encoded.textIds.empty() || encoded.textIds[0].empty()) return TTSResult{};
    constexpr std::int64_t batchSize = 1;

    try {
        // Text tensors; their buffers outlive every run that reads them.
        if (encoded.textIds.empty()) throw ttsError(11, "textIds is empty");
        std::vector<std::int64_t> ids;
        for (const auto& row : encoded.textIds) ids.insert(ids.end(), row.begin(), row.end());
        detail::OwnedTensor<std::int64_t> textIds(
            std::move(ids), {batchSize, static_cast<std::int64_t>(encoded.textIds[0].size())});
        if (encoded.textMask.empty() || encoded.textMask[0].empty()) throw ttsError(12, "textMask is empty or malformed");
        std::vector<float> maskValues;
        for (const auto& item : encoded.textMask) {
            for (const auto& row : item) maskValues.insert(maskValues.end(), row.begin(), row.end());
        }
        detail::OwnedTensor<float> textMask(
            std::move(maskValues), {batchSize, 1, static_cast<std::int64_t>(encoded.textMask[0][0].size())});

        concurrency::checkCancellation();
        std::vector<float> durations =
            floatsOf(runModel(sessions_->dpOrt, {"text_ids", "style_dp", "text_mask"},
                              {&textIds.value, &detail::ortValue(style.durationPredictor()), &textMask.value},
                              "duration", 2, "Failed to get duration output"));
        for (float& duration : durations) {
            duration /= speed;
            // A model that predicts infinity or NaN says nothing usable about
            // the length: it counts as silence, as a negative one does.
            if (!std::isfinite(duration) || duration < 0) duration = 0;
        }
        if (durations.size() != 1) {
            throw ttsError(6, fmt::format("Duration count mismatch: expected {}, got {}", 1, durations.size()));
        }
        if (durations[0] > maximumDuration) {
            throw ttsError(14, "Predicted duration out of range: " + floatText(durations[0]) + " s (at most " +
                                   floatText(maximumDuration) + " s)");
        }

        concurrency::checkCancellation();
        const Ort::Value textEmb =
            runModel(sessions_->textEncOrt, {"text_ids", "style_ttl", "text_mask"},
                     {&textIds.value, &detail::ortValue(style.ttl()), &textMask.value}, "text_emb", 3,
                     "Failed to get text_emb output");

        auto noise = sampleNoisyLatent(durations, sampleRate_, cfgs_.audioEncoder.baseChunkSize,
                                       cfgs_.textToLatent.chunkCompressFactor, cfgs_.textToLatent.latentDim);

        // Denoising: one run of the vector estimator per step.
        std::vector<float> total(static_cast<std::size_t>(batchSize), static_cast<float>(steps));
        detail::OwnedTensor<float> totalStepValue(std::move(total), {batchSize});
        Nested latent = std::move(noise.noisyLatent);
        auto latentMask = flattenedLatent(noise.latentMask, batchSize, 10, "mask is empty or malformed");
        for (std::int64_t step = 0; step < steps; ++step) {
            concurrency::checkCancellation();
            detail::OwnedTensor<float> currentStep(
                std::vector<float>(static_cast<std::size_t>(batchSize), static_cast<float>(step)), {batchSize});
            auto noisy = flattenedLatent(latent, batchSize, 9, "latent is empty or malformed");
            auto denoised = floatsOf(runModel(
                sessions_->vectorEstOrt,
                {"noisy_latent", "text_emb", "style_ttl", "latent_mask", "text_mask", "current_step", "total_step"},
                {&noisy->value, &textEmb, &detail::ortValue(style.ttl()), &latentMask->value, &textMask.value,
                 &currentStep.value, &totalStepValue.value},
                "denoised_latent", 4, "Failed to get denoised_latent output"));
            if (latent.empty() || latent[0].empty()) throw ttsError(8, "currentLatent is empty during denoising");
            latent = reshapeLatent(denoised, batchSize, static_cast<std::int64_t>(latent[0].size()),
                                   static_cast<std::int64_t>(latent[0][0].size()));
        }

        concurrency::checkCancellation();
        if (latent.empty() || latent[0].empty()) throw ttsError(7, "noisyLatent is empty or malformed");
        auto vocoderInput = flattenedLatent(latent, batchSize, 7, "noisyLatent is empty or malformed");
        std::vector<float> wav = floatsOf(runModel(sessions_->vocoderOrt, {"latent"}, {&vocoderInput->value},
                                                   "wav_tts", 5, "Failed to get wav_tts output"));

        const float duration = durations[0];
        const auto samples = static_cast<std::size_t>(static_cast<std::int64_t>(duration * static_cast<float>(sampleRate_)));
        if (wav.size() > samples) wav.resize(samples);
        return TTSResult{std::move(wav), duration};
    } catch (const Ort::Exception& error) {
        throw detail::ortError(error);
    }
}

std::shared_ptr<TextToSpeech> loadTextToSpeech(const std::string& folder, bool useGPU,
                                               OnnxEnvironment::Environment& environment,
                                               FileManagerProviding& fileManager) {
    if (useGPU) throw ttsError(1, "GPU mode is not supported yet");
    vlog(VLogLevel::debug, "Supertonic: Using CPU for inference");
    auto cfgs = SupertonicConfig::decode(readText(fileManager, folder + "/tts.json", kMaxConfigBytes));
    auto sessions = std::make_unique<TextToSpeech::Sessions>(TextToSpeech::Sessions{
        {Ort::Session(nullptr), {}}, {Ort::Session(nullptr), {}}, {Ort::Session(nullptr), {}}, {Ort::Session(nullptr), {}}});
    try {
        // One set of default options: the CPU provider with its own
        // threading serves all four sessions.
        const Ort::SessionOptions options;
        const auto open = [&](const char* name, TextToSpeech::Sessions::Loaded& into) {
            const std::string path = folder + "/" + name;
            into.session = Ort::Session(environment.env, path.c_str(), options);
            into.outputNames = outputNamesOf(into.session);
        };
        open("duration_predictor.onnx", sessions->dpOrt);
        open("text_encoder.onnx", sessions->textEncOrt);
        open("vector_estimator.onnx", sessions->vectorEstOrt);
        open("vocoder.onnx", sessions->vocoderOrt);
    } catch (const Ort::Exception& error) {
        throw detail::ortError(error);
    }
    UnicodeProcessor processor(decodeIndexer(readText(fileManager, folder + "/unicode_indexer.json", kMaxIndexerBytes)));
    return std::make_shared<TextToSpeech>(cfgs, std::move(processor), std::move(sessions));
}

} // namespace voxlet
