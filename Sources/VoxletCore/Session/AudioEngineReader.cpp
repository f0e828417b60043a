/*
 * Turns a text into speech as one cancellable journey. speak() takes over from a running reading,
 * parks its caller on a continuation and spawns runSpeakJourney, which prepares the sound graph,
 * splits the text into chunks, loads the synthesiser if needed and hands over to processNextChunk.
 * The shared speakGeneration says which reading is current: work resuming after an await compares
 * its own number and gives up when it is stale. Weak copies of self_ show whether the reader still
 * exists and must be tested before a member is touched. stopPlayback() resets the voice, speed and
 * chunk fields, so a reading sets or restores them after calling it.
 */
#include "VoxletCore/Session/AudioEngineReader.hpp"

#include "VoxletCore/Session/AudioEngineSessionControl.hpp"
#include "VoxletCore/Session/AudioEngineSharedState.hpp"
#include "VoxletCore/Session/detail/PlaybackTimeline.hpp"
#include "Concurrency/Cancellation.hpp"
#include "Concurrency/CheckedContinuation.hpp"
#include "Concurrency/IOExecutor.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/ThreadPoolExecutor.hpp"
#include "VoxletCore/Extensions/ErrorDescription.hpp"
#include "VoxletCore/Extensions/UUID.hpp"
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/FileSystemActor.hpp"
#include "VoxletCore/Foundation/TTSLanguagePolicy.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Foundation/VTraceCollector.hpp"
#include "VoxletCore/Onnx/OnnxEnvironment.hpp"
#include "VoxletCore/Session/TTSSpeakingPolicy.hpp"
#include "VoxletCore/Session/detail/SpeakJourneySpans.hpp"
#include "VoxletCore/Session/detail/SpeakingText.hpp"
#include "VoxletCore/Synthesis/TextToSpeech.hpp"
#include "VoxletCore/Text/SpeechChunking.hpp"
#include "VoxletCore/Text/TextNormalizer.hpp"
#include "VoxletCore/Text/TextScalars.hpp"
#include <algorithm>
#include <cmath>

