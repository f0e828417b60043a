#pragma once

#include "VoxletCore/Export.hpp"

#include "Concurrency/SerialExecutor.hpp"
#include "VoxletCore/Platform/FileManagerProviding.hpp"
#include "VoxletCore/Onnx/OnnxEnvironment.hpp"
#include "VoxletCore/Synthesis/SupertonicConfig.hpp"
#include "VoxletCore/Synthesis/TTSEngining.hpp"
#include "VoxletCore/Text/UnicodeProcessor.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace voxlet {

// The speech synthesiser: four onnxruntime sessions (duration predictor,
// text encoder, vector estimator, vocoder) run on the CPU for one chunk at a
// time. An actor: every call enters its serial executor, and a synthesis
// has no suspension point once it has started.
class VOXLET_CORE_EXPORT TextToSpeech final : public TTSEngining {
public:
    static constexpr bool chunksInsidePublicInferEntryPoint = false;
    static constexpr bool rejectsEmptyTextIdsWithError = false;
    static constexpr std::int64_t minimumTotalStep = 2;
    static constexpr std::int64_t maximumTotalStep = 12;
    // The longest predicted duration of one chunk, in seconds. A chunk is at
    // most 300 characters, far below this; a model that predicts more is
    // refused before a latent or waveform of that length is sized.
    static constexpr float maximumDuration = 600;

    // The sessions, defined in the core's private
    // "Synthesis/detail/TextToSpeechSessions.hpp".
    struct Sessions;

    TextToSpeech(SupertonicConfig cfgs, UnicodeProcessor textProcessor, std::unique_ptr<Sessions> sessions);
    ~TextToSpeech() override;
    TextToSpeech(const TextToSpeech&) = delete;
    TextToSpeech& operator=(const TextToSpeech&) = delete;

    const SupertonicConfig& cfgs() const noexcept { return cfgs_; }
    const UnicodeProcessor& textProcessor() const noexcept { return textProcessor_; }

    std::int64_t sampleRate() const override { return sampleRate_; }
    concurrency::Task<TTSResult> infer(std::string text, Style style, std::int64_t totalStep, float speed,
                                       float silenceDuration, std::string lang) override;
    concurrency::Task<std::int64_t> lastEffectiveTotalStep() override;
    InferAction inferAction() const override;
    void setInferAction(InferAction action) override;

    // totalStep clamped to 2...12; a change is logged as a warning.
    static std::int64_t clampTotalStep(std::int64_t totalStep);
    // The speed when finite and positive; else voxlet::Error ("TTS", 13,
    // "Invalid synthesis speed: " + the speed).
    static float validatedSpeed(float speed);

private:
    TTSResult inferOnActor(const std::string& text, const Style& style, std::int64_t totalStep, float speed,
                           const std::string& lang);

    SupertonicConfig cfgs_;
    UnicodeProcessor textProcessor_;
    std::unique_ptr<Sessions> sessions_;
    const std::int64_t sampleRate_;
    std::int64_t lastEffectiveTotalStep_ = 0; // touched only on executor_
    mutable std::mutex inferActionLock_;
    InferAction inferAction_;
    concurrency::SerialExecutor executor_;
};

// Builds the synthesiser from a model folder: "tts.json", the four models
// (one default set of session options on the shared environment) and
// "unicode_indexer.json". `useGPU` is refused ("TTS", 1); every other
// failure (file read, JSON decoding, session creation) is thrown on and
// nothing is kept. Blocks: call it on the I/O executor.
VOXLET_CORE_EXPORT std::shared_ptr<TextToSpeech> loadTextToSpeech(const std::string& folder, bool useGPU,
                                                                  OnnxEnvironment::Environment& environment,
                                                                  FileManagerProviding& fileManager = liveFileManager());

} // namespace voxlet
