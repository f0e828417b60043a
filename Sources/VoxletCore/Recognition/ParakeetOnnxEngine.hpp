#pragma once

#include "VoxletCore/Export.hpp"

#include "Concurrency/Task.hpp"
#include "VoxletCore/Foundation/VTraceContext.hpp"
#include "VoxletCore/Platform/FileManagerProviding.hpp"
#include "VoxletCore/Recognition/TranscriptionEngining.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace voxlet {

// The input of one decoder-joint step.
struct VOXLET_CORE_EXPORT DecoderStepContext {
    std::vector<float> encOutFloats; // hidden-major: value (d, t) at d * timeSteps + t
    std::int64_t timeIndex = 0;
    std::int64_t timeSteps = 0;
    std::int64_t hiddenSize = 0;
    std::vector<std::int64_t> decodedTokens;
    std::vector<std::int32_t> currentTargets;
    std::vector<float> state1; // 1280 values, [2, 1, 640]
    std::vector<float> state2;
};

struct VOXLET_CORE_EXPORT DecoderStepResult {
    bool stepDecoded = false;
    std::vector<std::int64_t> decodedTokens;
    std::vector<std::int32_t> currentTargets;
    std::vector<float> state1;
    std::vector<float> state2;
    std::int64_t duration = 0; // frames to advance, 0 to 4

    friend bool operator==(const DecoderStepResult&, const DecoderStepResult&) = default;
};

// The named float outputs of one decoder-joint run; a name that is absent
// is an output the run did not give.
using JointOutputs = std::map<std::string, std::vector<float>>;

// The in-process recognition engine: a Parakeet token-and-duration
// transducer run as three onnxruntime sessions on the CPU (preprocessor
// "nemo128.onnx", encoder "encoder-model.int8.onnx", decoder-joint
// "decoder_joint-model.int8.onnx") with the vocabulary "vocab.txt", all in
// "models/parakeet" below the models root. Sessions load once, on the first
// prewarm or transcription, and stay. Failures are voxlet::Error of domain
// "ParakeetOnnxEngine" (or onnxruntime's, domain "ONNXRuntime"), or
// TranscriptionError::modelNotFound for a missing model file.
class VOXLET_CORE_EXPORT ParakeetOnnxEngine final : public TranscriptionEngining {
public:
    static constexpr double sampleRate = 16000.0;
    static constexpr std::int64_t blankId = 8192;
    static constexpr std::int64_t jointWidth = 8198; // 8193 token logits, 5 duration logits
    static constexpr std::size_t stateSize = 1280;   // [2, 1, 640]
    static constexpr std::int64_t chunkSamples = 480000;
    static constexpr std::int64_t overlapSamples = 16000;

    // The models root is handed in by whoever builds the engine (none:
    // an engine that only answers what needs no model file). Loads nothing.
    explicit ParakeetOnnxEngine(std::filesystem::path modelsDir = {});
    ~ParakeetOnnxEngine() override;
    ParakeetOnnxEngine(const ParakeetOnnxEngine&) = delete;
    ParakeetOnnxEngine& operator=(const ParakeetOnnxEngine&) = delete;

    std::string engineID() const override { return "parakeet-onnx"; }

    // Snapshots of the loaded state.
    bool hasFeatureSession() const;
    bool hasEncoderSession() const;
    bool hasDecoderJointSession() const;
    std::map<std::int64_t, std::string> vocab() const;
    std::map<std::string, std::int64_t> specialTokens() const;

    // Only the request's recording is used. Runs on the I/O executor from
    // the load on; cancelling the awaiting task ends it at the next window or
    // decoder step.
    concurrency::Task<std::string> transcribe(TranscriptionRequest request) override;
    // Changes nothing: a transcription ends only when its task is cancelled.
    concurrency::Task<void> stop() override;
    // Loads the sessions; a failure is logged, never thrown.
    concurrency::Task<void> prewarm() override;
    // ("auto", "Auto-Detect") and the catalogue's 25 languages with their
    // English names, in picker order. Needs no model file.
    std::vector<TranscriptionLanguage> getAvailableLanguages() const override;

