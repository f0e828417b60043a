/*
 * Carries a transcription from its request to finishTranscription, and installs the engine that
 * does the work. startTranscriptionRun spawns the run on the main actor; runTranscriptionTask then
 * waits for the debug export and for the previous engine's stop, checks that its generation is
 * still current, and asks either the injected action or an engine. Since the transcriber may be
 * gone after a wait, the run's coroutines hold a weak token and test it before they touch members
 * again. The rest swaps engines: an explicitly selected one takes precedence over the configured
 * type, and a replaced one is stopped.
 */
#include "VoxletCore/Session/detail/AudioEngineTranscriber.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/MainActor.hpp"
#include "VoxletCore/Extensions/ErrorDescription.hpp"
#include "VoxletCore/Extensions/WordCapitalization.hpp"
#include "VoxletCore/Foundation/FileSystemActor.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Foundation/VTraceCollector.hpp"
#include "VoxletCore/Models/WhisperModel.hpp"
#include "VoxletCore/Recognition/ParakeetOnnxEngine.hpp"
#include "VoxletCore/Recognition/TranscriptionError.hpp"
#include "VoxletCore/Recognition/WhisperCliEngine.hpp"
#include "VoxletCore/Session/detail/AudioEngineSessionControl.hpp"
#include "VoxletCore/Session/detail/AudioEngineSharedState.hpp"

