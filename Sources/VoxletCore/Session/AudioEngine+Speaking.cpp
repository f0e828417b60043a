#include "VoxletCore/Session/AudioEngine.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/CheckedContinuation.hpp"
#include "Concurrency/IOExecutor.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/ThreadPoolExecutor.hpp"
#include "VoxletCore/Extensions/ErrorDescription.hpp"
#include "VoxletCore/Extensions/UUID.hpp"
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/FileSystemActor.hpp"
#include "VoxletCore/Foundation/TTSLanguagePolicy.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Foundation/VTraceCollector.hpp"
#include "VoxletCore/Onnx/OnnxEnvironment.hpp"
#include "VoxletCore/Session/TTSSpeakingPolicy.hpp"
#include "VoxletCore/Synthesis/TextToSpeech.hpp"
#include "VoxletCore/Session/detail/SpeakJourneySpans.hpp"
#include "VoxletCore/Session/detail/SpeakingText.hpp"
#include "VoxletCore/Text/SpeechChunking.hpp"
#include "VoxletCore/Text/TextNormalizer.hpp"
#include "VoxletCore/Text/TextScalars.hpp"

namespace voxlet {

namespace {

using SpanStatus = VTraceSpan::SpanStatus;

} // namespace

// ---- Entry points

concurrency::Task<void> AudioEngine::speak(std::string text, std::optional<std::string> language,
                                           std::optional<VTraceContext> context) {
    std::string voiceID = configuration_->selectedVoiceID.get();
    co_await speak(std::move(text), std::move(voiceID), std::move(language), std::move(context));
}

concurrency::Task<void> AudioEngine::speak(std::string text, std::string voiceID, std::optional<std::string> language,
                                           std::optional<VTraceContext> context) {
    const auto file = speaking_detail::voiceStyleFile(*configuration_, voiceID);
    if (!FileSystemActor::shared().fileManager().fileExists(file.string())) {
        VLog::shared()->warning("AudioEngine: Voice file missing at " + file.string());
    }
    std::optional<VoiceStyle> voice;
    try {
        voice = VoiceStyle::load(voiceID, file, FileSystemActor::shared().fileManager());
    } catch (...) {
        // The reading goes on without a voice and ends in "Voice style
        // missing"; the line says why.
        VLog::shared()->warning("AudioEngine: Failed to load voice " + voiceID + ": " +
                                errorDescription(std::current_exception()));
    }
    co_await speak(std::move(text), std::move(voice), std::move(language), std::move(context));
}

concurrency::Task<void> AudioEngine::speak(std::string text, std::optional<VoiceStyle> voice,
                                           std::optional<std::string> language, std::optional<VTraceContext> context) {
    if (concurrency::isCancelled()) co_return;
    if (state().kind() == AudioEngineState::recording) co_return;
    if (state().kind() == AudioEngineState::transcribing) co_return;
    const VTraceContext traceContext = context ? *context : VTraceContext{UUID::random().uuidString()};

    // Take over from the running reading; its caller returns now.
    if (currentSpeakTask) currentSpeakTask->cancel();
    if (currentInferenceTask) currentInferenceTask->cancel();
    if (speakJourneyContinuation) {
        auto earlier = std::move(*speakJourneyContinuation);
        speakJourneyContinuation.reset();
        earlier.resume();
    }
    closeSpeakJourneySpans();
    const std::uint64_t generation = ++speakGeneration_;
    cancelPrefetch();
    setState(AudioEngineState::speaking);
    stopPlayback();

    std::string speechLanguage;
    if (language) {
        speechLanguage = TTSLanguagePolicy::normalized(*language);
    } else {
        speechLanguage = configuration_->selectedTTSLanguage.get();
    }
    const auto plan = TTSSpeakingPolicy::speedPlan(static_cast<float>(configuration_->playSpeed.get()));
    activeSpeakVoice = voice;
    activeSpeakVoiceID = voice ? voice->name : std::string("M1");
    activeSpeakPlaySpeed = plan.requested;

    const std::weak_ptr<AudioEngine*> weak = self_;
    VTraceSpan speakSpan = co_await VTraceCollector::shared().startSpan("Speak", traceContext, std::nullopt);
    if (weak.expired() || speakGeneration_ != generation) {
        // Superseded while the span was opened: it ends at once.
        endSpansLater({speakSpan}, {SpanStatus::error});
        co_return;
    }
    if (concurrency::isCancelled()) {
        stop();
        endSpansLater({speakSpan}, {SpanStatus::error});
        co_return;
    }
    auto spans = std::make_shared<SpeakJourneySpans>(speakSpan, generation);
    speakJourneySpans_ = spans;
    VLog::shared()->debug("AudioEngine: Speak called: " + speaking_detail::characterPrefix(text, 20) + "...");

    // The caller waits here until the journey is over; a cancelled caller
    // stops the reading it started.
    auto onCancel = [weak, generation] {
        concurrency::MainActor::executor().post([weak, generation] {
            auto self = weak.lock();
            if (!self) return;
            AudioEngine& engine = **self;
            if (engine.speakGeneration_ == generation && engine.state().kind() == AudioEngineState::speaking) {
                engine.stop();
            }
        });
    };
    const float synthesisSpeed = plan.synthesisSpeed;
    auto begin = [this, weak, text = std::move(text), speechLanguage, synthesisSpeed, traceContext, spans,
                  generation](concurrency::CheckedContinuation<void> continuation) mutable {
        speakJourneyContinuation = std::move(continuation);
        auto journey = [weak, text = std::move(text), speechLanguage, synthesisSpeed, traceContext, spans,
                        generation]() mutable -> concurrency::Task<void> {
            AudioEngine* engine = nullptr;
            if (auto self = weak.lock()) engine = *self;
            if (!engine) co_return;
            co_await engine->runSpeakJourney(std::move(text), std::move(speechLanguage), synthesisSpeed,
                                             traceContext, spans, generation);
        };
        currentSpeakTask = spawn(concurrency::MainActor::executor(), std::move(journey));
    };
    auto suspend = [&begin]() -> concurrency::Task<void> {
        co_await concurrency::withCheckedContinuation<void>(std::move(begin));
    };
    co_await concurrency::withTaskCancellationHandler(suspend(), onCancel);
}

// ---- The synthesiser

void AudioEngine::prewarmTTS() {
    const std::weak_ptr<AudioEngine*> weak = self_;
    auto work = [weak]() -> concurrency::Task<void> {
        AudioEngine* engine = nullptr;
        if (auto self = weak.lock()) engine = *self;
        if (!engine) co_return;
        try {
            co_await engine->setupEngineIfNeededAsync();
            VLog::shared()->debug("AudioEngine: TTS engine prewarmed successfully");
        } catch (...) {
            VLog::shared()->warning("AudioEngine: TTS prewarm failed (non-fatal): " +
                                    errorDescription(std::current_exception()));
        }
    };
    prewarmTask_ = spawn(concurrency::MainActor::executor(), std::move(work));
}

concurrency::Task<void> AudioEngine::setupEngineIfNeededAsync() {
    if (tts) co_return;
    if (!ttsLoadTask_) {
        VLog::shared()->debug("AudioEngine: Initializing Supertonic Engine...");
        const auto folder = configuration_->modelsDir() / "models/supertonic/onnx";
        // Opening four sessions reads and parses the models: a blocking job
        // for the I/O executor, awaited by every caller that comes meanwhile.
        auto load = [folder]() -> concurrency::Task<std::shared_ptr<TTSEngining>> {
            auto& environment = OnnxEnvironment::shared().getEnv();
            auto& files = FileSystemActor::shared().fileManager();
            if (!files.fileExists((folder / "vocoder.onnx").string())) {
                throw Error("AudioEngine", 2, "Models not found at " + folder.string());
            }
            co_return loadTextToSpeech(folder.string(), false, environment, files);
        };
        ttsLoadTask_ = spawn(concurrency::ioExecutor(), std::move(load));
    }
    const auto load = *ttsLoadTask_;
    const std::weak_ptr<AudioEngine*> weak = self_;
    std::shared_ptr<TTSEngining> loaded;
    std::exception_ptr failure;
    try {
        loaded = co_await load.value();
    } catch (...) {
        failure = std::current_exception();
    }
    if (weak.expired()) throw concurrency::CancellationError();
    if (failure) {
        // The next reading tries again.
        if (ttsLoadTask_ && ttsLoadTask_->isDone()) ttsLoadTask_.reset();
        std::rethrow_exception(failure);
    }
    if (!tts) {
        tts = std::move(loaded);
        VLog::shared()->debug("AudioEngine: Supertonic Engine Initialized");
    }
    ttsLoadTask_.reset();
}

// ---- The journey task

concurrency::Task<void> AudioEngine::runSpeakJourney(std::string text, std::string language, float synthesisSpeed,
                                                     VTraceContext context, std::shared_ptr<SpeakJourneySpans> spans,
                                                     std::uint64_t generation) {
    const std::weak_ptr<AudioEngine*> weak = self_;
    co_await runSpeakJourneySteps(text, language, synthesisSpeed, context, spans, generation);
    if (weak.expired() || concurrency::isCancelled()) co_return;
    if (speakGeneration_ == generation) isTransitioningHardware_ = false;
}

concurrency::Task<void> AudioEngine::runSpeakJourneySteps(const std::string& text, const std::string& language,
                                                          float synthesisSpeed, const VTraceContext& context,
                                                          const std::shared_ptr<SpeakJourneySpans>& spans,
                                                          std::uint64_t generation) {
    const std::weak_ptr<AudioEngine*> weak = self_;
    const std::string speakID = spans->speak().spanID;
    // A journey that ends quietly still ends the spans it opened.
    auto passes = [&] {
        if (weak.expired() || concurrency::isCancelled() || speakGeneration_ != generation) {
            spans->close(SpanStatus::error);
            return false;
        }
        return true;
    };
    if (!passes()) co_return;

    if (text_detail::trimmedWhiteSpace(text).empty()) {
        finishSpeaking(context, speakID);
        co_return;
    }

    // Engine preparation; a pause that came in meanwhile survives it.
    isTransitioningHardware_ = true;
    const auto keptVoice = activeSpeakVoice;
    const double keptPlaySpeed = activeSpeakPlaySpeed;
    const bool keptPaused = isPlaybackPaused();
    stopPlayback();
    if (audioPlayEngine_->isRunning()) {
        VLog::shared()->debug("AudioEngine: Skipping teardown, reusing existing engine state");
    } else {
        VLog::shared()->debug("AudioEngine: Performing full teardown for mode switch or recovery");
        teardownEngine();
    }
    if (!isPlayerNodeAttached_) {
        VLog::shared()->debug("AudioEngine: Preparing engine for operation...");
        setupAudioPlayEngine();
    }
    activeSpeakVoice = keptVoice;
    activeSpeakVoiceID = keptVoice ? keptVoice->name : std::string("M1");
    activeSpeakPlaySpeed = keptPlaySpeed;
    setPlaybackPaused(keptPaused);
    debugAudioAccumulator.clear();
    debugAudioAccumulatorCapped_ = false;

    const VTraceSpan textSpan = co_await VTraceCollector::shared().startSpan("TextProcessing", context, speakID);
    spans->open(textSpan);
    if (!passes()) co_return;

    TextNormalizer::NormalizeOptions options;
    options.enableSmartPunctuation = configuration_->enableSmartPunctuation.get();
    options.enableMojibakeFix = configuration_->enableMojibakeFix.get();
    options.ignoreMarkdownLinkDestinations = configuration_->ignoreMarkdownLinkDestinations.get();
    const int maxLen = TTSLanguagePolicy::maxChunkLength(language);
    auto prepare = [text, options, maxLen]() -> concurrency::Task<std::vector<std::string>> {
        const std::string normalized = TextNormalizer::normalize(text, options, nullptr);
        co_return chunkText(normalized, maxLen);
    };
    auto preparation = spawn(concurrency::backgroundExecutor(), std::move(prepare));
    std::vector<std::string> chunks;
    try {
        chunks = co_await preparation.value();
    } catch (...) {
        // Text preparation does not throw; a task dropped at shutdown does.
        chunks.clear();
    }
    spans->end(textSpan.spanID, SpanStatus::success);
    if (weak.expired() || concurrency::isCancelled() || speakGeneration_ != generation) {
        spans->close(SpanStatus::error);
        if (!weak.expired()) finishSpeakJourney(generation);
        co_return;
    }

    chunkQueue = chunks;
    currentChunkIndex = 0;
    totalChunks = static_cast<std::int64_t>(chunks.size());
    playbackScheduledThroughIndex = -1;
    activeSpeakTTSLanguage = language;
    activeSpeakSynthesisSpeed = synthesisSpeed;
    applyLivePlaybackRate();
    setState(AudioEngineState::speaking);
    if (chunkQueue.empty()) {
        finishSpeaking(context, speakID);
        co_return;
    }

    if (configuration_->isInterruptionEnabled.get() && audioSession_.updateNowPlaying) {
        auto update = audioSession_.updateNowPlaying;
        auto title = speaking_detail::characterPrefix(text, 50);
        auto nowPlaying = update(std::move(title), AudioNowPlayingHandling::PlaybackState::playing);
        co_await nowPlaying;
    }
    if (!passes()) co_return;
    if (configuration_->isInterruptionEnabled.get()) {
        try {
            setDuckingEnabled(true, false);
            VLog::shared()->debug("AudioEngine: Ducking state active");
        } catch (...) {
            VLog::shared()->error("AudioEngine: Ducking enable failed; continuing playback without ducking: " +
                                  errorDescription(std::current_exception()));
        }
    }

    const VTraceSpan setupSpan = co_await VTraceCollector::shared().startSpan("EngineSetup", context, speakID);
    spans->open(setupSpan);
    if (!passes()) co_return;
    std::exception_ptr setupFailure;
    try {
        co_await setupEngineIfNeededAsync();
    } catch (...) {
        setupFailure = std::current_exception();
    }
    if (!passes()) co_return;
    if (setupFailure) {
        const std::string description = errorDescription(setupFailure);
        VLog::shared()->error("AudioEngine: Failed to initialize Supertonic engine: " + description);
        failSpeakJourney("Engine init failed: " + description, context, speakID);
        co_return;
    }
    spans->end(setupSpan.spanID, SpanStatus::success);
    if (!passes()) co_return;

    if (!activeSpeakVoice) {
        VLog::shared()->error("AudioEngine: Failed to load voice style");
        failSpeakJourney("Voice style missing", context, speakID);
        co_return;
    }
    const double sampleRate = tts ? static_cast<double>(tts->sampleRate()) : 44100.0;
    if (primePlaybackGraphIfNeeded(sampleRate)) {
        processNextChunk(*activeSpeakVoice, context, speakID);
        co_return;
    }
    const std::string message =
        state().kind() == AudioEngineState::failed ? state().message() : std::string("Audio playback setup failed");
    failSpeakJourney(message, context, speakID);
}

// ---- Ending a reading

void AudioEngine::abandonSpeakJourney(std::uint64_t generation) {
    if (generation != speakGeneration_) return;
    // A reading that already ended (finished, failed) has nothing to release.
    if (!speakJourneyContinuation && !speakJourneySpans_) return;
    VLog::shared()->debug(
        "AudioEngine: Reading abandoned: the engine left the speaking state (State: " + state().description() + ")");
    finishSpeakJourney(generation);
    ++speakGeneration_;
    cancelPrefetch();
    cancelPlaybackWatchdog();
    closeSpeakJourneySpans();
}

void AudioEngine::closeSpeakJourneySpans() {
    if (!speakJourneySpans_) return;
    auto spans = std::move(speakJourneySpans_);
    speakJourneySpans_.reset();
    spans->close(SpanStatus::error);
}

void AudioEngine::endSpeakSpan(const VTraceContext& context, const std::string& parentID, SpanStatus status) {
    if (speakJourneySpans_ && speakJourneySpans_->speak().spanID == parentID) {
        auto spans = std::move(speakJourneySpans_);
        speakJourneySpans_.reset();
        spans->close(status);
        return;
    }
    // A span this engine did not open: found in the trace by its id.
    auto find = [traceID = context.traceID, parentID, status]() -> concurrency::Task<void> {
        auto& collector = VTraceCollector::shared();
        const auto spans = co_await collector.getSpans(traceID);
        for (const auto& span : spans) {
            if (span.spanID == parentID) {
                co_await collector.endSpan(span, status);
                co_return;
            }
        }
    };
    spawn(concurrency::MainActor::executor(), std::move(find));
}

void AudioEngine::releaseSpeakingSession() {
    if (isVPIOEnabled_ && voiceProcessingMode_ == VoiceProcessingMode::output) {
        try {
            setDuckingEnabled(false, false);
        } catch (...) {
            VLog::shared()->error("AudioEngine: Ducking disable failed: " + errorDescription(std::current_exception()));
        }
    }
    reportNowPlayingLater(AudioNowPlayingHandling::PlaybackState::stopped);
}

void AudioEngine::reportNowPlayingLater(AudioNowPlayingHandling::PlaybackState state) {
    if (!configuration_->isInterruptionEnabled.get() || !audioSession_.updateNowPlaying) return;
    auto update = audioSession_.updateNowPlaying;
    auto report = [update, state]() -> concurrency::Task<void> { co_await update(std::nullopt, state); };
    spawn(concurrency::MainActor::executor(), std::move(report));
}

} // namespace voxlet
