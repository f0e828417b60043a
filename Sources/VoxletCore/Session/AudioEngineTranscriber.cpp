#include "VoxletCore/Session/AudioEngineTranscriber.hpp"

#include "Concurrency/CheckedContinuation.hpp"
#include "VoxletCore/Session/AudioEngineSessionControl.hpp"
#include "VoxletCore/Session/AudioEngineSharedState.hpp"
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
#include "VoxletCore/Foundation/TranscriptionEngineType.hpp"
#include "VoxletCore/Models/WhisperModel.hpp"
#include "VoxletCore/Platform/MainBundle.hpp"
#include "VoxletCore/Recognition/ParakeetOnnxEngine.hpp"
#include "VoxletCore/Recognition/TranscriptionError.hpp"
#include "VoxletCore/Recognition/WhisperCliEngine.hpp"
#include "VoxletCore/Session/RetranscriptionFiles.hpp"
#include <cmath>
#include <fmt/format.h>

namespace voxlet {

namespace {

using SpanStatus = VTraceSpan::SpanStatus;

const std::string stopChimeName(Constants::Sounds::stopRecording);

std::filesystem::path bundledSound(const std::string& name) { return MainBundle::resourceDirectory() / (name + ".wav"); }

// The stop chime may never report its end (a stalled or lost sound server):
// the wait gives up one second after the chime should have ended.
constexpr std::chrono::seconds chimeWaitMargin{1};


bool isBlank(const std::string& text) {
    return text.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
}


} // namespace

AudioEngineTranscriber::AudioEngineTranscriber(AudioEngineSharedState& shared, AudioEngineSessionControl& session,
                                               std::shared_ptr<ShellCommandProviding> shellProvider,
                                               std::shared_ptr<TranscriptionEngining> transcriptionEngine,
                                               std::shared_ptr<WhisperPrewarmer> whisperPrewarmer)
    : shared_(shared), session_(session), shellProvider_(std::move(shellProvider)),
      transcriptionEngine_(std::move(transcriptionEngine)), whisperPrewarmer_(std::move(whisperPrewarmer)),
      self_(std::make_shared<AudioEngineTranscriber*>(this)) {
    if (transcriptionEngine_) transcriptionEngineInstallation_ = Installation::explicitEngine;
}

AudioEngineTranscriber::~AudioEngineTranscriber() {
    if (currentTranscriptionTask_) currentTranscriptionTask_->cancel();
    // A caller waiting for its transcript hears, once, with nothing.
    if (pendingTranscriptionCompletion_) {
        auto completion = std::move(pendingTranscriptionCompletion_);
        pendingTranscriptionCompletion_ = nullptr;
        completion(std::nullopt, std::nullopt);
    }
    self_.reset();
}

const AudioEngineState& AudioEngineTranscriber::state() const { return shared_.state(); }

void AudioEngineTranscriber::setState(AudioEngineState state) { session_.setState(std::move(state)); }

std::optional<std::filesystem::path> AudioEngineTranscriber::whisperBinaryPathOverride() const {
    std::lock_guard guard(whisperBinaryPathLock_);
    return whisperBinaryPathOverride_;
}

void AudioEngineTranscriber::setWhisperBinaryPathOverride(std::optional<std::filesystem::path> path) {
    std::lock_guard guard(whisperBinaryPathLock_);
    whisperBinaryPathOverride_ = std::move(path);
}

std::vector<TranscriptionLanguage> AudioEngineTranscriber::getAvailableLanguages() const {
    if (!transcriptionEngine_) return {};
    return transcriptionEngine_->getAvailableLanguages();
}

void AudioEngineTranscriber::cancelTranscriptionTask() {
    if (currentTranscriptionTask_) currentTranscriptionTask_->cancel();
    currentTranscriptionTask_.reset();
}

void AudioEngineTranscriber::dropTranscriptionEngine() {
    transcriptionEngine_.reset();
    transcriptionEngineInstallation_ = Installation::none;
    configuredEngineType_.reset();
}

// ---- Stop and transcribe, awaited

concurrency::Task<TranscriptionResult> AudioEngineTranscriber::stopRecordingAndTranscribe(
    std::optional<VTraceContext> context) {
    // The completion form may deliver during its own call (nothing to
    // transcribe) or any time later (the run, a stop, a newer run, the end
    // of this part): whichever comes, the result lands here once.
    struct Delivery {
        std::optional<TranscriptionResult> result;
        std::optional<concurrency::CheckedContinuation<TranscriptionResult>> waiter;
    };
    auto delivery = std::make_shared<Delivery>();
    auto completion = [delivery](std::optional<std::string> text, std::optional<TranscriptionMetadata> metadata) {
        TranscriptionResult result{std::move(text), std::move(metadata)};
        if (!delivery->waiter) {
            delivery->result = std::move(result);
            return;
        }
        auto waiter = std::move(*delivery->waiter);
        delivery->waiter.reset();
        waiter.resume(std::move(result));
    };
    auto start = stopRecordingAndTranscribe(std::move(context), std::move(completion));
    co_await start;
    if (delivery->result) co_return std::move(*delivery->result);
    auto wait = [delivery](concurrency::CheckedContinuation<TranscriptionResult> continuation) {
        if (delivery->result) {
            continuation.resume(std::move(*delivery->result));
            return;
        }
        delivery->waiter = std::move(continuation);
    };
    co_return co_await concurrency::withCheckedContinuation<TranscriptionResult>(wait);
}

// ---- Stop and transcribe

concurrency::Task<void> AudioEngineTranscriber::stopRecordingAndTranscribe(std::optional<VTraceContext> context,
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
    if (!shared_.isRecordingTapInstalled) {
        session_.stop();
        complete();
        co_return;
    }
    const std::uint64_t generation = ++shared_.transcriptionGeneration;
    setState(AudioEngineState::transcribing);
    session_.stopCapture(true);

    // The engine may be destroyed while this waits: it is held only weakly
    // and looked at again after every wait.
    const std::weak_ptr<AudioEngineTranscriber*> weak = self_;
    const VTraceContext traceContext = context ? *context : VTraceContext{UUID::random().uuidString()};
    VTraceSpan mainSpan = co_await VTraceCollector::shared().startSpan("Transcription", traceContext, std::nullopt);
    if (weak.expired()) {
        complete();
        co_return;
    }
    co_await endRecordingSpan(traceContext.traceID);
    if (weak.expired() || shared_.transcriptionGeneration != generation) {
        complete();
        co_return;
    }
    co_await stopAndPlayFeedback(generation);
    if (weak.expired() || shared_.transcriptionGeneration != generation) {
        complete();
        co_return;
    }
    if (concurrency::isCancelled()) {
        session_.stop();
        complete();
        co_return;
    }
    const auto recording = session_.recordingURL();
    if (!FileSystemActor::shared().fileExists(recording)) {
        co_await handleMissingRecording(mainSpan, std::move(completion));
        co_return;
    }
    setState(AudioEngineState::transcribing);
    auto run = transcriptionRunConfig(recording);
    installPendingTranscriptionCompletion(std::move(completion), generation);
    if (!transcribeAction_) co_await selectConfiguredTranscriptionEngine(whisperBinaryPathOverride());
    // A destroyed engine has already released the caller it held.
    if (weak.expired()) co_return;
    startTranscriptionRun(std::move(run), mainSpan, generation, true);
}

WhisperTranscriptionConfig AudioEngineTranscriber::transcriptionRunConfig(const std::filesystem::path& recording) {
    WhisperTranscriptionConfig run;
    run.request.recordingURL = recording;
    run.request.languageCode = shared_.configuration->selectedTranscriptionLanguage.get();
    run.request.modelsDir = shared_.configuration->modelsDir();
    run.request.audioDuration = getAudioDuration(recording);
    run.request.selectedTranscriptionEngine = shared_.configuration->selectedTranscriptionEngine.get().rawValue();
    run.request.enableDebugLogging = shared_.configuration->enableDebugLogging.get();
    run.settings = WhisperTranscriptionSettings{shared_.configuration->selectedWhisperModel.get(), whisperBinaryPathOverride(),
                                                shared_.configuration->enableCoreML.get()};
    return run;
}

void AudioEngineTranscriber::startTranscriptionRun(WhisperTranscriptionConfig run, VTraceSpan mainSpan, std::uint64_t generation,
                                        bool exportsDebugRecording) {
    std::shared_ptr<TranscriptionEngining> engineForRequest = transcribeAction_ ? nullptr : transcriptionEngine_;
    std::weak_ptr<AudioEngineTranscriber*> weak = self_;
    auto task = [weak, run = std::move(run), mainSpan = std::move(mainSpan), generation, engineForRequest,
                 exportsDebugRecording]() -> concurrency::Task<void> {
        // Holding the token would not keep the engine alive, only hide that
        // it is gone: the run takes the engine once and looks again itself.
        AudioEngineTranscriber* engine = nullptr;
        if (auto self = weak.lock()) engine = *self;
        if (!engine) co_return;
        co_await engine->runTranscriptionTask(run.request, run.settings, mainSpan, generation, engineForRequest,
                                               exportsDebugRecording);
    };
    currentTranscriptionTask_ = spawn(concurrency::MainActor::executor(), std::move(task));
}

void AudioEngineTranscriber::installPendingTranscriptionCompletion(TranscriptionCompletion completion, std::uint64_t generation) {
    auto replaced = std::move(pendingTranscriptionCompletion_);
    pendingTranscriptionCompletion_ = std::move(completion);
    pendingTranscriptionGeneration_ = generation;
    // The replaced run can no longer deliver; its caller still hears once.
    if (replaced) replaced(std::nullopt, std::nullopt);
}

concurrency::Task<void> AudioEngineTranscriber::handleMissingRecording(VTraceSpan mainSpan, TranscriptionCompletion completion) {
    VLog::shared()->error("AudioEngine: Recording file missing");
    setState(AudioEngineState::makeFailed("Recording file missing"));
    co_await VTraceCollector::shared().endSpan(mainSpan, SpanStatus::error);
    if (completion) completion(std::nullopt, std::nullopt);
}

concurrency::Task<void> AudioEngineTranscriber::endRecordingSpan(std::string traceID) {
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

concurrency::Task<void> AudioEngineTranscriber::stopAndPlayFeedback(std::uint64_t generation) {
    VLog::shared()->debug("AudioEngine: stopAndPlayFeedback sequence initiated");
    const std::weak_ptr<AudioEngineTranscriber*> weak = self_;
    session_.stopCapture(true);
    if (shared_.configuration->enableSoundFeedback.get()) {
        if (shared_.onEvent) shared_.onEvent("sound_stop");
        const auto path = bundledSound(stopChimeName);
        bool throughGraph = false;
        if (shared_.audioPlayEngine->isRunning() && shared_.fileManager->fileExists(path.string())) {
            std::shared_ptr<AudioFile> file;
            try {
                file = AudioFile::openForReading(path, *shared_.fileManager);
            } catch (const std::exception&) {
                file.reset();
            }
            if (file) {
                throughGraph = true;
                const AudioFormat format = file->processingFormat();
                if (!shared_.isPlayerNodeAttached) {
                    VLog::shared()->debug("AudioEngine: Preparing engine for operation...");
                    shared_.setupAudioPlayEngine();
                }
                shared_.wirePlayerNodeWithoutTimePitch(format);
                shared_.playerNode->play();
                std::shared_ptr<const AudioPCMBuffer> buffer;
                try {
                    buffer = file->readAll();
                } catch (const std::exception&) {
                    // A chime that cannot be read is no reason to keep the words.
                    buffer.reset();
                }
                if (!buffer) {
                    if (shared_.transcriptionGeneration == generation) session_.teardownEngine();
                    co_return;
                }
                auto completion = std::make_shared<AudioEngineFeedbackCompletion>();
                shared_.recordingFeedbackCompletion = completion;
                shared_.playerNode->schedulePlaybackBuffer(buffer, [completion] { completion->finish(); });
                const double seconds =
                    format.sampleRate > 0 ? static_cast<double>(file->length()) / format.sampleRate : 0.0;
                const auto bound = std::chrono::duration_cast<AudioEngineSharedState::Duration>(std::chrono::duration<double>(seconds)) +
                                   std::chrono::duration_cast<AudioEngineSharedState::Duration>(chimeWaitMargin);
                auto clock = shared_.clock;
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
                if (weak.expired() || shared_.transcriptionGeneration != generation) co_return;
                shared_.recordingFeedbackCompletion.reset();
                if (!concurrency::isCancelled()) {
                    try {
                        co_await shared_.clock->sleep(std::chrono::milliseconds(100));
                    } catch (const concurrency::CancellationError&) {
                        // The pause is a courtesy; the teardown follows either way.
                    }
                }
                if (weak.expired()) co_return;
                if (shared_.transcriptionGeneration == generation) session_.teardownEngine();
                co_return;
            }
        }
        if (!throughGraph) playStopSoundFallback();
    }
    if (shared_.transcriptionGeneration == generation) session_.teardownEngine();
}

void AudioEngineTranscriber::playStopSoundFallback() {
    const auto path = bundledSound(stopChimeName);
    if (!shared_.fileManager->fileExists(path.string())) return;
    if (shared_.fallbackSoundPlayer) shared_.fallbackSoundPlayer(path);
}

// ---- The run

concurrency::Task<void> AudioEngineTranscriber::runTranscriptionTask(TranscriptionRequest request,
                                                          WhisperTranscriptionSettings whisperSettings,
                                                          VTraceSpan mainSpan, std::uint64_t generation,
                                                          std::shared_ptr<TranscriptionEngining> engineForRequest,
                                                          bool exportsDebugRecording) {
    auto& collector = VTraceCollector::shared();
    // The engine may be destroyed during any wait below (it has then
    // released the caller): after each one, a gone engine is not touched.
    const std::weak_ptr<AudioEngineTranscriber*> weak = self_;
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
    if (concurrency::isCancelled() || shared_.transcriptionGeneration != generation) co_return;

    const bool whisperRun =
        TranscriptionEngineType::fromPersisted(request.selectedTranscriptionEngine) == TranscriptionEngineType::whisper;
    if (whisperRun && !WhisperModel::model(whisperSettings.modelName)) {
        VLog::shared()->error("AudioEngine: Selected Whisper model '" + whisperSettings.modelName +
                              "' not found in definitions. Aborting transcription.");
        co_await collector.endSpan(mainSpan, SpanStatus::error);
        if (!weak.expired()) finishTranscription(std::nullopt, std::nullopt, generation);
        co_return;
    }

    if (transcribeAction_) {
        auto action = transcribeAction_;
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
        if (processFailed && shared_.transcriptionGeneration == generation) {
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

void AudioEngineTranscriber::finishTranscription(std::optional<std::string> text, std::optional<TranscriptionMetadata> metadata,
                                      std::uint64_t generation) {
    if (generation != shared_.transcriptionGeneration || pendingTranscriptionGeneration_ != generation ||
        !pendingTranscriptionCompletion_) {
        return;
    }
    auto completion = std::move(pendingTranscriptionCompletion_);
    pendingTranscriptionCompletion_ = nullptr;
    pendingTranscriptionGeneration_.reset();
    currentTranscriptionTask_.reset();
    activeTranscriptionEngine_.reset();
    if (state().kind() == AudioEngineState::transcribing) setState(AudioEngineState::idle);
    completion(std::move(text), std::move(metadata));
}

// ---- Metadata, the debug copy, the duration

TranscriptionMetadata AudioEngineTranscriber::createTranscriptionMetadata(const std::string& engineID,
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

concurrency::Task<std::optional<std::string>> AudioEngineTranscriber::exportDebugRecordingAsync(std::filesystem::path url) {
    if (!shared_.configuration->enableDebugLogging.get()) co_return std::nullopt;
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

double AudioEngineTranscriber::getAudioDuration(const std::filesystem::path& url) const {
    try {
        auto file = AudioFile::openForReading(url, *shared_.fileManager);
        const double rate = file->processingFormat().sampleRate;
        if (!(rate > 0) || !std::isfinite(rate)) return 0;
        return static_cast<double>(file->length()) / rate;
    } catch (const std::exception&) {
        VLog::shared()->warning("AudioEngine: Could not determine audio duration: " +
                                errorDescription(std::current_exception()));
        return 0;
    }
}


// ---- Retranscription



concurrency::Task<void> AudioEngineTranscriber::retranscribe(RetranscriptionSource source, std::optional<VTraceContext> context,
                                                  RetranscriptionCompletion completion) {
    auto complete = [&completion](RetranscriptionOutcome::Kind kind) {
        auto call = std::move(completion);
        completion = nullptr;
        if (call) call(RetranscriptionOutcome::of(kind));
    };
    const auto kind = state().kind();
    if (kind == AudioEngineState::recording || kind == AudioEngineState::transcribing ||
        kind == AudioEngineState::speaking) {
        VLog::shared()->debug("AudioEngine: retranscribe ignored because the engine is busy");
        complete(RetranscriptionOutcome::busy);
        co_return;
    }
    const auto url = resolvedRecordingURL(source);
    if (!url) {
        VLog::shared()->error("AudioEngine: retranscribe ignored because the recording path is invalid");
        complete(RetranscriptionOutcome::unavailable);
        co_return;
    }
    if (!FileSystemActor::shared().fileExists(*url)) {
        VLog::shared()->error("AudioEngine: retranscribe ignored because the recording file is missing");
        complete(RetranscriptionOutcome::unavailable);
        co_return;
    }
    std::optional<std::chrono::system_clock::time_point> modifiedAt;
    try {
        modifiedAt = shared_.fileManager->attributesOfItem(url->string()).modificationDate;
    } catch (const std::exception&) {
        modifiedAt.reset();
    }

    const std::uint64_t generation = ++shared_.transcriptionGeneration;
    setState(AudioEngineState::transcribing);
    const VTraceContext traceContext = context ? *context : VTraceContext{UUID::random().uuidString()};
    auto& collector = VTraceCollector::shared();
    // Held weakly and looked at again after each wait: the engine may be
    // destroyed meanwhile.
    const std::weak_ptr<AudioEngineTranscriber*> weak = self_;
    VTraceSpan mainSpan = co_await collector.startSpan("Retranscription", traceContext, std::nullopt);
    if (weak.expired() || shared_.transcriptionGeneration != generation) {
        co_await collector.endSpan(mainSpan, VTraceSpan::SpanStatus::error);
        complete(RetranscriptionOutcome::failed);
        co_return;
    }

    auto run = transcriptionRunConfig(*url);

    if (!transcribeAction_) {
        co_await selectConfiguredTranscriptionEngine(whisperBinaryPathOverride());
        if (weak.expired() || shared_.transcriptionGeneration != generation) {
            co_await collector.endSpan(mainSpan, VTraceSpan::SpanStatus::error);
            complete(RetranscriptionOutcome::failed);
            co_return;
        }
    }

    auto outcome = [completion = std::move(completion), modifiedAt](std::optional<std::string> text,
                                                                    std::optional<TranscriptionMetadata> metadata) {
        if (!completion) return;
        if (!text) {
            completion(RetranscriptionOutcome::of(RetranscriptionOutcome::failed));
        } else if (isBlank(*text)) {
            completion(RetranscriptionOutcome::of(RetranscriptionOutcome::empty));
        } else {
            completion(RetranscriptionOutcome{RetranscriptionOutcome::transcribed, std::move(*text), std::move(metadata),
                                              modifiedAt});
        }
    };
    installPendingTranscriptionCompletion(std::move(outcome), generation);
    startTranscriptionRun(std::move(run), mainSpan, generation, false);
}

std::optional<std::filesystem::path> AudioEngineTranscriber::resolvedRecordingURL(const RetranscriptionSource& source) {
    if (source.kind == RetranscriptionSource::latestCapture) return session_.recordingURL();
    return RetranscriptionFiles::retainedRecordingURL(source.fileName, VLog::shared()->logDirectory());
}


// ---- Stopping a transcription

void AudioEngineTranscriber::stopTranscription() {
    VLog::shared()->debug("AudioEngine: Stop transcription requested");
    ++shared_.transcriptionGeneration;
    if (currentTranscriptionTask_) currentTranscriptionTask_->cancel();
    currentTranscriptionTask_.reset();
    if (activeTranscriptionEngine_) {
        auto engine = std::move(activeTranscriptionEngine_);
        activeTranscriptionEngine_.reset();
        // The stops run one after the other: this one first awaits the last.
        std::vector<concurrency::TaskHandle<void>> previous;
        if (transcriptionStopTask_) previous.push_back(*transcriptionStopTask_);
        auto stopEngine = [engine, previous]() -> concurrency::Task<void> {
            for (const auto& earlier : previous) {
                try {
                    co_await earlier.value();
                } catch (...) {
                    // The earlier stop's failure is its own.
                }
            }
            co_await engine->stop();
        };
        transcriptionStopTask_ = spawn(concurrency::MainActor::executor(), std::move(stopEngine));
    }
    if (state().kind() == AudioEngineState::transcribing) {
        session_.teardownEngine();
        setState(AudioEngineState::idle);
    }
    auto completion = std::move(pendingTranscriptionCompletion_);
    pendingTranscriptionCompletion_ = nullptr;
    pendingTranscriptionGeneration_.reset();
    if (completion) completion(std::nullopt, std::nullopt);
}

// ---- Engine installation


concurrency::Task<void> AudioEngineTranscriber::selectTranscriptionEngine(std::shared_ptr<TranscriptionEngining> engine) {
    auto replace = replaceTranscriptionEngine(std::move(engine), Installation::explicitEngine, std::nullopt);
    co_await replace;
}

concurrency::Task<void> AudioEngineTranscriber::selectConfiguredTranscriptionEngine(
    std::optional<std::filesystem::path> whisperBinaryPath) {
    if (transcriptionEngineInstallation_ == Installation::explicitEngine && transcriptionEngine_) co_return;
    // The setting was read once, when it was loaded: an unexpected stored
    // text never builds an engine that cannot run.
    const TranscriptionEngineType wanted = shared_.configuration->selectedTranscriptionEngine.get();
    if (transcriptionEngineInstallation_ == Installation::configured && configuredEngineType_ == wanted &&
        transcriptionEngine_) {
        co_return;
    }
    auto engine = createTranscriptionEngine(std::move(whisperBinaryPath));
    auto replace = replaceTranscriptionEngine(std::move(engine), Installation::configured, wanted);
    co_await replace;
}

std::shared_ptr<TranscriptionEngining> AudioEngineTranscriber::createTranscriptionEngine(
    std::optional<std::filesystem::path> whisperBinaryPath) {
    ++transcriptionEngineCreationCount_;
    const TranscriptionEngineType type = shared_.configuration->selectedTranscriptionEngine.get();
    if (type == TranscriptionEngineType::parakeet) {
        return std::make_shared<ParakeetOnnxEngine>(std::nullopt, shared_.configuration);
    }
    auto provider = [whisperBinaryPath] { return whisperBinaryPath; };
    return std::make_shared<WhisperCliEngine>(shellProvider_, shared_.configuration, std::move(provider), whisperPrewarmer_);
}

concurrency::Task<void> AudioEngineTranscriber::replaceTranscriptionEngine(std::shared_ptr<TranscriptionEngining> engine,
                                                                Installation installation,
                                                                std::optional<TranscriptionEngineType> type) {
    auto old = std::move(transcriptionEngine_);
    transcriptionEngine_ = std::move(engine);
    transcriptionEngineInstallation_ = installation;
    configuredEngineType_ = type;
    if (old && !isSameTranscriptionEngine(old, transcriptionEngine_)) {
        auto stopping = old->stop();
        co_await stopping;
    }
}

bool AudioEngineTranscriber::isSameTranscriptionEngine(const std::shared_ptr<TranscriptionEngining>& a,
                                            const std::shared_ptr<TranscriptionEngining>& b) {
    return a && b && a.get() == b.get();
}

} // namespace voxlet
