/*
 * Runs one reading of text aloud, from the call that asks for it to the moment its caller is
 * released. speak() takes over from a reading in progress, stores the caller's continuation and
 * spawns a journey task on the main actor; that task readies the audio graph, cuts the text into
 * chunks, loads the synthesiser and hands the first chunk to processNextChunk. A generation
 * counter ties the parts together: a new reading or a stop raises it, and a journey that resumes
 * after an await compares its own number before touching shared members. Stopping, failing and
 * finishing meet in the stored continuation and the trace spans, which are released once and then
 * cleared. Pause, speed and voice changes act on the reading while it runs.
 */
#include "VoxletCore/Session/detail/AudioEngineReader.hpp"

#include "VoxletCore/Session/detail/AudioEngineSessionControl.hpp"
#include "VoxletCore/Session/detail/AudioEngineSharedState.hpp"
#include "VoxletCore/Session/detail/PlaybackTimeline.hpp"
#include "VoxletCore/Session/detail/SessionSettings.hpp"
#include "Concurrency/Cancellation.hpp"
#include "Concurrency/CheckedContinuation.hpp"
#include "Concurrency/IOExecutor.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/ThreadPoolExecutor.hpp"
#include "VoxletCore/Extensions/ErrorDescription.hpp"
#include "VoxletCore/Extensions/UUID.hpp"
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

// self_ is a shared handle holding the raw this pointer. Coroutines keep only weak copies, so
// after a suspension they can test whether the reader still exists without keeping it alive.
AudioEngineReader::AudioEngineReader(AudioEngineSharedState& shared, AudioEngineSessionControl& session,
                                     std::shared_ptr<TTSEngining> tts)
    : shared_(shared), session_(session), tts_(std::move(tts)), self_(std::make_shared<AudioEngineReader*>(this)) {}

// Cancellation alone would leave a caller suspended in speak() waiting for good, so the stored
// continuation is resumed here as well.
AudioEngineReader::~AudioEngineReader() {
    for (auto* task : {&currentSpeakTask_, &currentInferenceTask_, &currentPrefetchTask_, &playbackWatchdogTask_,
                       &prewarmTask_}) {
        if (*task) (*task)->cancel();
    }
    if (speakJourneyContinuation_) {
        // Moved out and cleared before the resume, so code that runs as a result finds no
        // continuation and cannot resume the same one twice.
        auto continuation = std::move(*speakJourneyContinuation_);
        speakJourneyContinuation_.reset();
        continuation.resume();
    }
    // From here weak handles stop locking, and tasks that wake up later return without touching
    // members.
    self_.reset();
}

const AudioEngineState& AudioEngineReader::state() const { return shared_.state(); }

// Reads come straight from the shared state, but writes go through the session control, so a state
// change here is not a plain assignment.
void AudioEngineReader::setState(AudioEngineState state) { session_.setState(std::move(state)); }

bool AudioEngineReader::isPlaybackPaused() const noexcept { return shared_.isPlaybackPaused(); }

void AudioEngineReader::setPlaybackPaused(bool paused) { shared_.setPlaybackPaused(paused); }

