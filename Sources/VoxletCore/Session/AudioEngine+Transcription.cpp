#include "VoxletCore/Session/AudioEngine.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/MainActor.hpp"
#include "VoxletCore/Audio/AudioFile.hpp"
#include "VoxletCore/Extensions/ErrorDescription.hpp"
#include "VoxletCore/Extensions/LocalTimestamp.hpp"
#include "VoxletCore/Extensions/UUID.hpp"
#include "VoxletCore/Extensions/WordCapitalization.hpp"
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/FileSystemActor.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Foundation/VTraceCollector.hpp"
#include "VoxletCore/Models/WhisperModel.hpp"
#include "VoxletCore/Platform/MainBundle.hpp"
#include "VoxletCore/Models/TranscriptionEngineType.hpp"
#include "VoxletCore/Recognition/TranscriptionError.hpp"

#include <fmt/format.h>

#include <cmath>

namespace voxlet {

namespace {

using SpanStatus = VTraceSpan::SpanStatus;

const std::string stopChimeName(Constants::Sounds::stopRecording);

std::filesystem::path bundledSound(const std::string& name) { return MainBundle::resourceDirectory() / (name + ".wav"); }

// The stop chime may never report its end (a stalled or lost sound server):
// the wait gives up one second after the chime should have ended.
constexpr std::chrono::seconds chimeWaitMargin{1};

} // namespace

// ---- Stop and transcribe

concurrency::Task<void> AudioEngine::stopRecordingAndTranscribe(std::optional<VTraceContext> context,
                                                                TranscriptionCompletion completion) {
    auto complete = [&completion] {
        auto call = std::move(completion);
        completion = nullptr;
        if (call) call(std::nullopt, std::nullopt);
    };
    if (concurrency::isCancelled() || state().kind() != AudioEngineState::recording) {
        VLog::shared()->debug("AudioEngine: stopRecordingAndTranscribe ignored: engine not recording (State: " +
                              state().description() + ")");
        complete();
        co_return;
    }
    if (!isRecordingTapInstalled_) {
        stop();
        complete();
        co_return;
    }
    const std::uint64_t generation = ++transcriptionGeneration_;
    setState(AudioEngineState::transcribing);
    stopCapture(true);

    // The engine may be destroyed while this waits: it is held only weakly
    // and looked at again after every wait.
    const std::weak_ptr<AudioEngine*> weak = self_;
    const VTraceContext traceContext = context ? *context : VTraceContext{UUID::random().uuidString()};
    VTraceSpan mainSpan = co_await VTraceCollector::shared().startSpan("Transcription", traceContext, std::nullopt);
    if (weak.expired()) {
        complete();
        co_return;
    }
    co_await endRecordingSpan(traceContext.traceID);
    if (weak.expired() || transcriptionGeneration_ != generation) {
        complete();
        co_return;
    }
    if (startSoundTask) startSoundTask->cancel();
    co_await stopAndPlayFeedback(generation);
    if (weak.expired() || transcriptionGeneration_ != generation) {
        complete();
        co_return;
    }
    if (concurrency::isCancelled()) {
        stop();
        complete();
        co_return;
    }
    const auto recording = recordingURL();
    if (!FileSystemActor::shared().fileExists(recording)) {
        co_await handleMissingRecording(mainSpan, std::move(completion));
        co_return;
    }
    setState(AudioEngineState::transcribing);
    auto run = transcriptionRunConfig(recording);
    installPendingTranscriptionCompletion(std::move(completion), generation);
    if (!transcribeAction) co_await selectConfiguredTranscriptionEngine(whisperBinaryPathOverride());
    // A destroyed engine has already released the caller it held.
    if (weak.expired()) co_return;
    startTranscriptionRun(std::move(run), mainSpan, generation, true);
}

WhisperTranscriptionConfig AudioEngine::transcriptionRunConfig(const std::filesystem::path& recording) {
    WhisperTranscriptionConfig run;
    run.request.recordingURL = recording;
    run.request.languageCode = configuration_->selectedTranscriptionLanguage.get();
    run.request.modelsDir = configuration_->modelsDir();
    run.request.audioDuration = getAudioDuration(recording);
    run.request.selectedTranscriptionEngine = configuration_->selectedTranscriptionEngine.get();
    run.request.enableDebugLogging = configuration_->enableDebugLogging.get();
    run.settings = WhisperTranscriptionSettings{configuration_->selectedWhisperModel.get(), whisperBinaryPathOverride(),
                                                configuration_->enableCoreML.get()};
    return run;
}

void AudioEngine::startTranscriptionRun(WhisperTranscriptionConfig run, VTraceSpan mainSpan, std::uint64_t generation,
                                        bool exportsDebugRecording) {
    std::shared_ptr<TranscriptionEngining> engineForRequest = transcribeAction ? nullptr : transcriptionEngine_;
    std::weak_ptr<AudioEngine*> weak = self_;
    auto task = [weak, run = std::move(run), mainSpan = std::move(mainSpan), generation, engineForRequest,
                 exportsDebugRecording]() -> concurrency::Task<void> {
        // Holding the token would not keep the engine alive, only hide that
        // it is gone: the run takes the engine once and looks again itself.
        AudioEngine* engine = nullptr;
        if (auto self = weak.lock()) engine = *self;
        if (!engine) co_return;
        co_await engine->runTranscriptionTask(run.request, run.settings, mainSpan, generation, engineForRequest,
                                               exportsDebugRecording);
    };
    currentTranscriptionTask = spawn(concurrency::MainActor::executor(), std::move(task));
}

void AudioEngine::installPendingTranscriptionCompletion(TranscriptionCompletion completion, std::uint64_t generation) {
    auto replaced = std::move(pendingTranscriptionCompletion_);
    pendingTranscriptionCompletion_ = std::move(completion);
    pendingTranscriptionGeneration_ = generation;
    // The replaced run can no longer deliver; its caller still hears once.
    if (replaced) replaced(std::nullopt, std::nullopt);
}

concurrency::Task<void> AudioEngine::handleMissingRecording(VTraceSpan mainSpan, TranscriptionCompletion completion) {
    VLog::shared()->error("AudioEngine: Recording file missing");
    setState(AudioEngineState::makeFailed("Recording file missing"));
    co_await VTraceCollector::shared().endSpan(mainSpan, SpanStatus::error);
    if (completion) completion(std::nullopt, std::nullopt);
}

concurrency::Task<void> AudioEngine::endRecordingSpan(std::string traceID) {
    auto& collector = VTraceCollector::shared();
    const auto spans = co_await collector.getSpans(traceID);
    for (const auto& span : spans) {
        if (span.name == "Recording" && span.status == SpanStatus::active) {
            co_await collector.endSpan(span, SpanStatus::success);
            co_return;
        }
    }
}

// ---- The stop chime

concurrency::Task<void> AudioEngine::stopAndPlayFeedback(std::uint64_t generation) {
    VLog::shared()->debug("AudioEngine: stopAndPlayFeedback sequence initiated");
    const std::weak_ptr<AudioEngine*> weak = self_;
    stopCapture(true);
    if (configuration_->enableSoundFeedback.get()) {
        if (onEvent) onEvent("sound_stop");
        const auto path = bundledSound(stopChimeName);
        bool throughGraph = false;
        if (audioPlayEngine_->isRunning() && fileManager->fileExists(path.string())) {
            std::shared_ptr<AudioFile> file;
            try {
                file = AudioFile::openForReading(path, *fileManager);
            } catch (const std::exception&) {
                file.reset();
            }
            if (file) {
                throughGraph = true;
                const AudioFormat format = file->processingFormat();
                if (!isPlayerNodeAttached_) {
                    VLog::shared()->debug("AudioEngine: Preparing engine for operation...");
                    setupAudioPlayEngine();
                }
                wirePlayerNodeWithoutTimePitch(format);
                playerNode_->play();
                std::shared_ptr<const AudioPCMBuffer> buffer;
                try {
                    buffer = file->readAll();
                } catch (const std::exception&) {
                    // A chime that cannot be read is no reason to keep the words.
                    buffer.reset();
                }
                if (!buffer) {
                    if (transcriptionGeneration_ == generation) teardownEngine();
                    co_return;
                }
                auto completion = std::make_shared<AudioEngineFeedbackCompletion>();
                recordingFeedbackCompletion = completion;
                playerNode_->schedulePlaybackBuffer(buffer, [completion] { completion->finish(); });
                const double seconds =
                    format.sampleRate > 0 ? static_cast<double>(file->length()) / format.sampleRate : 0.0;
                const auto bound = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds)) +
                                   std::chrono::duration_cast<Duration>(chimeWaitMargin);
                auto clock = clock_;
                auto giveUp = [clock, completion, bound]() -> concurrency::Task<void> {
                    try {
                        co_await clock->sleep(bound);
                    } catch (const concurrency::CancellationError&) {
                        co_return;
                    }
                    if (!completion->isFinished()) {
                        VLog::shared()->warning("AudioEngine: Stop chime did not report its end; going on without it");
                    }
                    completion->finish();
                };
                auto timer = spawn(concurrency::MainActor::executor(), std::move(giveUp));
                auto onCancel = [completion] { completion->finish(); };
                co_await concurrency::withTaskCancellationHandler(completion->wait(), onCancel);
                timer.cancel();
                if (weak.expired() || transcriptionGeneration_ != generation) co_return;
                recordingFeedbackCompletion.reset();
                if (!concurrency::isCancelled()) {
                    try {
                        co_await clock_->sleep(std::chrono::milliseconds(100));
                    } catch (const concurrency::CancellationError&) {
                        // The pause is a courtesy; the teardown follows either way.
                    }
                }
                if (weak.expired()) co_return;
                if (transcriptionGeneration_ == generation) teardownEngine();
                co_return;
            }
        }
        if (!throughGraph) playStopSoundFallback();
    }
    if (transcriptionGeneration_ == generation) teardownEngine();
}