namespace voxlet {

namespace {

using SpanStatus = VTraceSpan::SpanStatus;

// What the engine answered: its text, or why there is none.
struct EngineAnswer {
    std::optional<std::string> text;
    // Set only when the call threw. The run tests this field, not a missing text, to tell failure
    // from success.
    std::optional<std::string> failure;
    // The whisper program failed (the session then fails too).
    bool processFailed = false;
};

// One call of the engine: the Whisper form with `whisper` when the engine
// takes it, the plain one otherwise; a failure is handed back, not thrown.
concurrency::Task<EngineAnswer> askEngine(std::shared_ptr<TranscriptionEngining> engine, TranscriptionRequest request,
                                          std::optional<WhisperTranscriptionSettings> whisper) {
    EngineAnswer answer;
    try {
        // The cast gives null for an engine without the Whisper interface, so such an engine gets
        // the plain request even when Whisper settings were passed.
        auto* whisperEngine = whisper ? dynamic_cast<WhisperTranscribing*>(engine.get()) : nullptr;
        if (whisperEngine) {
            WhisperTranscriptionConfig config{request, *whisper};
            auto transcription = whisperEngine->transcribe(std::move(config));
            answer.text = co_await transcription;
        } else {
            auto transcription = engine->transcribe(request);
            answer.text = co_await transcription;
        }
    } catch (const TranscriptionError& thrown) {
        answer.failure = thrown.description();
        // Only this kind of error raises the flag. Other failures end the run without text but do
        // not make it publish the failed state.
        answer.processFailed = thrown.kind() == TranscriptionError::Kind::processFailed;
    } catch (const std::exception&) {
        answer.failure = errorDescription(std::current_exception());
    }
    co_return answer;
}

} // namespace

// ---- The run

void AudioEngineTranscriber::startTranscriptionRun(TranscriptionRequest request, TranscriptionParameters parameters,
                                                   VTraceSpan mainSpan, std::uint64_t generation,
                                                   bool exportsDebugRecording) {
    // The engine is fixed when the run is started, so a replacement installed while the run waits
    // does not change which engine serves this request. With an action set no engine is needed,
    // and none is held.
    std::shared_ptr<TranscriptionEngining> engineForRequest = transcribeAction_ ? nullptr : transcriptionEngine_;
    std::weak_ptr<AudioEngineTranscriber*> weak = self_;
    auto task = [weak, request = std::move(request), parameters = std::move(parameters), mainSpan = std::move(mainSpan),
                 generation, engineForRequest, exportsDebugRecording]() -> concurrency::Task<void> {
        // Holding the token would not keep the engine alive, only hide that
        // it is gone: the run takes the engine once and looks again itself.
        AudioEngineTranscriber* engine = nullptr;
        if (auto self = weak.lock()) engine = *self;
        if (!engine) co_return;
        co_await engine->runTranscriptionTask(request, parameters, mainSpan, generation, engineForRequest,
                                               exportsDebugRecording);
    };
    currentTranscriptionTask_ = spawn(concurrency::MainActor::executor(), std::move(task));
}

// The arguments are taken by value because the coroutine's frame must own them across its waits.
// The generation is the caller's number for this run; it is compared after the first waits and
// handed on to finishTranscription.
concurrency::Task<void> AudioEngineTranscriber::runTranscriptionTask(TranscriptionRequest request,
                                                                     TranscriptionParameters parameters,
                                                                     VTraceSpan mainSpan, std::uint64_t generation,
                                                                     std::shared_ptr<TranscriptionEngining> engineForRequest,
                                                                     bool exportsDebugRecording) {
    auto& collector = VTraceCollector::shared();
    // The engine may be destroyed during any wait below (it has then
    // released the caller): after each one, a gone engine is not touched.
    const std::weak_ptr<AudioEngineTranscriber*> weak = self_;
    std::optional<std::string> sourceFilename;
    if (exportsDebugRecording) {
        sourceFilename = co_await exportDebugRecordingAsync(request.recordingURL, parameters.enableDebugLogging);
    }
    if (weak.expired()) {
        co_await collector.endSpan(mainSpan, SpanStatus::error);
        co_return;
    }
    if (transcriptionStopTask_) {
        // The handle is copied into the frame first, since the member may be replaced or destroyed
        // along with the transcriber while this run waits on it.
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
    // A run started as generation 4 that finds the counter at 5 has been superseded and leaves
    // before it asks an engine or reports a result.
    if (concurrency::isCancelled() || transcriptionGeneration_ != generation) co_return;

    const bool whisperRun = parameters.engine == TranscriptionEngineType::whisper;
    // Refers into this coroutine's own copy of the parameters, so it stays valid after the waits
    // even when the transcriber is gone.
    const auto& whisperSettings = parameters.whisper;
    // Checked ahead of the action below, so a Whisper run with an unknown model name ends without
    // text even when an action is set.
    if (whisperRun && !WhisperModel::model(whisperSettings.modelName)) {
        vlog(VLogLevel::error, "{}", "AudioEngine: Selected Whisper model '" + whisperSettings.modelName +
                              "' not found in definitions. Aborting transcription.");
        co_await collector.endSpan(mainSpan, SpanStatus::error);
        if (!weak.expired()) finishTranscription(std::nullopt, std::nullopt, generation);
        co_return;
    }
    if (transcribeAction_) {
        // The request and the span are moved away here, so nothing after this call may use them;
        // the action's path ends the span and finishes the run itself.
        co_await runTranscribeAction(std::move(request), std::move(mainSpan), generation);
        co_return;
    }

    // The fallback serves a run that had no engine at its start: one installed during the waits
    // above is picked up now. The local pointer then keeps the engine alive through the call, even
    // if it is replaced meanwhile.
    auto engine = engineForRequest ? engineForRequest : transcriptionEngine_;
    if (!engine) {
        vlog(VLogLevel::error, "AudioEngine: No transcription engine selected.");
        co_await collector.endSpan(mainSpan, SpanStatus::error);
        if (!weak.expired()) finishTranscription(std::nullopt, std::nullopt, generation);
        co_return;
    }
    activeTranscriptionEngine_ = engine;
    const std::string engineID = engine->engineID();

    // Named before the await: GCC 12 mishandles a conditional's temporary
    // inside an awaited call.
    std::optional<WhisperTranscriptionSettings> whisperCall;
    if (whisperRun) whisperCall = whisperSettings;
    auto answer = co_await askEngine(engine, request, std::move(whisperCall));
    if (weak.expired()) {
        co_await collector.endSpan(mainSpan, SpanStatus::error);
        co_return;
    }
    if (answer.failure) {
        vlog(VLogLevel::error, "{}", "AudioEngine: Transcription failed: " + *answer.failure);
        co_await collector.endSpan(mainSpan, SpanStatus::error);
        if (weak.expired()) co_return;
        // The generation is compared again because time passed during the call: a superseded run
        // must not put its failure over the state of a newer one.
        if (answer.processFailed && transcriptionGeneration_ == generation) {
            setState(AudioEngineState::makeFailed("Whisper process failed"));
        }
        finishTranscription(std::nullopt, std::nullopt, generation);
        co_return;
    }
    auto metadata = createTranscriptionMetadata(engineID, request, whisperSettings.modelName, sourceFilename);
    // Read before the span is closed, so the decision reflects the moment the answer arrived. A
    // cancelled run still closes its span as a success, because the engine did answer, but its
    // text and metadata are dropped.
    const bool cancelled = concurrency::isCancelled();
    co_await collector.endSpan(mainSpan, SpanStatus::success);
    if (weak.expired()) co_return;
    if (cancelled) {
        finishTranscription(std::nullopt, std::nullopt, generation);
        co_return;
    }
    finishTranscription(std::move(answer.text), std::move(metadata), generation);
}

concurrency::Task<void> AudioEngineTranscriber::runTranscribeAction(TranscriptionRequest request, VTraceSpan mainSpan,
                                                                    std::uint64_t generation) {
    auto& collector = VTraceCollector::shared();
    const std::weak_ptr<AudioEngineTranscriber*> weak = self_;
    // The copy keeps the callable and its captures alive while its task is awaited, even if the
    // member is replaced or the transcriber destroyed.
    auto action = transcribeAction_;
    std::optional<std::string> text;
    std::optional<std::string> failure;
    try {
        auto transcription = action(request);
        text = co_await transcription;
    } catch (const std::exception&) {
        // A failure here ends the run without text; unlike a failed Whisper process, it does not
        // publish the failed state.
        failure = errorDescription(std::current_exception());
    }
    if (weak.expired()) {
        co_await collector.endSpan(mainSpan, SpanStatus::error);
        co_return;
    }
    if (failure) {
        vlog(VLogLevel::error, "{}", "AudioEngine: Mock transcription failed: " + *failure);
        co_await collector.endSpan(mainSpan, SpanStatus::error);
        if (!weak.expired()) finishTranscription(std::nullopt, std::nullopt, generation);
        co_return;
    }
    vlog(VLogLevel::debug, "AudioEngine: Transcription successful (Mock)");
    const bool cancelled = concurrency::isCancelled();
    co_await collector.endSpan(mainSpan, SpanStatus::success);
    if (weak.expired()) co_return;
    // Without its text a cancelled run finishes just as a failed one does.
    if (cancelled) text.reset();
    finishTranscription(std::move(text), std::nullopt, generation);
}

// ---- Metadata

TranscriptionMetadata AudioEngineTranscriber::createTranscriptionMetadata(const std::string& engineID,
                                                                          const TranscriptionRequest& request,
                                                                          const std::string& whisperModelName,
                                                                          std::optional<std::string> sourceAudioFilename) {
    // The kind is found by searching the engine's ID for a substring, Whisper first, so an ID
    // containing both words is labelled as Whisper.
    TranscriptionMetadata metadata;
    if (engineID.find("whisper") != std::string::npos) {
        bool encoderPresent = false;
        // A name without a known model leaves encoderPresent false, which gives the CPU label. If
        // the encoder folder exists, the label ends in "Neural)" and isCoreML is true.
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
        metadata.modelIdentifier = "Parakeet";
        metadata.engine = "parakeet";
        metadata.isCoreML = false;
    } else {
        // An engine of another kind is labelled with its raw ID, and the engine field keeps its
        // default.
        metadata.modelIdentifier = engineID;
        metadata.isCoreML = false;
    }
    metadata.audioDuration = request.audioDuration;
    metadata.languageCode = request.languageCode;
    metadata.sourceAudioFilename = std::move(sourceAudioFilename);
    return metadata;
}

// ---- Engine installation

concurrency::Task<void> AudioEngineTranscriber::selectTranscriptionEngine(std::shared_ptr<TranscriptionEngining> engine) {
    // Marked as explicit and without a type, so selectConfiguredTranscriptionEngine leaves this
    // engine in place. Passing null removes that hold: the next configured selection then installs
    // its own.
    auto replace = replaceTranscriptionEngine(std::move(engine), Installation::explicitEngine, std::nullopt);
    co_await replace;
}

concurrency::Task<void> AudioEngineTranscriber::selectConfiguredTranscriptionEngine(TranscriptionParameters parameters) {
    if (transcriptionEngineInstallation_ == Installation::explicitEngine && transcriptionEngine_) co_return;
    const auto wanted = parameters.engine;
    // Only the type is compared. Asking for Parakeet while a configured Parakeet engine is
    // installed creates nothing and keeps the engine, whatever the other parameters say.
    if (transcriptionEngineInstallation_ == Installation::configured && configuredEngineType_ == wanted &&
        transcriptionEngine_) {
        co_return;
    }
    auto engine = createTranscriptionEngine(parameters);
    auto replace = replaceTranscriptionEngine(std::move(engine), Installation::configured, wanted);
    co_await replace;
}

std::shared_ptr<TranscriptionEngining> AudioEngineTranscriber::createTranscriptionEngine(
    const TranscriptionParameters& parameters) {
    // Counts engines made here, not installations: an engine passed to selectTranscriptionEngine
    // leaves the count as it is.
    ++transcriptionEngineCreationCount_;
    if (parameters.engine == TranscriptionEngineType::parakeet) {
        return std::make_shared<ParakeetOnnxEngine>(parameters.modelsDir);
    }
    // The override is captured by value, so this engine keeps the path it was created with; the
    // model getter below reads the settings anew at each call.
    auto binary = [path = parameters.whisper.binaryPathOverride] { return path; };
    // A warm-up primes the size selected when it runs; the settings object
    // keeps the configuration alive for as long as the engine is.
    auto prewarmModel = [settings = shared_.settings] { return settings.whisperModel(); };
    return std::make_shared<WhisperCliEngine>(shellProvider_, std::move(binary), whisperPrewarmer_,
                                              std::move(prewarmModel));
}

// Installs the new engine with its origin and type before waiting for the old one to stop, so code
// that runs during the wait already sees the new set. No member is touched after the wait.
concurrency::Task<void> AudioEngineTranscriber::replaceTranscriptionEngine(std::shared_ptr<TranscriptionEngining> engine,
                                                                           Installation installation,
                                                                           std::optional<TranscriptionEngineType> type) {
    auto old = std::move(transcriptionEngine_);
    transcriptionEngine_ = std::move(engine);
    transcriptionEngineInstallation_ = installation;
    configuredEngineType_ = type;
    // Installing the same object again must not stop it, as it is also the engine now in use.
    // Replacing with null does stop the old one.
    if (old && !isSameTranscriptionEngine(old, transcriptionEngine_)) {
        auto stopping = old->stop();
        co_await stopping;
    }
}

bool AudioEngineTranscriber::isSameTranscriptionEngine(const std::shared_ptr<TranscriptionEngining>& a,
                                                       const std::shared_ptr<TranscriptionEngining>& b) {
    // Identity decides, not the engine ID: two separate engines of one type count as different,
    // and so does a null on either side.
    return a && b && a.get() == b.get();
}

} // namespace voxlet