// Ends the current reading from outside: the raised generation turns its pending steps away, and
// the waiting caller is resumed. Neither the player nor the engine state is touched; that is left
// to whoever calls this.
void AudioEngineReader::stopSpeaking() {
    ++speakGeneration_;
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

// Narrower than stopSpeaking(): only the tasks are cancelled. The generation, the waiting caller
// and the trace spans stay as they are, so something else must still release the caller.
void AudioEngineReader::cancelSpeakingTasks() {
    if (currentSpeakTask_) currentSpeakTask_->cancel();
    currentSpeakTask_.reset();
    cancelPrefetch();
    if (currentInferenceTask_) currentInferenceTask_->cancel();
    currentInferenceTask_.reset();
}

// Overwrites whatever is stored, so an earlier continuation must have been resumed first; speak()
// does that before it starts a journey.
void AudioEngineReader::awaitJourneyEnd(concurrency::CheckedContinuation<void> caller) {
    speakJourneyContinuation_ = std::move(caller);
}

// ---- Entry points

concurrency::Task<void> AudioEngineReader::speak(std::string text, SpeakParameters parameters,
                                                 std::optional<VTraceContext> context) {
    const std::string voiceID = parameters.voiceID;
    const auto file = speaking_detail::voiceStyleFile(shared_.settings.modelsFolder(), voiceID);
    // A missing file is only logged. The load below is still attempted, and its failure is what
    // leaves the voice empty.
    if (!FileSystemActor::shared().fileManager().fileExists(file.string())) {
        vlog(VLogLevel::warning, "{}", "AudioEngine: Voice file missing at " + file.string());
    }
    std::optional<VoiceStyle> voice;
    try {
        voice = VoiceStyle::load(voiceID, file, FileSystemActor::shared().fileManager());
    } catch (...) {
        // The reading goes on without a voice and ends in "Voice style
        // missing"; the line says why.
        vlog(VLogLevel::warning, "{}", "AudioEngine: Failed to load voice " + voiceID + ": " +
                                errorDescription(std::current_exception()));
    }
    co_await speak(std::move(text), std::move(voice), std::move(parameters), std::move(context));
}

// Returns only when the reading has ended, was replaced or was stopped. Recording and transcribing
// take precedence: in those states the call returns before it disturbs anything, and so does a
// caller that is already cancelled.
concurrency::Task<void> AudioEngineReader::speak(std::string text, std::optional<VoiceStyle> voice,
                                                 SpeakParameters parameters, std::optional<VTraceContext> context) {
    if (concurrency::isCancelled()) co_return;
    if (state().kind() == AudioEngineState::recording) co_return;
    if (state().kind() == AudioEngineState::transcribing) co_return;
    // Without a context from the caller, the reading gets a fresh trace of its own.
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
    // Taken after the increment, so this reading owns the current number. If the counter stood at
    // 4, this reading is 5, and any later check that finds 6 knows it was replaced.
    const std::uint64_t generation = ++speakGeneration_;
    cancelPrefetch();
    setState(AudioEngineState::speaking);
    // Must come before the assignments below: it resets voice, voice id and play speed to their
    // defaults and would wipe the new reading's values.
    stopPlayback();

    journey_ = parameters;
    const auto plan = TTSSpeakingPolicy::speedPlan(static_cast<float>(parameters.playSpeed));
    // Kept in members rather than only in the journey, so that setSpeakVoice() and setPlaySpeed()
    // can change them while the reading is under way.
    activeSpeakVoice_ = voice;
    activeSpeakVoiceID_ = voice ? voice->name : std::string("M1");
    activeSpeakPlaySpeed_ = plan.requested;

    const std::weak_ptr<AudioEngineReader*> weak = self_;
    VTraceSpan speakSpan = co_await VTraceCollector::shared().startSpan("Speak", traceContext, std::nullopt);
    // The expiry test comes first: with the reader gone, reading speakGeneration_ would touch
    // freed memory.
    if (weak.expired() || speakGeneration_ != generation) {
        // Superseded while the span was opened: it ends at once.
        endSpansLater({speakSpan}, {SpanStatus::error});
        co_return;
    }
    // Cancelled but still the current reading. The state was already set to speaking above, so the
    // session has to be stopped or it would stay there with nothing to play.
    if (concurrency::isCancelled()) {
        session_.stop();
        endSpansLater({speakSpan}, {SpanStatus::error});
        co_return;
    }
    // Shared between the member and the journey, so either side can close the spans: the reader
    // when it stops, the journey when it finds itself replaced.
    auto spans = std::make_shared<SpeakJourneySpans>(speakSpan, generation);
    speakJourneySpans_ = spans;
    vlog(VLogLevel::debug, "{}", "AudioEngine: Speak called: " + speaking_detail::characterPrefix(text, 20) + "...");

    // The caller waits here until the journey is over; a cancelled caller
    // stops the reading it started.
    auto onCancel = [weak, generation] {
        // The checks are made on the main actor at the time the posted block runs. By then another
        // reading may have begun, and a late cancellation of reading 5 must not stop reading 6.
        concurrency::MainActor::post([weak, generation] {
            auto self = weak.lock();
            if (!self) return;
            AudioEngineReader& engine = **self;
            if (engine.speakGeneration_ == generation && engine.state().kind() == AudioEngineState::speaking) {
                engine.session_.stop();
            }
        });
    };
    SpeakJourney journey{std::move(text), std::move(parameters), plan.synthesisSpeed, traceContext, spans,
                         generation};
    auto begin = [this, weak,
                  journey = std::move(journey)](concurrency::CheckedContinuation<void> continuation) mutable {
        // The continuation is stored before the task is spawned, so a journey that ends early, on
        // blank text for instance, already finds the caller it has to release.
        awaitJourneyEnd(std::move(continuation));
        auto run = [weak, journey = std::move(journey)]() mutable -> concurrency::Task<void> {
            AudioEngineReader* engine = nullptr;
            // Locked again inside the task, since the reader may be destroyed between the spawn
            // and the first step.
            if (auto self = weak.lock()) engine = *self;
            if (!engine) co_return;
            co_await engine->runSpeakJourney(std::move(journey));
        };
        currentSpeakTask_ = spawn(concurrency::MainActor::executor(), std::move(run));
    };
    auto suspend = [&begin]() -> concurrency::Task<void> {
        co_await concurrency::withCheckedContinuation<void>(std::move(begin));
    };
    co_await concurrency::withTaskCancellationHandler(suspend(), onCancel);
}

// ---- The synthesiser

void AudioEngineReader::prewarmTTS() {
    const std::weak_ptr<AudioEngineReader*> weak = self_;
    auto work = [weak]() -> concurrency::Task<void> {
        AudioEngineReader* engine = nullptr;
        if (auto self = weak.lock()) engine = *self;
        if (!engine) co_return;
        try {
            co_await engine->setupEngineIfNeededAsync();
            vlog(VLogLevel::debug, "AudioEngine: TTS engine prewarmed successfully");
        } catch (...) {
            vlog(VLogLevel::warning, "{}", "AudioEngine: TTS prewarm failed (non-fatal): " +
                                    errorDescription(std::current_exception()));
        }
    };
    prewarmTask_ = spawn(concurrency::MainActor::executor(), std::move(work));
}

// Makes sure tts_ is set, or throws. Callers that arrive during a load await the same task instead
// of opening the models a second time; a synthesiser passed to the constructor skips the load
// altogether.
concurrency::Task<void> AudioEngineReader::setupEngineIfNeededAsync() {
    if (tts_) co_return;
    if (!ttsLoadTask_) {
        vlog(VLogLevel::debug, "AudioEngine: Initializing Supertonic Engine...");
        const auto folder = shared_.settings.modelsFolder() / "models/supertonic/onnx";
        // Opening four sessions reads and parses the models: a blocking job
        // for the I/O executor, awaited by every caller that comes meanwhile.
        auto load = [folder]() -> concurrency::Task<std::shared_ptr<TTSEngining>> {
            auto& environment = OnnxEnvironment::shared().getEnv();
            auto& files = FileSystemActor::shared().fileManager();
            // One file stands for the whole set: its absence gives a readable error naming the
            // folder before any session is opened.
            if (!files.fileExists((folder / "vocoder.onnx").string())) {
                throw Error("AudioEngine", 2, "Models not found at " + folder.string());
            }
            co_return loadTextToSpeech(folder.string(), false, environment, files);
        };
        ttsLoadTask_ = spawn(concurrency::ioExecutor(), std::move(load));
    }
    // A copy of the task handle, because another waiter may reset ttsLoadTask_ while this one is
    // suspended.
    const auto load = *ttsLoadTask_;
    const std::weak_ptr<AudioEngineReader*> weak = self_;
    std::shared_ptr<TTSEngining> loaded;
    std::exception_ptr failure;
    try {
        loaded = co_await load.value();
    } catch (...) {
        // Held back instead of handled here, so that the expiry check below comes before any
        // member is used.
        failure = std::current_exception();
    }
    // Neither the result nor the failure matters once the reader is gone; the waiter is told it
    // was cancelled.
    if (weak.expired()) throw concurrency::CancellationError();
    if (failure) {
        // The next reading tries again.
        if (ttsLoadTask_ && ttsLoadTask_->isDone()) ttsLoadTask_.reset();
        std::rethrow_exception(failure);
    }
    // With several waiters on one load, the first to wake stores the synthesiser and the others
    // find it set.
    if (!tts_) {
        tts_ = std::move(loaded);
        vlog(VLogLevel::debug, "AudioEngine: Supertonic Engine Initialized");
    }
    ttsLoadTask_.reset();
}

// ---- The journey task

bool AudioEngineReader::isStillReading(const std::weak_ptr<AudioEngineReader*>& weak, const SpeakJourney& journey) {
    const auto self = weak.lock();
    if (!self || concurrency::isCancelled() || (*self)->speakGeneration_ != journey.generation) {
        journey.spans->close(SpanStatus::error);
        return false;
    }
    return true;
}

// Wraps the steps so that the graph's hardware transition flag, raised in prepareSpeakingGraph(),
// is lowered on whichever path they return. A replaced or cancelled journey leaves the flag alone,
// as it may now belong to a newer reading.
concurrency::Task<void> AudioEngineReader::runSpeakJourney(SpeakJourney journey) {
    const std::weak_ptr<AudioEngineReader*> weak = self_;
    co_await runSpeakJourneySteps(journey);
    if (weak.expired() || concurrency::isCancelled()) co_return;
    if (speakGeneration_ == journey.generation) shared_.graph.setTransitioningHardware(false);
}

// The order matters: the graph is readied before the queue is filled, because readying it clears
// the queue, and the synthesiser is loaded before the graph is primed, because priming needs its
// sample rate.
concurrency::Task<void> AudioEngineReader::runSpeakJourneySteps(const SpeakJourney& journey) {
    const std::weak_ptr<AudioEngineReader*> weak = self_;
    const VTraceContext& context = journey.context;
    const std::string speakID = journey.spans->speak().spanID;
    // A journey that ends quietly still ends the spans it opened.
    if (!isStillReading(weak, journey)) co_return;

    // Blank text counts as a finished reading, not a failure, and the graph is not prepared for
    // it.
    if (text_detail::trimmedWhiteSpace(journey.text).empty()) {
        finishSpeaking(context, speakID);
        co_return;
    }
    prepareSpeakingGraph();

    auto chunks = co_await prepareChunks(journey);
    // No value means the journey was replaced or cancelled and has been cleaned up. An empty list
    // is a different case, handled below.
    if (!chunks) co_return;
    chunkQueue_ = std::move(*chunks);
    currentChunkIndex_ = 0;
    totalChunks_ = static_cast<std::int64_t>(chunkQueue_.size());
    // One below the first index: with chunk 0 still to come, nothing is scheduled yet.
    playbackScheduledThroughIndex_ = -1;
    activeSpeakTTSLanguage_ = journey.parameters.language;
    activeSpeakSynthesisSpeed_ = journey.synthesisSpeed;
    // Needs both speeds in place. The synthesis speed was set on the line before, after
    // stopPlayback() had put it back to 1.0.
    applyLivePlaybackRate();
    setState(AudioEngineState::speaking);
    // Text that was not blank can still yield no chunks, for instance when its preparation task
    // was dropped.
    if (chunkQueue_.empty()) {
        finishSpeaking(context, speakID);
        co_return;
    }

    if (!co_await announceReading(journey)) co_return;
    if (!co_await setUpSynthesiser(journey)) co_return;

    // Reads the member, not the voice speak() was given, so a voice chosen through setSpeakVoice()
    // during the setup counts. It is tested this late for the same reason.
    if (!activeSpeakVoice_) {
        vlog(VLogLevel::error, "AudioEngine: Failed to load voice style");
        failSpeakJourney("Voice style missing", context, speakID);
        co_return;
    }
    const double sampleRate = tts_ ? static_cast<double>(tts_->sampleRate()) : 44100.0;
    if (primePlaybackGraphIfNeeded(sampleRate)) {
        processNextChunk(*activeSpeakVoice_, context, speakID);
        co_return;
    }
    // Priming may already have put the engine in the failed state with a message of its own; that
    // one is kept in preference to the general text.
    const std::string message =
        state().kind() == AudioEngineState::failed ? state().message() : std::string("Audio playback setup failed");
    failSpeakJourney(message, context, speakID);
}

// Readies the audio graph for a reading that is already announced as speaking. The voice, speed
// and pause flag are saved around stopPlayback(), which resets all three; without that, the
// reading would lose its voice and fail further on.
void AudioEngineReader::prepareSpeakingGraph() {
    shared_.graph.setTransitioningHardware(true);
    const auto keptVoice = activeSpeakVoice_;
    const double keptPlaySpeed = activeSpeakPlaySpeed_;
    const bool keptPaused = isPlaybackPaused();
    stopPlayback();
    // A running engine is kept as it is; one that is not running is torn down first, so the attach
    // below starts from a known state.
    if (shared_.graph.engine().isRunning()) {
        vlog(VLogLevel::debug, "AudioEngine: Skipping teardown, reusing existing engine state");
    } else {
        vlog(VLogLevel::debug, "AudioEngine: Performing full teardown for mode switch or recovery");
        session_.teardownEngine();
    }
    shared_.graph.attachIfNeeded();
    activeSpeakVoice_ = keptVoice;
    activeSpeakVoiceID_ = keptVoice ? keptVoice->name : std::string("M1");
    activeSpeakPlaySpeed_ = keptPlaySpeed;
    // The user may have paused between speak() and this task's start; the restored flag keeps that
    // pause.
    setPlaybackPaused(keptPaused);
    debugAudioAccumulator_.clear();
    debugAudioAccumulatorCapped_ = false;
}

// Normalises and cuts the text off the main actor. Returns no value when the reading is no longer
// current, and an empty list when there is nothing to say.
concurrency::Task<std::optional<std::vector<std::string>>> AudioEngineReader::prepareChunks(
    const SpeakJourney& journey) {
    const std::weak_ptr<AudioEngineReader*> weak = self_;
    const VTraceSpan textSpan =
        co_await VTraceCollector::shared().startSpan("TextProcessing", journey.context, journey.spans->speak().spanID);
    journey.spans->open(textSpan);
    if (!isStillReading(weak, journey)) co_return std::nullopt;

    const TextNormalizer::NormalizeOptions options = journey.parameters.normalization;
    const int maxLen = TTSLanguagePolicy::maxChunkLength(journey.parameters.language);
    // Captures copies only, no reader and no journey reference, so the work can run on a
    // background thread whatever happens to the reading meanwhile.
    auto prepare = [text = journey.text, options, maxLen]() -> concurrency::Task<std::vector<std::string>> {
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
    journey.spans->end(textSpan.spanID, SpanStatus::success);
    // Written out instead of calling isStillReading() because the caller is released here too. If
    // the task was cancelled with the generation unchanged, as cancelSpeakingTasks() does,
    // finishSpeakJourney() resumes the caller; if the generation has moved on, it does nothing.
    if (weak.expired() || concurrency::isCancelled() || speakGeneration_ != journey.generation) {
        journey.spans->close(SpanStatus::error);
        if (!weak.expired()) finishSpeakJourney(journey.generation);
        co_return std::nullopt;
    }
    co_return chunks;
}

// Tells the desktop what is being read and lowers other audio, both only when the parameters allow
// interruption. False means the reading was replaced during the await; a ducking failure still
// gives true, since speech can play without it.
concurrency::Task<bool> AudioEngineReader::announceReading(const SpeakJourney& journey) {
    const std::weak_ptr<AudioEngineReader*> weak = self_;
    const bool interruption = journey.parameters.isInterruptionEnabled;
    if (interruption && shared_.audioSession.updateNowPlaying) {
        // A local copy keeps the callable alive across the await, even if the one in the shared
        // state is replaced.
        auto update = shared_.audioSession.updateNowPlaying;
        // The words the reading speaks first, as the overlay's reader hears
        // them: markup and a word cut in half would be read out by the
        // desktop's player widget.
        auto title = speaking_detail::titleOfChunks(chunkQueue_, 50);
        auto nowPlaying = update(std::move(title), AudioNowPlayingHandling::PlaybackState::playing);
        co_await nowPlaying;
    }
    // Tested before ducking, so a reading that was replaced does not lower other audio on its way
    // out.
    if (!isStillReading(weak, journey)) co_return false;
    if (interruption) {
        try {
            session_.setDuckingEnabled(true, false);
            vlog(VLogLevel::debug, "AudioEngine: Ducking state active");
        } catch (...) {
            vlog(VLogLevel::error, "{}", "AudioEngine: Ducking enable failed; continuing playback without ducking: " +
                                  errorDescription(std::current_exception()));
        }
    }
    co_return true;
}

// Loads the synthesiser inside its own trace span. On false the reading has been dealt with,
// either closed as replaced or failed with a message, and the caller only has to return.
concurrency::Task<bool> AudioEngineReader::setUpSynthesiser(const SpeakJourney& journey) {
    const std::weak_ptr<AudioEngineReader*> weak = self_;
    const std::string speakID = journey.spans->speak().spanID;
    const VTraceSpan setupSpan = co_await VTraceCollector::shared().startSpan("EngineSetup", journey.context, speakID);
    journey.spans->open(setupSpan);
    if (!isStillReading(weak, journey)) co_return false;
    std::exception_ptr setupFailure;
    try {
        co_await setupEngineIfNeededAsync();
    } catch (...) {
        setupFailure = std::current_exception();
    }
    // Comes before the failure is looked at: an error that reaches a replaced reading must not put
    // the newer one into the failed state.
    if (!isStillReading(weak, journey)) co_return false;
    if (setupFailure) {
        const std::string description = errorDescription(setupFailure);
        vlog(VLogLevel::error, "{}", "AudioEngine: Failed to initialize Supertonic engine: " + description);
        failSpeakJourney("Engine init failed: " + description, journey.context, speakID);
        co_return false;
    }
    journey.spans->end(setupSpan.spanID, SpanStatus::success);
    co_return isStillReading(weak, journey);
}

// ---- Ending a reading

void AudioEngineReader::abandonSpeakJourney(std::uint64_t generation) {
    if (generation != speakGeneration_) return;
    // A reading that already ended (finished, failed) has nothing to release.
    if (!speakJourneyContinuation_ && !speakJourneySpans_) return;
    vlog(VLogLevel::debug, "{}", "AudioEngine: Reading abandoned: the engine left the speaking state (State: " + state().description() + ")");
    // Must precede the increment, because it compares generations: with the counter at 5 it
    // matches 5 and resumes the caller, while after the step to 6 it would return and leave the
    // caller waiting.
    finishSpeakJourney(generation);
    ++speakGeneration_;
    cancelPrefetch();
    cancelPlaybackWatchdog();
    closeSpeakJourneySpans();
}

void AudioEngineReader::closeSpeakJourneySpans() {
    if (!speakJourneySpans_) return;
    // Detached from the member before closing, so a second call finds nothing and returns.
    auto spans = std::move(speakJourneySpans_);
    speakJourneySpans_.reset();
    spans->close(SpanStatus::error);
}

// Closes the reading's whole set of spans when parentID names its speak span. Any other id is
// looked up in the trace by a queued task, and an id that is not found there is ignored.
void AudioEngineReader::endSpeakSpan(const VTraceContext& context, const std::string& parentID, SpanStatus status) {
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
    spawn(spanQueue(), std::move(find));
}

// Undoes what announceReading() set up. Ducking is switched off only while voice processing is in
// output mode, and a failure there does not keep the stopped report from going out.
void AudioEngineReader::releaseSpeakingSession() {
    if (shared_.graph.voiceProcessingMode() == VoiceProcessingMode::output) {
        try {
            session_.setDuckingEnabled(false, false);
        } catch (...) {
            vlog(VLogLevel::error, "{}", "AudioEngine: Ducking disable failed: " + errorDescription(std::current_exception()));
        }
    }
    reportNowPlayingLater(AudioNowPlayingHandling::PlaybackState::stopped);
}

// Sends the report without waiting for it. The task holds its own copy of the callable and not the
// reader, so it can outlive both the reading and the reader. It passes no title, only the new
// state.
void AudioEngineReader::reportNowPlayingLater(AudioNowPlayingHandling::PlaybackState state) {
    if (!journey_.isInterruptionEnabled || !shared_.audioSession.updateNowPlaying) return;
    auto update = shared_.audioSession.updateNowPlaying;
    auto report = [update, state]() -> concurrency::Task<void> { co_await update(std::nullopt, state); };
    spawn(concurrency::MainActor::executor(), std::move(report));
}


// ---- Playback state and reset

void AudioEngineReader::cancelPrefetch() {
    ++prefetchGeneration_;
    if (currentPrefetchTask_) currentPrefetchTask_->cancel();
    currentPrefetchTask_.reset();
    prefetchedChunkResult_.reset();
    prefetchedChunkIndex_ = -1;
}

// Silences the player and puts the per-reading members back to their defaults, pause flag
// included. The engine state, the generation and the waiting caller are left alone, so callers
// must save whatever they want to keep.
void AudioEngineReader::stopPlayback() {
    vlog(VLogLevel::debug, "AudioEngine: Stopping playback...");
    if (shared_.recordingFeedbackCompletion) {
        // Cleared before finish(), so whatever that sets off does not find the same completion
        // again.
        auto completion = std::move(shared_.recordingFeedbackCompletion);
        shared_.recordingFeedbackCompletion.reset();
        completion->finish();
    }
    setPlaybackPaused(false);
    shared_.graph.player().stop();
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
    recentChunks_.clear();
    shared_.graph.resetLivePlaybackRateToIdentity();
    cancelPlaybackWatchdog();
}

// Resumes the caller of speak(). With a generation, it acts only if that reading is still current;
// without one, it releases whoever is waiting. Repeated calls are harmless, as the first one
// empties the member.
void AudioEngineReader::finishSpeakJourney(std::optional<std::uint64_t> generation) {
    if (generation && *generation != speakGeneration_) return;
    if (!speakJourneyContinuation_) return;
    auto continuation = std::move(*speakJourneyContinuation_);
    speakJourneyContinuation_.reset();
    continuation.resume();
}

// The rate comes from the wanted play speed together with the speed the synthesiser already speaks
// at, so it has to be set again when either changes. A pitch of 0 leaves the voice's pitch
// unshifted.
void AudioEngineReader::applyLivePlaybackRate() {
    shared_.graph.timePitch().rate =
        TTSSpeakingPolicy::livePlaybackRate(static_cast<float>(activeSpeakPlaySpeed_), activeSpeakSynthesisSpeed_);
    shared_.graph.timePitch().pitch = 0;
}

// ---- Controls


void AudioEngineReader::pausePlayback() {
    if (state().kind() != AudioEngineState::speaking) return;
    if (isPlaybackPaused()) return;
    vlog(VLogLevel::debug, "AudioEngine: Pausing playback");
    shared_.graph.player().pause();
    setPlaybackPaused(true);
    // Called after the flag has changed, in resumePlayback() as well, so the timeline is brought
    // up to date with the new value.
    notePlaybackTimelineChange();
    reportNowPlayingLater(AudioNowPlayingHandling::PlaybackState::paused);
}

void AudioEngineReader::resumePlayback() {
    if (state().kind() != AudioEngineState::speaking) return;
    if (!isPlaybackPaused()) return;
    vlog(VLogLevel::debug, "AudioEngine: Resuming playback");
    shared_.graph.player().play();
    setPlaybackPaused(false);
    notePlaybackTimelineChange();
    reportNowPlayingLater(AudioNowPlayingHandling::PlaybackState::playing);
}

// The clamped speed is stored in any state, but outside a reading the graph stays at its neutral
// rate. The next speak() replaces the stored value with the speed from its own parameters.
void AudioEngineReader::setPlaySpeed(double speed) {
    activeSpeakPlaySpeed_ = Constants::Audio::clampPlaySpeed(speed);
    if (state().kind() == AudioEngineState::speaking) {
        applyLivePlaybackRate();
    } else {
        shared_.graph.resetLivePlaybackRateToIdentity();
    }
    notePlaybackTimelineChange();
}

void AudioEngineReader::setSpeakVoice(std::string id) {
    const std::string trimmed(text_detail::trimmedWhiteSpace(id));
    if (trimmed.empty()) return;
    if (state().kind() != AudioEngineState::speaking) return;
    // The id alone is not enough: it falls back to a default when no voice was loaded, and in that
    // case the load must still go ahead.
    if (trimmed == activeSpeakVoiceID_ && activeSpeakVoice_) return;
    const auto file = speaking_detail::voiceStyleFile(shared_.settings.modelsFolder(), trimmed);
    std::optional<VoiceStyle> voice;
    try {
        voice = VoiceStyle::load(trimmed, file, FileSystemActor::shared().fileManager());
    } catch (...) {
        vlog(VLogLevel::warning, "{}", "AudioEngine: setSpeakVoice failed to load " + trimmed + " at " + file.string());
        // The reading carries on in its present voice.
        return;
    }
    applySpeakVoice(std::move(*voice));
}

void AudioEngineReader::setSpeakVoice(VoiceStyle voice) {
    if (state().kind() != AudioEngineState::speaking) return;
    applySpeakVoice(std::move(voice));
}

// Switches the voice in the middle of a reading. What is already playing is left to finish; the
// change reaches the chunks that come after it.
void AudioEngineReader::applySpeakVoice(VoiceStyle voice) {
    activeSpeakVoice_ = voice;
    activeSpeakVoiceID_ = voice.name;
    // The chunk queued next is made again in the new voice while there is time.
    const auto retaken = takeBackQueuedChunk();
    cancelPrefetch();
    prefetchNextChunkIfNeeded(voice);
    if (retaken) {
        // The first argument is the index of the chunk before the one taken back: if chunk 3 was
        // retaken, 2 is passed, and 3 is queued again as its successor.
        queueSuccessorWhenReady(retaken->index - 1, voice, retaken->sampleRate, retaken->context, retaken->parentID,
                                retaken->generation);
    }
    vlog(VLogLevel::debug, "{}", "AudioEngine: Journey voice set to " + voice.name);
}

} // namespace voxlet