void AudioEngine::playStopSoundFallback() {
    const auto path = bundledSound(stopChimeName);
    if (!fileManager->fileExists(path.string())) return;
    if (fallbackSoundPlayer) fallbackSoundPlayer(path);
}

// ---- The run

concurrency::Task<void> AudioEngine::runTranscriptionTask(TranscriptionRequest request,
                                                          WhisperTranscriptionSettings whisperSettings,
                                                          VTraceSpan mainSpan, std::uint64_t generation,
                                                          std::shared_ptr<TranscriptionEngining> engineForRequest,
                                                          bool exportsDebugRecording) {
    auto& collector = VTraceCollector::shared();
    // The engine may be destroyed during any wait below (it has then
    // released the caller): after each one, a gone engine is not touched.
    const std::weak_ptr<AudioEngine*> weak = self_;
    std::optional<std::string> sourceFilename;
    if (exportsDebugRecording) sourceFilename = co_await exportDebugRecordingAsync(request.recordingURL);
    if (weak.expired()) {
        co_await collector.endSpan(mainSpan, SpanStatus::error);
        co_return;
    }
    if (transcriptionStopTask_) {
        auto previousStop = *transcriptionStopTask_;
        try {
            co_await previousStop.value();
        } catch (...) {
            // A failed stop of the previous engine does not hold this run up.
        }
    }
    if (weak.expired()) {
        co_await collector.endSpan(mainSpan, SpanStatus::error);
        co_return;
    }
    if (concurrency::isCancelled() || transcriptionGeneration_ != generation) co_return;

    const bool whisperRun =
        TranscriptionEngineType::fromPersisted(request.selectedTranscriptionEngine) == TranscriptionEngineType::whisper;
    if (whisperRun && !WhisperModel::model(whisperSettings.modelName)) {
        VLog::shared()->error("AudioEngine: Selected Whisper model '" + whisperSettings.modelName +
                              "' not found in definitions. Aborting transcription.");
        co_await collector.endSpan(mainSpan, SpanStatus::error);
        if (!weak.expired()) finishTranscription(std::nullopt, std::nullopt, generation);
        co_return;
    }

    if (transcribeAction) {
        auto action = transcribeAction;
        std::optional<std::string> text;
        std::optional<std::string> failure;
        try {
            auto transcription = action(request);
            text = co_await transcription;
        } catch (const std::exception&) {
            failure = errorDescription(std::current_exception());
        }
        if (weak.expired()) {
            co_await collector.endSpan(mainSpan, SpanStatus::error);
            co_return;
        }
        if (failure) {
            VLog::shared()->error("AudioEngine: Mock transcription failed: " + *failure);
            co_await collector.endSpan(mainSpan, SpanStatus::error);
            if (!weak.expired()) finishTranscription(std::nullopt, std::nullopt, generation);
            co_return;
        }
        VLog::shared()->debug("AudioEngine: Transcription successful (Mock)");
        const bool cancelled = concurrency::isCancelled();
        co_await collector.endSpan(mainSpan, SpanStatus::success);
        if (weak.expired()) co_return;
        if (cancelled) text.reset();
        finishTranscription(std::move(text), std::nullopt, generation);
        co_return;
    }

    auto engine = engineForRequest ? engineForRequest : transcriptionEngine_;
    if (!engine) {
        VLog::shared()->error("AudioEngine: No transcription engine selected.");
        co_await collector.endSpan(mainSpan, SpanStatus::error);
        if (!weak.expired()) finishTranscription(std::nullopt, std::nullopt, generation);
        co_return;
    }
    activeTranscriptionEngine_ = engine;
    const std::string engineID = engine->engineID();

    std::optional<std::string> text;
    std::optional<std::string> failure;
    bool processFailed = false;
    try {
        auto* whisper = whisperRun ? dynamic_cast<WhisperTranscribing*>(engine.get()) : nullptr;
        if (whisper) {
            WhisperTranscriptionConfig config{request, whisperSettings};
            auto transcription = whisper->transcribe(std::move(config));
            text = co_await transcription;
        } else {
            auto transcription = engine->transcribe(request);
            text = co_await transcription;
        }
    } catch (const TranscriptionError& thrown) {
        failure = thrown.description();
        processFailed = thrown.kind() == TranscriptionError::Kind::processFailed;
    } catch (const std::exception&) {
        failure = errorDescription(std::current_exception());
    }
    if (weak.expired()) {
        co_await collector.endSpan(mainSpan, SpanStatus::error);
        co_return;
    }
    if (failure) {
        VLog::shared()->error("AudioEngine: Transcription failed: " + *failure);
        co_await collector.endSpan(mainSpan, SpanStatus::error);
        if (weak.expired()) co_return;
        if (processFailed && transcriptionGeneration_ == generation) {
            setState(AudioEngineState::makeFailed("Whisper process failed"));
        }
        finishTranscription(std::nullopt, std::nullopt, generation);
        co_return;
    }
    auto metadata = createTranscriptionMetadata(engineID, request, whisperSettings.modelName, sourceFilename);
    const bool cancelled = concurrency::isCancelled();
    co_await collector.endSpan(mainSpan, SpanStatus::success);
    if (weak.expired()) co_return;
    if (cancelled) {
        finishTranscription(std::nullopt, std::nullopt, generation);
        co_return;
    }
    finishTranscription(std::move(text), std::move(metadata), generation);
}