    // Loads the vocabulary and the three sessions once; concurrent first
    // calls load once. A failed load keeps no session, so the next call tries
    // again.
    concurrency::Task<void> ensureSessionsLoaded();
    // All samples of a recording (16 kHz mono) to the joined transcript of
    // its 30 s windows, on the I/O executor.
    concurrency::Task<std::string> performInference(std::vector<float> audioData, VTraceContext context);
    // One decoder-joint run for `context`.
    DecoderStepResult performDecoderStep(const DecoderStepContext& context) const;
    // The step result of a decoder-joint run's outputs.
    DecoderStepResult processJointOutputs(const JointOutputs& jointOutputs, const DecoderStepContext& context) const;

    // Index (relative to `offset`) of the first largest value of the window;
    // 0 for an empty or ill-placed window. A NaN first value is logged and
    // counts as negative infinity; later NaNs are never chosen.
    static std::int64_t argmax(std::span<const float> values, std::int64_t offset, std::int64_t count);
    static std::string tokensToString(std::span<const std::int64_t> tokens, const std::map<std::int64_t, std::string>& vocab);
    // [8192] whatever the map holds.
    static std::vector<std::int32_t> buildInitialTargets(const std::map<std::string, std::int64_t>& specialTokens);
    // The physical performance cores, else the active processors.
    static std::int32_t getRecommendedThreadCount();
    static std::int32_t recommendedThreadCount(std::optional<std::int32_t> performanceCores, int activeProcessors);

    // Audio input (ParakeetOnnxEngine+Audio.cpp).

    // Any file libsndfile can decode, as 16 kHz mono 32-bit float samples of
    // its first channel (resampled with libsoxr, flushed once), non-finite
    // samples as 0, peak-scaled to 0.95 (quiet audio gains at most 95 times,
    // near-silence none). A file of no frames gives no samples.
    static std::vector<float> loadAudioFile(const std::filesystem::path& url,
                                            FileManagerProviding& fileManager = liveFileManager());
    // The recording's windows (those longformChunkRanges gives for its
    // sample count), scaled as loadAudioFile scales the whole, handed to
    // `body` in order as each is read: the file is read twice (once for its
    // peak), so a long recording never has to fit in memory. Answers the
    // sample count (0 for a file of no frames: no window).
    using WindowBody = std::function<void(std::span<const float> samples)>;
    static std::int64_t forEachAudioWindow(const std::filesystem::path& url, FileManagerProviding& fileManager,
                                           std::int64_t chunkSamples, std::int64_t overlapSamples,
                                           const WindowBody& body);
    struct SampleRange {
        std::int64_t start = 0;
        std::int64_t end = 0;
        friend bool operator==(const SampleRange&, const SampleRange&) = default;
    };
    // Windows of `chunkSamples` starting `chunkSamples - overlapSamples`
    // apart (at least 1); the last ends at `sampleCount`.
    static std::vector<SampleRange> longformChunkRanges(std::int64_t sampleCount, std::int64_t chunkSamples,
                                                        std::int64_t overlapSamples);
    // The windows' transcripts joined, dropping the words a seam heard twice
    // (at most `maxStitchWords`).
    static std::string mergeChunkTranscripts(const std::vector<std::string>& transcripts, std::int64_t maxStitchWords);
    static std::string stitchTranscripts(const std::string& a, const std::string& b, std::int64_t maxWords);

    struct Sessions; // the onnxruntime side (Recognition/detail/ParakeetSessions.hpp)

private:
    struct EncoderResult {
        std::vector<float> encOutFloats;
        std::int64_t timeSteps = 0;
        std::int64_t hiddenSize = 0;
    };
    void loadSessions(const std::filesystem::path& folder);
    void loadVocab(const std::filesystem::path& file);
    EncoderResult runEncoderPhase(std::span<const float> audioData) const;
    std::vector<std::int64_t> runDecoderLoop(const std::vector<float>& encOutFloats, std::int64_t timeSteps,
                                             std::int64_t hiddenSize) const;
    std::shared_ptr<const Sessions> sessions() const;
    std::string inferenceBlocking(const std::vector<float>& audioData, const VTraceContext& context);
    // One window's transcript (empty when it heard nothing).
    std::string transcribeWindow(std::span<const float> samples) const;

    struct State;
    std::filesystem::path modelFolder_;
    std::unique_ptr<State> state_;
};

} // namespace voxlet