namespace voxlet {

namespace {

using SpanStatus = VTraceSpan::SpanStatus;

} // namespace

// self_ is a shared cell with the raw address and owns nothing. Coroutines and callbacks keep weak
// copies, which expire when the destructor drops it.
AudioEngineReader::AudioEngineReader(AudioEngineSharedState& shared, AudioEngineSessionControl& session,
                                     std::shared_ptr<TTSEngining> tts)
    : shared_(shared), session_(session), tts_(std::move(tts)), self_(std::make_shared<AudioEngineReader*>(this)) {}

AudioEngineReader::~AudioEngineReader() {
    // Cancelling these tasks does not wake the caller parked in speak(), since that caller hangs
    // on the continuation; it is resumed separately below.
    for (auto* task : {&currentSpeakTask_, &currentInferenceTask_, &currentPrefetchTask_, &playbackWatchdogTask_,
                       &prewarmTask_}) {
        if (*task) (*task)->cancel();
    }
    if (speakJourneyContinuation_) {
        // The continuation is moved out and the member emptied before resuming, so it can be
        // resumed only once even if the woken caller leads back into this object. The same pattern
        // recurs wherever a caller is released.
        auto continuation = std::move(*speakJourneyContinuation_);
        speakJourneyContinuation_.reset();
        continuation.resume();
    }
    self_.reset();
}

const AudioEngineState& AudioEngineReader::state() const { return shared_.state(); }

void AudioEngineReader::setState(AudioEngineState state) { session_.setState(std::move(state)); }

bool AudioEngineReader::isPlaybackPaused() const noexcept { return shared_.isPlaybackPaused(); }

void AudioEngineReader::setPlaybackPaused(bool paused) { shared_.setPlaybackPaused(paused); }

// Ends the current reading for good: stale generation, cancelled tasks, released caller, closed
// spans. It leaves the state and the player alone; the session's stop() sets the state to idle and
// tears the engine down around this call.
void AudioEngineReader::stopSpeaking() {
    // Raised before anything is cancelled or resumed, so work that wakes because of the steps
    // below already finds its number outdated.
    ++shared_.speakGeneration;
    cancelPrefetch();
    if (currentInferenceTask_) currentInferenceTask_->cancel();
    if (currentSpeakTask_) currentSpeakTask_->cancel();
    currentInferenceTask_.reset();
    currentSpeakTask_.reset();
    if (speakJourneyContinuation_) {
        auto continuation = std::move(*speakJourneyContinuation_);
        speakJourneyContinuation_.reset();
        continuation.resume();
    }
    closeSpeakJourneySpans();
}

// Cancels the tasks and nothing more. The generation stays and a waiting caller is not resumed, so
// this is no substitute for stopSpeaking().
void AudioEngineReader::cancelSpeakingTasks() {
    if (currentSpeakTask_) currentSpeakTask_->cancel();
    currentSpeakTask_.reset();
    cancelPrefetch();
    if (currentInferenceTask_) currentInferenceTask_->cancel();
    currentInferenceTask_.reset();
}

void AudioEngineReader::awaitJourneyEnd(concurrency::CheckedContinuation<void> caller) {
    // Overwrites what is stored, so no earlier caller may still be waiting. speak() sees to that:
    // it resumes the earlier one when it takes over, and a superseded speak() returns before it
    // gets here.
    speakJourneyContinuation_ = std::move(caller);
}

// ---- Entry points

concurrency::Task<void> AudioEngineReader::speak(std::string text, std::optional<std::string> language,
                                           std::optional<VTraceContext> context) {
    // The selected voice is read when the task runs. A later change of the selection does not
    // alter this reading; setSpeakVoice does that.
    std::string voiceID = shared_.configuration->selectedVoiceID.get();
    co_await speak(std::move(text), std::move(voiceID), std::move(language), std::move(context));
}

concurrency::Task<void> AudioEngineReader::speak(std::string text, std::string voiceID, std::optional<std::string> language,
                                           std::optional<VTraceContext> context) {
    // A missing file is only logged here. The load below is still tried, and its outcome alone
    // decides whether the reading has a voice.
    const auto file = speaking_detail::voiceStyleFile(*shared_.configuration, voiceID);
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

// The overload in which the others end. It claims the session, opens the trace span, then starts
// the journey and suspends until that is over. The returned task therefore completes when the
// reading finishes, fails, is stopped or is replaced by another, and does not say which.
concurrency::Task<void> AudioEngineReader::speak(std::string text, std::optional<VoiceStyle> voice,
                                           std::optional<std::string> language, std::optional<VTraceContext> context) {
    if (concurrency::isCancelled()) co_return;
    // A recording or transcription has priority: the reading is refused without touching the
    // session, and the caller simply returns.
    if (state().kind() == AudioEngineState::recording) co_return;
    if (state().kind() == AudioEngineState::transcribing) co_return;
    const VTraceContext traceContext = context ? *context : VTraceContext{UUID::random().uuidString()};

    // Take over from the running reading; its caller returns now.
    if (currentSpeakTask_) currentSpeakTask_->cancel();
    if (currentInferenceTask_) currentInferenceTask_->cancel();
    if (speakJourneyContinuation_) {
        auto earlier = std::move(*speakJourneyContinuation_);
        speakJourneyContinuation_.reset();
        earlier.resume();
    }
    closeSpeakJourneySpans();
    // The number that identifies this reading. If the running one had 4, this one gets 5, and when
    // the earlier journey next compares 4 with 5 it closes its spans and leaves the session to the
    // newcomer.
    const std::uint64_t generation = ++shared_.speakGeneration;
    cancelPrefetch();
    // Published before the first await, so a recording's or another reading's view of the session
    // is right while the span is still being opened.
    setState(AudioEngineState::speaking);
    stopPlayback();

    std::string speechLanguage;
    // A language passed in is normalised, while the configured one is taken as stored.
    if (language) {
        speechLanguage = TTSLanguagePolicy::normalized(*language);
    } else {
        speechLanguage = shared_.configuration->selectedTTSLanguage.get();
    }
    // The plan divides the wanted speed between two stages: synthesisSpeed goes to the
    // synthesiser, and applyLivePlaybackRate later works out the player's rate from the requested
    // speed and the synthesis speed together.
    const auto plan = TTSSpeakingPolicy::speedPlan(static_cast<float>(shared_.configuration->playSpeed.get()));
    // These must follow stopPlayback(), which empties the voice and puts the speed back to its
    // default. The id falls back to "M1" when no voice was loaded, the same value stopPlayback()
    // leaves.
    activeSpeakVoice_ = voice;
    activeSpeakVoiceID_ = voice ? voice->name : std::string("M1");
    activeSpeakPlaySpeed_ = plan.requested;

    const std::weak_ptr<AudioEngineReader*> weak = self_;
    VTraceSpan speakSpan = co_await VTraceCollector::shared().startSpan("Speak", traceContext, std::nullopt);
    // The weak test stands first because shared_ belongs to an object that may have been destroyed
    // during the await; the short circuit keeps it from being read then.
    if (weak.expired() || shared_.speakGeneration != generation) {
        // Superseded while the span was opened: it ends at once.
        endSpansLater({speakSpan}, {SpanStatus::error});
        co_return;
    }
    if (concurrency::isCancelled()) {
        // The reading is still the current one but its caller was cancelled during the await. The
        // state already says speaking and no journey will run to change it, so the session is
        // stopped here.
        session_.stop();
        endSpansLater({speakSpan}, {SpanStatus::error});
        co_return;
    }
    auto spans = std::make_shared<SpeakJourneySpans>(speakSpan, generation);
    speakJourneySpans_ = spans;
    VLog::shared()->debug("AudioEngine: Speak called: " + speaking_detail::characterPrefix(text, 20) + "...");

    // The caller waits here until the journey is over; a cancelled caller
    // stops the reading it started.
    auto onCancel = [weak, generation] {
        // The cancellation handler touches no member itself. It posts to the main actor, where the
        // reader's state lives, and looks up the reader again there.
        concurrency::MainActor::executor().post([weak, generation] {
            auto self = weak.lock();
            if (!self) return;
            AudioEngineReader& engine = **self;
            // By the time the post runs, this reading may have ended or been replaced. The
            // generation test keeps a late cancellation of reading 5 from stopping reading 6.
            if (engine.shared_.speakGeneration == generation && engine.state().kind() == AudioEngineState::speaking) {
                engine.session_.stop();
            }
        });
    };
    const float synthesisSpeed = plan.synthesisSpeed;
    auto begin = [this, weak, text = std::move(text), speechLanguage, synthesisSpeed, traceContext, spans,
                  generation](concurrency::CheckedContinuation<void> continuation) mutable {
        // The continuation is stored before the journey is spawned. Finishing a journey does
        // nothing when no continuation is held, so a journey that ended first would leave this
        // caller waiting forever.
        awaitJourneyEnd(std::move(continuation));
        auto journey = [weak, text = std::move(text), speechLanguage, synthesisSpeed, traceContext, spans,
                        generation]() mutable -> concurrency::Task<void> {
            AudioEngineReader* engine = nullptr;
            // The strong pointer lives for this one statement. Held across the await below, it
            // would keep the cell alive after the destructor and make the weak.expired() tests in
            // the journey report a reader that is gone.
            if (auto self = weak.lock()) engine = *self;
            if (!engine) co_return;
            co_await engine->runSpeakJourney(std::move(text), std::move(speechLanguage), synthesisSpeed,
                                             traceContext, spans, generation);
        };
        currentSpeakTask_ = spawn(concurrency::MainActor::executor(), std::move(journey));
    };
    auto suspend = [&begin]() -> concurrency::Task<void> {
        // The continuation body is captured by reference. Both lambdas sit in the frame of
        // speak(), which stays alive until the await below has finished.
        co_await concurrency::withCheckedContinuation<void>(std::move(begin));
    };
    co_await concurrency::withTaskCancellationHandler(suspend(), onCancel);
}

// ---- The synthesiser

void AudioEngineReader::prewarmTTS() {
    // The load runs as a separate task that holds just a weak copy of the cell, so a prewarm does
    // not keep the reader alive. A failure ends in a log line, and the next reading tries the load
    // again.
    const std::weak_ptr<AudioEngineReader*> weak = self_;
    auto work = [weak]() -> concurrency::Task<void> {
        AudioEngineReader* engine = nullptr;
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

concurrency::Task<void> AudioEngineReader::setupEngineIfNeededAsync() {
    // Callers share one load: the first spawns it and later ones wait for the same task. On return
    // without an exception the synthesiser is installed.
    if (tts_) co_return;
    if (!ttsLoadTask_) {
        VLog::shared()->debug("AudioEngine: Initializing Supertonic Engine...");
        const auto folder = shared_.configuration->modelsDir() / "models/supertonic/onnx";
        // Opening four sessions reads and parses the models: a blocking job
        // for the I/O executor, awaited by every caller that comes meanwhile.
        auto load = [folder]() -> concurrency::Task<std::shared_ptr<TTSEngining>> {
            auto& environment = OnnxEnvironment::shared().getEnv();
            auto& files = FileSystemActor::shared().fileManager();
            // One model file stands for the folder, which gives a clear message with the path
            // before the loader is tried. The other files are not checked here.
            if (!files.fileExists((folder / "vocoder.onnx").string())) {
                throw Error("AudioEngine", 2, "Models not found at " + folder.string());
            }
            co_return loadTextToSpeech(folder.string(), false, environment, files);
        };
        ttsLoadTask_ = spawn(concurrency::ioExecutor(), std::move(load));
    }
    // A local handle to the task, because another waiter that wakes first may reset the member
    // while this one is still suspended.
    const auto load = *ttsLoadTask_;
    const std::weak_ptr<AudioEngineReader*> weak = self_;
    std::shared_ptr<TTSEngining> loaded;
    std::exception_ptr failure;
    try {
        loaded = co_await load.value();
    } catch (...) {
        failure = std::current_exception();
    }
    // The reader went away during the load. Members can no longer be touched, not even to store
    // the result, and the exception tells the caller to stop.
    if (weak.expired()) throw concurrency::CancellationError();
    if (failure) {
        // The next reading tries again.
        if (ttsLoadTask_ && ttsLoadTask_->isDone()) ttsLoadTask_.reset();
        std::rethrow_exception(failure);
    }
    // Only the first waiter to wake installs the result; an engine already in place is kept.
    if (!tts_) {
        tts_ = std::move(loaded);
        VLog::shared()->debug("AudioEngine: Supertonic Engine Initialized");
    }
    ttsLoadTask_.reset();
}

// ---- The journey task

concurrency::Task<void> AudioEngineReader::runSpeakJourney(std::string text, std::string language, float synthesisSpeed,
                                                     VTraceContext context, std::shared_ptr<SpeakJourneySpans> spans,
                                                     std::uint64_t generation) {
    const std::weak_ptr<AudioEngineReader*> weak = self_;
    // The steps take their arguments by reference. They refer to this coroutine's own parameters,
    // which live in its frame until the await is over.
    co_await runSpeakJourneySteps(text, language, synthesisSpeed, context, spans, generation);
    if (weak.expired() || concurrency::isCancelled()) co_return;
    // The flag is cleared only by the current reading, since a newer one may have raised it for
    // its own preparation.
    if (shared_.speakGeneration == generation) shared_.isTransitioningHardware = false;
}

concurrency::Task<void> AudioEngineReader::runSpeakJourneySteps(const std::string& text, const std::string& language,
                                                          float synthesisSpeed, const VTraceContext& context,
                                                          const std::shared_ptr<SpeakJourneySpans>& spans,
                                                          std::uint64_t generation) {
    const std::weak_ptr<AudioEngineReader*> weak = self_;
    const std::string speakID = spans->speak().spanID;
    // A journey that ends quietly still ends the spans it opened.
    auto passes = [&] {
        // Tested after the awaits of the journey, with the weak copy first because the generation
        // is read through a member. It returns false when the reader is gone, the task is
        // cancelled or another reading has taken over, and it has then already closed the spans.
        if (weak.expired() || concurrency::isCancelled() || shared_.speakGeneration != generation) {
            spans->close(SpanStatus::error);
            return false;
        }
        return true;
    };
    if (!passes()) co_return;

    // A text of nothing but white space ends as a finished reading before the graph or the
    // synthesiser is touched.
    if (text_detail::trimmedWhiteSpace(text).empty()) {
        finishSpeaking(context, speakID);
        co_return;
    }

    // Engine preparation; a pause that came in meanwhile survives it.
    shared_.isTransitioningHardware = true;
    // stopPlayback() below wipes the voice, the speed and the pause flag. They are saved from the
    // members and not from speak()'s arguments, so a change made since then through setSpeakVoice
    // or setPlaySpeed is kept.
    const auto keptVoice = activeSpeakVoice_;
    const double keptPlaySpeed = activeSpeakPlaySpeed_;
    const bool keptPaused = isPlaybackPaused();
    stopPlayback();
    // A running engine is reused as it is, which spares restarting the sound graph between
    // readings. If it is not running, it is torn down completely before being set up again.
    if (shared_.audioPlayEngine->isRunning()) {
        VLog::shared()->debug("AudioEngine: Skipping teardown, reusing existing engine state");
    } else {
        VLog::shared()->debug("AudioEngine: Performing full teardown for mode switch or recovery");
        session_.teardownEngine();
    }
    // Checked on its own and not as part of the branch above, so that the player node gets
    // attached whichever way was taken.
    if (!shared_.isPlayerNodeAttached) {
        VLog::shared()->debug("AudioEngine: Preparing engine for operation...");
        shared_.setupAudioPlayEngine();
    }
    activeSpeakVoice_ = keptVoice;
    activeSpeakVoiceID_ = keptVoice ? keptVoice->name : std::string("M1");
    activeSpeakPlaySpeed_ = keptPlaySpeed;
    setPlaybackPaused(keptPaused);
    debugAudioAccumulator_.clear();
    debugAudioAccumulatorCapped_ = false;

    const VTraceSpan textSpan = co_await VTraceCollector::shared().startSpan("TextProcessing", context, speakID);
    // Registered before the check that follows. If the journey went stale while the span was being
    // opened, passes() closes this span along with the others.
    spans->open(textSpan);
    if (!passes()) co_return;

    // Configuration is read here on the main actor. The background job below gets copies of the
    // text, the options and the length limit, so it shares nothing with the reader.
    TextNormalizer::NormalizeOptions options;
    options.enableSmartPunctuation = shared_.configuration->enableSmartPunctuation.get();
    options.enableMojibakeFix = shared_.configuration->enableMojibakeFix.get();
    options.ignoreMarkdownLinkDestinations = shared_.configuration->ignoreMarkdownLinkDestinations.get();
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
    // Differs from passes() in that it also releases the caller. For a superseded reading
    // finishSpeakJourney does nothing, because the number no longer matches; for one whose task
    // was merely cancelled it resumes the caller.
    if (weak.expired() || concurrency::isCancelled() || shared_.speakGeneration != generation) {
        spans->close(SpanStatus::error);
        if (!weak.expired()) finishSpeakJourney(generation);
        co_return;
    }

    // Playback starts from fresh counters. With three chunks, totalChunks_ is 3, the current index
    // 0, and the scheduled index -1, one below the first chunk, meaning none has been handed to
    // the player.
    chunkQueue_ = chunks;
    currentChunkIndex_ = 0;
    totalChunks_ = static_cast<std::int64_t>(chunks.size());
    playbackScheduledThroughIndex_ = -1;
    activeSpeakTTSLanguage_ = language;
    activeSpeakSynthesisSpeed_ = synthesisSpeed;
    // Needs both the restored play speed and the synthesis speed set just above. stopPlayback()
    // had put the rate back to identity.
    applyLivePlaybackRate();
    setState(AudioEngineState::speaking);
    // Text that held characters can still give no chunks once it is normalised, and a dropped
    // preparation task gives none either. Both end here as finished.
    if (chunkQueue_.empty()) {
        finishSpeaking(context, speakID);
        co_return;
    }

    if (shared_.configuration->isInterruptionEnabled.get() && shared_.audioSession.updateNowPlaying) {
        // A copy, because the journey suspends inside the handler and the reader may be destroyed
        // before it returns.
        auto update = shared_.audioSession.updateNowPlaying;
        auto title = speaking_detail::characterPrefix(text, 50);
        auto nowPlaying = update(std::move(title), AudioNowPlayingHandling::PlaybackState::playing);
        co_await nowPlaying;
    }
    if (!passes()) co_return;
    // Ducking belongs to the interruption setting. It is a courtesy to other sound, so a failure
    // is logged and the reading continues.
    if (shared_.configuration->isInterruptionEnabled.get()) {
        try {
            session_.setDuckingEnabled(true, false);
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
    // Checked before the failure is looked at. The setup also throws when the reader has gone, and
    // a stale reading must not mark the current one as failed.
    if (!passes()) co_return;
    if (setupFailure) {
        const std::string description = errorDescription(setupFailure);
        VLog::shared()->error("AudioEngine: Failed to initialize Supertonic engine: " + description);
        failSpeakJourney("Engine init failed: " + description, context, speakID);
        co_return;
    }
    spans->end(setupSpan.spanID, SpanStatus::success);
    if (!passes()) co_return;

    // Tested this late on purpose of order: the state is speaking, so setSpeakVoice can still
    // supply a voice to a reading that began without one, up to this point.
    if (!activeSpeakVoice_) {
        VLog::shared()->error("AudioEngine: Failed to load voice style");
        failSpeakJourney("Voice style missing", context, speakID);
        co_return;
    }
    const double sampleRate = tts_ ? static_cast<double>(tts_->sampleRate()) : 44100.0;
    // The graph is primed with the synthesiser's own sample rate before the first chunk. From
    // processNextChunk on, the chunks carry the reading, so this coroutine returns while the
    // caller stays parked.
    if (primePlaybackGraphIfNeeded(sampleRate)) {
        processNextChunk(*activeSpeakVoice_, context, speakID);
        co_return;
    }
    // If priming has already put the session into the failed state, its message is passed on;
    // otherwise a general one is used.
    const std::string message =
        state().kind() == AudioEngineState::failed ? state().message() : std::string("Audio playback setup failed");
    failSpeakJourney(message, context, speakID);
}

// ---- Ending a reading

void AudioEngineReader::abandonSpeakJourney(std::uint64_t generation) {
    // For a reading cut short because the session left the speaking state. A call with an outdated
    // number is ignored, so it cannot end a newer reading.
    if (generation != shared_.speakGeneration) return;
    // A reading that already ended (finished, failed) has nothing to release.
    if (!speakJourneyContinuation_ && !speakJourneySpans_) return;
    VLog::shared()->debug(
        "AudioEngine: Reading abandoned: the engine left the speaking state (State: " + state().description() + ")");
    // Has to precede the increment, because it compares the number it is given with the current
    // one. With generation 7 it sees 7 and 7 and resumes the caller; after the increment it would
    // see 7 and 8 and leave the caller waiting.
    finishSpeakJourney(generation);
    ++shared_.speakGeneration;
    cancelPrefetch();
    cancelPlaybackWatchdog();
    closeSpeakJourneySpans();
}

// Closes with an error, as this is the way out for readings that were stopped, replaced or
// abandoned. Ending with another status goes through endSpeakSpan, which empties the member, so a
// later call here finds nothing.
void AudioEngineReader::closeSpeakJourneySpans() {
    if (!speakJourneySpans_) return;
    auto spans = std::move(speakJourneySpans_);
    speakJourneySpans_.reset();
    spans->close(SpanStatus::error);
}

void AudioEngineReader::endSpeakSpan(const VTraceContext& context, const std::string& parentID, SpanStatus status) {
    // When the id is that of the running reading, all its open spans are closed together and the
    // holder is emptied, which prevents a second closing with another status.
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

void AudioEngineReader::releaseSpeakingSession() {
    // Voice processing is switched off only if it is on in output mode. In another mode it does
    // not belong to the reading and is left alone.
    if (shared_.isVPIOEnabled && shared_.voiceProcessingMode == VoiceProcessingMode::output) {
        try {
            session_.setDuckingEnabled(false, false);
        } catch (...) {
            VLog::shared()->error("AudioEngine: Ducking disable failed: " + errorDescription(std::current_exception()));
        }
    }
    reportNowPlayingLater(AudioNowPlayingHandling::PlaybackState::stopped);
}

void AudioEngineReader::reportNowPlayingLater(AudioNowPlayingHandling::PlaybackState state) {
    if (!shared_.configuration->isInterruptionEnabled.get() || !shared_.audioSession.updateNowPlaying) return;
    // The task takes a copy of the handler and no pointer to the reader, so it may run after the
    // reader is gone. It sends no title, only the new playback state.
    auto update = shared_.audioSession.updateNowPlaying;
    auto report = [update, state]() -> concurrency::Task<void> { co_await update(std::nullopt, state); };
    spawn(concurrency::MainActor::executor(), std::move(report));
}


// ---- Playback state and reset

void AudioEngineReader::cancelPrefetch() {
    // Raising the number with the cancel lets a result produced under the earlier number be told
    // from a current one, since a cancelled task may still run on for a while. The index -1 means
    // no chunk is held.
    ++shared_.prefetchGeneration;
    if (currentPrefetchTask_) currentPrefetchTask_->cancel();
    currentPrefetchTask_.reset();
    prefetchedChunkResult_.reset();
    prefetchedChunkIndex_ = -1;
}

// Silences the player and returns the playback fields to their defaults. It neither raises the
// generation nor resumes the caller, so a reading can call it during its own preparation, provided
// it restores what it still needs.
void AudioEngineReader::stopPlayback() {
    VLog::shared()->debug("AudioEngine: Stopping playback...");
    if (shared_.recordingFeedbackCompletion) {
        // Someone may be waiting for the feedback sound to end. The completion is taken out of the
        // shared state before it is finished, so it is not finished twice.
        auto completion = std::move(shared_.recordingFeedbackCompletion);
        shared_.recordingFeedbackCompletion.reset();
        completion->finish();
    }
    setPlaybackPaused(false);
    shared_.playerNode->stop();
    // Feedback sounds play through the one system sound player, which has
    // no per-engine player to stop.
    chunkQueue_.clear();
    playbackScheduledThroughIndex_ = -1;
    activeSpeakTTSLanguage_ = "en";
    activeSpeakSynthesisSpeed_ = 1.0f;
    activeSpeakPlaySpeed_ = Constants::Defaults::playSpeed;
    activeSpeakVoice_.reset();
    activeSpeakVoiceID_ = "M1";
    playbackGraphIsPrimed_ = false;
    shared_.resetLivePlaybackRateToIdentity();
    cancelPlaybackWatchdog();
}

// Resumes the caller parked in speak(). With a generation it acts only for that reading; without
// one it acts for whichever is current. With nobody waiting it does nothing, so repeated calls do
// no harm.
void AudioEngineReader::finishSpeakJourney(std::optional<std::uint64_t> generation) {
    if (generation && *generation != shared_.speakGeneration) return;
    if (!speakJourneyContinuation_) return;
    auto continuation = std::move(*speakJourneyContinuation_);
    speakJourneyContinuation_.reset();
    continuation.resume();
}

void AudioEngineReader::applyLivePlaybackRate() {
    // The rate is derived from the wanted speed and the speed the chunks were synthesised at, so
    // it can change during a reading without synthesising again. The pitch offset is held at 0.
    shared_.playbackTimePitch->rate =
        TTSSpeakingPolicy::livePlaybackRate(static_cast<float>(activeSpeakPlaySpeed_), activeSpeakSynthesisSpeed_);
    shared_.playbackTimePitch->pitch = 0;
}

// ---- Controls


void AudioEngineReader::pausePlayback() {
    // Only a reading that is not yet paused is paused, so a repeated call neither reaches the
    // player nor sends another report. The state stays speaking, and the pause is kept as a
    // separate flag.
    if (state().kind() != AudioEngineState::speaking) return;
    if (isPlaybackPaused()) return;
    VLog::shared()->debug("AudioEngine: Pausing playback");
    shared_.playerNode->pause();
    setPlaybackPaused(true);
    notePlaybackTimelineChange();
    reportNowPlayingLater(AudioNowPlayingHandling::PlaybackState::paused);
}

void AudioEngineReader::resumePlayback() {
    if (state().kind() != AudioEngineState::speaking) return;
    // The mirror of pausing: without a pause in force, play() is not called a second time and
    // nothing is reported.
    if (!isPlaybackPaused()) return;
    VLog::shared()->debug("AudioEngine: Resuming playback");
    shared_.playerNode->play();
    setPlaybackPaused(false);
    notePlaybackTimelineChange();
    reportNowPlayingLater(AudioNowPlayingHandling::PlaybackState::playing);
}

void AudioEngineReader::setPlaySpeed(double speed) {
    // The speed is clamped before it is stored. Outside a reading it has no lasting effect here,
    // because the next speak() takes its speed from the configuration.
    activeSpeakPlaySpeed_ = Constants::Audio::clampPlaySpeed(speed);
    if (state().kind() == AudioEngineState::speaking) {
        applyLivePlaybackRate();
    } else {
        shared_.resetLivePlaybackRateToIdentity();
    }
    notePlaybackTimelineChange();
}

void AudioEngineReader::setSpeakVoice(std::string id) {
    const std::string trimmed(text_detail::trimmedWhiteSpace(id));
    if (trimmed.empty()) return;
    if (state().kind() != AudioEngineState::speaking) return;
    // The id alone is not enough: a reading without a voice also carries "M1", so asking for M1
    // then must still load it. With a voice present, " M1 " is trimmed to "M1" and the call ends
    // here.
    if (trimmed == activeSpeakVoiceID_ && activeSpeakVoice_) return;
    const auto file = speaking_detail::voiceStyleFile(*shared_.configuration, trimmed);
    std::optional<VoiceStyle> voice;
    try {
        // The load completes before anything is changed, so on failure the reading keeps its
        // present voice.
        voice = VoiceStyle::load(trimmed, file, FileSystemActor::shared().fileManager());
    } catch (...) {
        VLog::shared()->warning("AudioEngine: setSpeakVoice failed to load " + trimmed + " at " + file.string());
        return;
    }
    applySpeakVoice(std::move(*voice));
}

void AudioEngineReader::setSpeakVoice(VoiceStyle voice) {
    if (state().kind() != AudioEngineState::speaking) return;
    applySpeakVoice(std::move(voice));
}

void AudioEngineReader::applySpeakVoice(VoiceStyle voice) {
    activeSpeakVoice_ = voice;
    activeSpeakVoiceID_ = voice.name;
    // The prefetched chunk was made with the former voice and is thrown away. This must come
    // before the new prefetch, which it would otherwise cancel. Sound already handed to the player
    // is not recalled here, so the change is heard from a later chunk on.
    cancelPrefetch();
    prefetchNextChunkIfNeeded(voice);
    VLog::shared()->debug("AudioEngine: Journey voice set to " + voice.name);
}

} // namespace voxlet