void AudioEngine::finishTranscription(std::optional<std::string> text, std::optional<TranscriptionMetadata> metadata,
                                      std::uint64_t generation) {
    if (generation != transcriptionGeneration_ || pendingTranscriptionGeneration_ != generation ||
        !pendingTranscriptionCompletion_) {
        return;
    }
    auto completion = std::move(pendingTranscriptionCompletion_);
    pendingTranscriptionCompletion_ = nullptr;
    pendingTranscriptionGeneration_.reset();
    currentTranscriptionTask.reset();
    activeTranscriptionEngine_.reset();
    if (state().kind() == AudioEngineState::transcribing) setState(AudioEngineState::idle);
    completion(std::move(text), std::move(metadata));
}

// ---- Metadata, the debug copy, the duration

TranscriptionMetadata AudioEngine::createTranscriptionMetadata(const std::string& engineID,
                                                               const TranscriptionRequest& request,
                                                               const std::string& whisperModelName,
                                                               std::optional<std::string> sourceAudioFilename) {
    TranscriptionMetadata metadata;
    if (engineID.find("whisper") != std::string::npos) {
        bool encoderPresent = false;
        if (auto model = WhisperModel::model(whisperModelName)) {
            encoderPresent = FileSystemActor::shared().fileExists(request.modelsDir / model->coreMLEncoderFolder());
        }
        // The whisper program runs on the CPU here, so that is what the
        // label names when the neural encoder is not there.
        metadata.modelIdentifier =
            "Whisper (" + capitalizedWords(whisperModelName) + (encoderPresent ? " Neural" : " CPU") + ")";
        metadata.engine = "whisper";
        metadata.isCoreML = encoderPresent;
    } else if (engineID.find("parakeet") != std::string::npos) {
        metadata.modelIdentifier = "Parakeet (ONNX)";
        metadata.engine = "parakeet";
        metadata.isCoreML = false;
    } else {
        metadata.modelIdentifier = engineID;
        metadata.isCoreML = false;
    }
    metadata.audioDuration = request.audioDuration;
    metadata.languageCode = request.languageCode;
    metadata.sourceAudioFilename = std::move(sourceAudioFilename);
    return metadata;
}

concurrency::Task<std::optional<std::string>> AudioEngine::exportDebugRecordingAsync(std::filesystem::path url) {
    if (!configuration_->enableDebugLogging.get()) co_return std::nullopt;
    const std::string name = "recording_debug_" + localFileTimestamp() + ".wav";
    const auto folder = VLog::shared()->logDirectory();
    const auto destination = folder / name;
    auto& files = FileSystemActor::shared();
    std::optional<std::string> failure;
    try {
        co_await files.createDirectory(folder, VLog::directoryPermissions);
        co_await files.copyItem(url, destination, false);
    } catch (const std::exception&) {
        failure = errorDescription(std::current_exception());
    }
    if (failure) {
        VLog::shared()->error("AudioEngine: Failed to export debug recording: " + *failure);
        co_return std::nullopt;
    }
    VLog::shared()->debug("AudioEngine: Successfully exported debug recording to " + destination.string());
    co_return name;
}

double AudioEngine::getAudioDuration(const std::filesystem::path& url) const {
    try {
        auto file = AudioFile::openForReading(url, *fileManager);
        const double rate = file->processingFormat().sampleRate;
        if (!(rate > 0) || !std::isfinite(rate)) return 0;
        return static_cast<double>(file->length()) / rate;
    } catch (const std::exception&) {
        VLog::shared()->warning("AudioEngine: Could not determine audio duration: " +
                                errorDescription(std::current_exception()));
        return 0;
    }
}

} // namespace voxlet
