/*
 * Plays the synthesised chunks back to back and notices when playback stalls.
 * playPCMWithCompletion() shapes and schedules a chunk, starts the prefetch of the next and has it
 * queued behind; the completion of each buffer returns through handleChunkPlaybackFinished(),
 * which queues, waits or ends the reading. currentChunkIndex_ and playbackScheduledThroughIndex_
 * follow what has been queued, not what has been heard. A PlaybackTimeline records when queued
 * audio is due, and a watchdog armed from it stops the session when a start or a completion is
 * overdue. Coroutines check generation and state again after a wait, because the reading may have
 * ended meanwhile.
 */
#include "VoxletCore/Session/detail/AudioEngineReader.hpp"

#include "VoxletCore/Session/detail/AudioEngineSessionControl.hpp"
#include "VoxletCore/Session/detail/AudioEngineSharedState.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/MainActor.hpp"
#include "VoxletCore/Extensions/DoubleFormatting.hpp"
#include "VoxletCore/Extensions/ErrorDescription.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Session/TTSSpeakingPolicy.hpp"
#include "VoxletCore/Session/detail/PlaybackTimeline.hpp"
#include "VoxletCore/Session/detail/SpeakJourneySpans.hpp"

#include <cmath>
#include <limits>

namespace voxlet {

namespace {

using SpanStatus = VTraceSpan::SpanStatus;

// Used both for the silence scheduled up front and for the shaping of chunks, so the two agree. At
// 44100 Hz, 80 ms are 3528 frames.
constexpr std::int64_t prerollMilliseconds = 80;

AudioEngineReader* engineOf(const std::weak_ptr<AudioEngineReader*>& weak) {
    auto self = weak.lock();
    return self ? *self : nullptr;
}

// Mono 32-bit float at the synthesiser's rate; none for a rate no stream can have.
std::optional<AudioFormat> playbackFormat(double sampleRate) {
    // The finite check is needed for NaN, which passes both comparisons after it.
    if (!std::isfinite(sampleRate) || sampleRate <= 0 || sampleRate > 1e7) return std::nullopt;
    return AudioFormat{sampleRate, 1};
}

} // namespace

// ---- Priming

bool AudioEngineReader::primePlaybackGraphIfNeeded(double sampleRate) {
    if (state().kind() != AudioEngineState::speaking) return false;
    const auto format = playbackFormat(sampleRate);
    if (!format) {
        vlog(VLogLevel::error, "AudioEngine: Invalid playback format during prime");
        setState(AudioEngineState::makeFailed("Invalid audio format"));
        return false;
    }
    // Read before ensurePlaybackGraphReady(), which starts the engine; afterwards the answer would
    // be true in either case.
    const bool wasRunning = shared_.graph.engine().isRunning();
    // Due times count from the first frame the server plays: a sink may take
    // seconds to start, and a reading is not lost meanwhile.
    auto timeline =
        std::make_shared<PlaybackTimeline>(shared_.clock->now(), false, shared_.graph.timePitch().rate, false);
    // In place before the graph starts, because notePlaybackStarted() accepts a report only for
    // the timeline held in this member.
    playbackTimeline_ = timeline;
    const std::weak_ptr<AudioEngineReader*> weak = self_;
    // The player's callback holds the timeline weakly, so it does not keep the timeline of a
    // finished reading alive.
    shared_.graph.player().notifyOnFirstFramePlayed([weak, timeline = std::weak_ptr<PlaybackTimeline>(timeline)] {
        AudioEngineReader* engine = engineOf(weak);
        if (auto started = timeline.lock(); engine && started) engine->notePlaybackStarted(started);
    });
    if (!ensurePlaybackGraphReady(*format)) {
        vlog(VLogLevel::error, "AudioEngine: Playback prime could not start engine");
        setState(AudioEngineState::makeFailed("Audio engine start failed"));
        return false;
    }
    if (!TTSSpeakingPolicy::shouldSchedulePlaybackPreroll(wasRunning)) {
        vlog(VLogLevel::debug, "AudioEngine: Skipping playback preroll; output graph already running");
        playbackGraphIsPrimed_ = true;
        return true;
    }
    // A missing preroll does not stop the reading: the result is still true, and
    // playbackGraphIsPrimed_ stays unset, which shapeChunk() passes on to the shaping of the
    // chunks.
    if (scheduleSilentPlaybackPreroll(*format, sampleRate)) {
        vlog(VLogLevel::debug, "AudioEngine: Scheduled playback preroll before first TTS chunk");
        playbackGraphIsPrimed_ = true;
    }
    return true;
}

bool AudioEngineReader::scheduleSilentPlaybackPreroll(AudioFormat format, double sampleRate) {
    const auto samples =
        TTSSpeakingPolicy::silentPlaybackPrerollPCM(static_cast<std::int64_t>(sampleRate), prerollMilliseconds);
    if (samples.empty()) return false;
    std::shared_ptr<const AudioPCMBuffer> buffer;
    try {
        buffer = createPCMBuffer(samples, format);
    } catch (...) {
        vlog(VLogLevel::warning, "{}", "AudioEngine: Playback preroll buffer failed: " +
                                errorDescription(std::current_exception()));
        return false;
    }
    // The silence lengthens the timeline but has no token, so no completion is expected for it. At
    // normal speed a first chunk of 2 s behind 80 ms of silence is due 2.08 s after the start.
    notePlaybackQueued(*buffer, std::nullopt);
    shared_.graph.player().scheduleBuffer(buffer, nullptr);
    return true;
}

// Brings engine, wiring and player to where a buffer can be scheduled. It runs for priming and
// again for each chunk, so steps already done are skipped.
bool AudioEngineReader::ensurePlaybackGraphReady(AudioFormat format) {
    auto& graph = shared_.graph;
    if (!graph.engine().isRunning()) {
        graph.engine().prepare();
        try {
            graph.engine().start();
        } catch (...) {
            vlog(VLogLevel::error, "{}", "AudioEngine: could not start engine: " + errorDescription(std::current_exception()));
            return false;
        }
    }
    // The reading's speed is applied by the time-pitch unit, so the player goes through it while
    // speaking and past it otherwise.
    const bool throughTimePitch = state().kind() == AudioEngineState::speaking;
    // Read before the player is attached: a player attached only now is not wired yet.
    const bool wiredAsWanted = graph.isPlayerWired(format, throughTimePitch);
    graph.attachIfNeeded();
    // Connects only when format or route differ, so the chunks of a reading in one format leave
    // the wiring alone.
    if (!wiredAsWanted) {
        graph.connectPlayer(format, throughTimePitch);
        if (throughTimePitch) applyLivePlaybackRate();
        else graph.resetLivePlaybackRateToIdentity();
    }
    // A paused reading stays paused: the chunk is queued, but the player is not started.
    if (!isPlaybackPaused() && !graph.player().isPlaying()) graph.player().play();
    // The player may have begun to play just now, and the timeline must count time from here on.
    notePlaybackTimelineChange();
    return graph.engine().isRunning();
}

std::shared_ptr<const AudioPCMBuffer> AudioEngineReader::createPCMBuffer(const std::vector<float>& samples,
                                                                   AudioFormat format) {
    // Frame counts are 32 bits wide. Without this check the cast below would cut off a larger size
    // and the copy would run past the buffer.
    if (samples.size() > std::numeric_limits<std::uint32_t>::max()) throw Error("AudioEngine", 4, "Buffer allocation failed");
    auto buffer = AudioPCMBuffer::make(format, static_cast<std::uint32_t>(samples.size()));
    if (!buffer) throw Error("AudioEngine", 4, "Buffer allocation failed");
    std::copy(samples.begin(), samples.end(), buffer->channel(0));
    // Due times and a chunk's seconds are worked out from this length.
    buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    return buffer;
}

// ---- Chunks

std::vector<float> AudioEngineReader::shapeChunk(std::vector<float> samples, std::int64_t chunkIndex,
                                           double sampleRate) const {
    // The text before the chunk goes into its shaping: chunk 2 is shaped with the text of chunk 1,
    // and chunk 0 has none before it.
    std::optional<std::string> previous;
    if (chunkIndex > 0 && chunkIndex - 1 < static_cast<std::int64_t>(chunkQueue_.size())) {
        previous = chunkQueue_[static_cast<std::size_t>(chunkIndex - 1)];
    }
    return TTSSpeakingPolicy::pcmForScheduledPlayback(std::move(samples), chunkIndex,
                                                      static_cast<std::int64_t>(sampleRate), playbackGraphIsPrimed_,
                                                      previous, std::nullopt, true, prerollMilliseconds);
}

// Plays the chunk at currentChunkIndex_ and sets up the one after it. Callers set the index first.
void AudioEngineReader::playPCMWithCompletion(std::vector<float> pcmData, VoiceStyle voice, double sampleRate,
                                        VTraceContext context, std::string parentID, std::uint64_t generation) {
    if (speakGeneration_ != generation) return;
    if (state().kind() != AudioEngineState::speaking) {
        abandonSpeakJourney(generation);
        return;
    }
    const VoiceStyle chosen = activeSpeakVoice_ ? *activeSpeakVoice_ : voice;
    const std::int64_t chunkIndex = currentChunkIndex_;
    auto shaped = shapeChunk(std::move(pcmData), chunkIndex, sampleRate);
    // Records the shaped samples, so the debug file has the pauses as they are played.
    appendDebugAudio(shaped, sampleRate);
    scheduleChunkPlayback(std::move(shaped), chunkIndex, chosen, sampleRate, context, parentID, generation);

    // Scheduling returns nothing but can fail the reading, so its outcome is read from state and
    // generation.
    if (state().kind() != AudioEngineState::speaking || speakGeneration_ != generation ||
        chunkIndex + 1 >= static_cast<std::int64_t>(chunkQueue_.size())) {
        return;
    }
    // The prefetch has to be started first: the call after it waits for the task kept in
    // currentPrefetchTask_.
    prefetchNextChunkIfNeeded(chosen);
    queueSuccessorWhenReady(chunkIndex, chosen, sampleRate, context, parentID, generation);
}

// The successor is queued right behind chunk `chunkIndex` as soon as its
// prefetch is done, so the pause between them is only the prepended one.
void AudioEngineReader::queueSuccessorWhenReady(std::int64_t chunkIndex, VoiceStyle voice, double sampleRate,
                                                VTraceContext context, std::string parentID, std::uint64_t generation) {
    const std::weak_ptr<AudioEngineReader*> weak = self_;
    auto successor = [weak, chunkIndex, voice, sampleRate, context, parentID,
                      generation]() -> concurrency::Task<void> {
        AudioEngineReader* engine = engineOf(weak);
        if (!engine || engine->state().kind() != AudioEngineState::speaking || engine->speakGeneration_ != generation) {
            co_return;
        }
        // The samples come back only if the chunk is still the next one, and by then
        // playbackScheduledThroughIndex_ already counts it as queued.
        auto ready = co_await engine->preparePrefetchedSuccessorPCMIfReady(chunkIndex, sampleRate, generation);
        engine = engineOf(weak);
        if (!engine || !ready) co_return;
        if (engine->state().kind() != AudioEngineState::speaking || engine->speakGeneration_ != generation) co_return;
        const VoiceStyle chosen = engine->activeSpeakVoice_ ? *engine->activeSpeakVoice_ : voice;
        engine->appendDebugAudio(*ready, sampleRate);
        engine->scheduleChunkPlayback(std::move(*ready), chunkIndex + 1, chosen, sampleRate, context, parentID,
                                      generation);
        // Moves on when the chunk is queued, though the one before it is still playing.
        engine->currentChunkIndex_ = chunkIndex + 1;
        // Chunk 0 plays, chunk 1 is queued and chunk 2 is now made, but not queued: that happens
        // in handleChunkPlaybackFinished() once chunk 0 has ended.
        engine->prefetchNextChunkIfNeeded(chosen);
    };
    spawn(concurrency::MainActor::executor(), std::move(successor));
}

// Queues one buffer and arranges for its end to be reported. Any failure on the way ends the
// chunk's span first and then the whole reading.
void AudioEngineReader::scheduleChunkPlayback(std::vector<float> playbackPCM, std::int64_t chunkIndex, VoiceStyle voice,
                                        double sampleRate, VTraceContext context, std::string parentID,
                                        std::uint64_t generation) {
    VTraceSpan span("Playback", context.traceID, parentID);
    if (speakGeneration_ != generation) return;
    if (state().kind() != AudioEngineState::speaking) {
        abandonSpeakJourney(generation);
        return;
    }
    auto spans = speakJourneySpans_;
    if (spans) spans->open(span);
    auto failSpan = [&] {
        if (spans) spans->end(span.spanID, SpanStatus::error);
        else endSpansLater({span}, {SpanStatus::error});
    };
    vlog(VLogLevel::debug, "{}", "AudioEngine: scheduleChunkPlayback: chunk " + std::to_string(chunkIndex + 1) +
                          ", samples: " + std::to_string(playbackPCM.size()) +
                          ", rate: " + shortestDecimal(sampleRate));
    const auto format = playbackFormat(sampleRate);
    if (!format) {
        vlog(VLogLevel::error, "AudioEngine: Invalid playback format");
        failSpan();
        failSpeakJourney("Invalid audio format", context, parentID);
        return;
    }
    if (!ensurePlaybackGraphReady(*format)) {
        vlog(VLogLevel::error, "AudioEngine: scheduleChunkPlayback: could not start engine");
        failSpan();
        failSpeakJourney("Audio engine start failed", context, parentID);
        return;
    }
    std::shared_ptr<const AudioPCMBuffer> buffer;
    try {
        buffer = createPCMBuffer(playbackPCM, *format);
    } catch (...) {
        vlog(VLogLevel::error, "{}", "AudioEngine: Buffer allocation failed: " + errorDescription(std::current_exception()));
        failSpan();
        failSpeakJourney("Buffer allocation failed", context, parentID);
        return;
    }
    // A successor was already counted by preparePrefetchedSuccessorPCMIfReady(); for a chunk
    // coming from playPCMWithCompletion() this is where it is counted.
    playbackScheduledThroughIndex_ = std::max(playbackScheduledThroughIndex_, chunkIndex);
    // A token per buffer, not per chunk: a chunk taken back and made again is scheduled twice
    // under the same index.
    const std::uint64_t token = ++nextPlaybackCompletionToken_;
    // Noted before the player gets the buffer, so the watchdog covers the chunk even if its
    // completion does not come.
    notePlaybackQueued(*buffer, token);
    recentChunks_.push_back({chunkIndex, buffer, token,
                             static_cast<double>(buffer->frameLength()) / format->sampleRate, sampleRate, context,
                             parentID, span, generation});
    // Two are enough for takeBackQueuedChunk(): the chunk playing and the one queued behind it.
    if (recentChunks_.size() > 2) recentChunks_.pop_front();

    const std::weak_ptr<AudioEngineReader*> weak = self_;
    // The player may call this when the reader is gone, so it holds copies and a weak pointer, and
    // touches nothing of the reader before it is on the main actor.
    auto completion = [weak, chunkIndex, voice, sampleRate, context, parentID, generation, span, spans, token] {
        // Any thread: the reading goes on on the main actor.
        auto heard = [weak, chunkIndex, voice, sampleRate, context, parentID, generation, span, spans,
                      token]() -> concurrency::Task<void> {
            AudioEngineReader* engine = engineOf(weak);
            if (!engine || engine->speakGeneration_ != generation) co_return;
            if (engine->state().kind() != AudioEngineState::speaking) {
                engine->abandonSpeakJourney(generation);
                co_return;
            }
            // Taken off the timeline before anything that can wait, or the watchdog could report a
            // chunk that was heard.
            engine->notePlaybackHeard(token);
            if (spans) spans->end(span.spanID, SpanStatus::success);
            co_await engine->handleChunkPlaybackFinished(chunkIndex, voice, sampleRate, context, parentID, generation);
        };
        spawn(concurrency::MainActor::executor(), std::move(heard));
    };
    shared_.graph.player().schedulePlaybackBuffer(buffer, std::move(completion));
}

// Returns when no prefetch is running any more. One that was replaced during the wait is followed
// by a wait for its replacement, so callers see the slot as the latest prefetch left it.
concurrency::Task<void> AudioEngineReader::waitForRunningPrefetch(std::uint64_t generation) {
    const std::weak_ptr<AudioEngineReader*> weak = self_;
    while (state().kind() == AudioEngineState::speaking && speakGeneration_ == generation &&
           !concurrency::isCancelled() && currentPrefetchTask_) {
        // Compared after the wait: if it was 4 and still is, the prefetch waited for was the
        // latest; if it is 5 by then, the loop goes round again.
        const std::uint64_t noted = prefetchGeneration_;
        // A copy, because the member may be reset or replaced while this waits.
        const auto prefetch = *currentPrefetchTask_;
        try {
            co_await prefetch.value();
        } catch (...) {
            // A cancelled or failed prefetch is waited for all the same.
        }
        // The reader may have been destroyed during the wait; its members must not be read before
        // this check.
        if (weak.expired()) co_return;
        if (prefetchGeneration_ == noted) co_return;
    }
}

// Runs when a buffer has been played. Either another chunk is already queued behind it, or this
// was the last one, or the next still has to be started from here.
concurrency::Task<void> AudioEngineReader::handleChunkPlaybackFinished(std::int64_t finishedChunkIndex, VoiceStyle voice,
                                                                 double sampleRate, VTraceContext context,
                                                                 std::string parentID, std::uint64_t generation) {
    if (speakGeneration_ != generation) co_return;
    if (state().kind() != AudioEngineState::speaking) {
        abandonSpeakJourney(generation);
        co_return;
    }
    if (finishedChunkIndex < playbackScheduledThroughIndex_) {
        // The chunk queued behind this one plays now: its own successor is
        // queued behind it as soon as that is made, one chunk ahead at most.
        const std::int64_t playing = playbackScheduledThroughIndex_;
        // With chunk 0 heard and chunk 1 queued, `playing` is 1, and chunk 2 is lined up if there
        // is one. A completion further behind, or an index that has moved on, starts nothing, so a
        // chunk is not queued twice.
        if (finishedChunkIndex + 1 == playing && currentChunkIndex_ == playing &&
            playing + 1 < static_cast<std::int64_t>(chunkQueue_.size())) {
            const VoiceStyle chosen = activeSpeakVoice_ ? *activeSpeakVoice_ : voice;
            queueSuccessorWhenReady(playing, chosen, sampleRate, context, parentID, generation);
        }
        co_return;
    }
    const std::int64_t next = finishedChunkIndex + 1;
    if (next >= static_cast<std::int64_t>(chunkQueue_.size())) {
        finishSpeaking(context, parentID);
        co_return;
    }
    const std::weak_ptr<AudioEngineReader*> weak = self_;
    // The next chunk may be in the making already; waiting for it avoids a second synthesis of the
    // same text.
    co_await waitForRunningPrefetch(generation);
    if (weak.expired() || speakGeneration_ != generation) co_return;
    if (state().kind() != AudioEngineState::speaking) {
        abandonSpeakJourney(generation);
        co_return;
    }
    // While this waited, queueSuccessorWhenReady() may have queued the next chunk; playing it here
    // as well would repeat it.
    if (finishedChunkIndex != playbackScheduledThroughIndex_) co_return;
    currentChunkIndex_ = next;
    const VoiceStyle chosen = activeSpeakVoice_ ? *activeSpeakVoice_ : voice;
    if (prefetchedChunkResult_ && prefetchedChunkIndex_ == next) {
        auto samples = std::move(prefetchedChunkResult_->first);
        prefetchedChunkResult_.reset();
        prefetchedChunkIndex_ = -1;
        if (samples.empty()) {
            failSpeakJourney("Speech synthesis returned no audio", context, parentID);
        } else {
            playPCMWithCompletion(std::move(samples), chosen, sampleRate, context, parentID, generation);
        }
        co_return;
    }
    // No usable prefetch, because it failed or was for another chunk: the chunk is made now, and
    // playback resumes when it is done.
    processNextChunk(chosen, context, parentID);
}

// Gives the shaped samples of the chunk after `afterChunkIndex`, or none when it is not to be
// queued. Samples handed out are marked as queued, so the caller has to schedule them.
concurrency::Task<std::optional<std::vector<float>>>
AudioEngineReader::preparePrefetchedSuccessorPCMIfReady(std::int64_t afterChunkIndex, double sampleRate,
                                                  std::uint64_t generation) {
    const std::int64_t target = afterChunkIndex + 1;
    if (state().kind() != AudioEngineState::speaking || speakGeneration_ != generation ||
        target >= static_cast<std::int64_t>(chunkQueue_.size())) {
        co_return std::nullopt;
    }
    const std::weak_ptr<AudioEngineReader*> weak = self_;
    co_await waitForRunningPrefetch(generation);
    if (weak.expired()) co_return std::nullopt;
    // Everything is checked again after the wait. Empty audio is left in the slot on purpose of
    // the later path: handleChunkPlaybackFinished() finds it there and fails the reading.
    if (state().kind() != AudioEngineState::speaking || speakGeneration_ != generation ||
        currentChunkIndex_ != afterChunkIndex || playbackScheduledThroughIndex_ >= target ||
        !prefetchedChunkResult_ || prefetchedChunkIndex_ != target || prefetchedChunkResult_->first.empty()) {
        co_return std::nullopt;
    }
    auto shaped = shapeChunk(std::move(prefetchedChunkResult_->first), target, sampleRate);
    // Claimed with no co_await since the check, so a second caller sees the chunk as queued and
    // gets none.
    playbackScheduledThroughIndex_ = target;
    prefetchedChunkResult_.reset();
    prefetchedChunkIndex_ = -1;
    co_return shaped;
}

// ---- A new voice for the chunk queued next

std::optional<AudioEngineReader::QueuedChunk> AudioEngineReader::takeBackQueuedChunk() {
    if (recentChunks_.size() < 2 || !playbackTimeline_) return std::nullopt;
    const QueuedChunk& queued = recentChunks_.back();
    const QueuedChunk& playing = recentChunks_.front();
    // Holds only for the plain case of this reading: the front chunk plays, the back one follows
    // it directly and nothing has been queued since.
    if (queued.generation != speakGeneration_ || queued.index != playbackScheduledThroughIndex_ ||
        queued.index != currentChunkIndex_ || playing.index + 1 != queued.index) {
        return std::nullopt;
    }
    // The chunk before it must play on for longer than making it again takes.
    const auto end = playbackTimeline_->pendingEnd(playing.token);
    // The chunk in front is no longer waited for, so the queued one may be sounding already.
    if (!end) return std::nullopt;
    const auto now = shared_.clock->now();
    if (const auto left = playbackTimeline_->timeUntil(*end, now)) {
        // At a pace of 0.25, a queued chunk of 4 s needs 0.25 * 4 + 0.05 = 1.05 s. With 1 s left
        // it stays as it is; with 2 s left it is taken back.
        const double needed = synthesisSecondsPerSecond_ * queued.seconds + 0.05;
        if (std::chrono::duration<double>(*left).count() < needed) return std::nullopt;
    } else if (playbackTimeline_->isAdvancing()) {
        // Without a time left to compare, the chunk is taken back only while playback stands
        // still, as when paused.
        return std::nullopt;
    }
    // The player has the last word. Up to here nothing has been changed, so a refusal leaves the
    // reading as it was.
    if (!shared_.graph.player().withdraw(*queued.buffer)) return std::nullopt;
    // `queued` refers to the element removed here; from now on only `taken` may be used.
    QueuedChunk taken = std::move(recentChunks_.back());
    recentChunks_.pop_back();
    playbackTimeline_->withdrawLast(taken.token, taken.seconds, now);
    armPlaybackWatchdog();
    if (speakJourneySpans_) speakJourneySpans_->end(taken.span.spanID, SpanStatus::error);
    else endSpansLater({taken.span}, {SpanStatus::error});
    // Both indices step back to the chunk that is playing: with chunk 3 taken back they are 2, and
    // the next prefetch makes chunk 3 again.
    playbackScheduledThroughIndex_ = taken.index - 1;
    currentChunkIndex_ = taken.index - 1;
    vlog(VLogLevel::debug, "{}", "AudioEngine: Chunk " + std::to_string(taken.index + 1) +
                                    " taken back unheard, to be made in the new voice");
    return taken;
}

// Keeps the latest measurement without averaging: 0.5 s of work for 2 s of audio gives 0.25. The
// negated test also turns away NaN, and an empty result cannot cause a division by zero.
void AudioEngineReader::noteSynthesisPace(std::chrono::steady_clock::duration took, double audioSeconds) {
    if (!(audioSeconds > 0)) return;
    synthesisSecondsPerSecond_ = std::chrono::duration<double>(took).count() / audioSeconds;
}

// ---- The completion watchdog

void AudioEngineReader::notePlaybackQueued(const AudioPCMBuffer& buffer, std::optional<std::uint64_t> completionToken) {
    const auto now = shared_.clock->now();
    // Without priming there is no timeline yet, so the first buffer makes one.
    if (!playbackTimeline_) {
        playbackTimeline_ = std::make_shared<PlaybackTimeline>(now, false, shared_.graph.timePitch().rate, true);
    }
    auto& timeline = *playbackTimeline_;
    // Brought up to date first, so the new buffer's end is worked out with the current speed and
    // play state.
    timeline.setAdvancing(isPlaybackMeantToAdvance(), now);
    timeline.setRate(shared_.graph.timePitch().rate, now);
    const double seconds = buffer.format().sampleRate > 0
                               ? static_cast<double>(buffer.frameLength()) / buffer.format().sampleRate
                               : 0.0;
    const double end = timeline.enqueue(seconds, now);
    if (completionToken) timeline.awaitCompletion(*completionToken, end);
    armPlaybackWatchdog();
}

void AudioEngineReader::notePlaybackHeard(std::uint64_t completionToken) {
    if (!playbackTimeline_) return;
    playbackTimeline_->completionArrived(completionToken);
    armPlaybackWatchdog();
}

void AudioEngineReader::notePlaybackStarted(const std::shared_ptr<PlaybackTimeline>& timeline) {
    // A report for an earlier reading's timeline (or a stopped player's) counts for nothing.
    if (timeline != playbackTimeline_ || timeline->isStarted()) return;
    timeline->markStarted(shared_.clock->now());
    // Replaces the wait for a first frame with one for the earliest chunk due.
    armPlaybackWatchdog();
}

void AudioEngineReader::notePlaybackTimelineChange() {
    if (!playbackTimeline_) return;
    const auto now = shared_.clock->now();
    playbackTimeline_->setAdvancing(isPlaybackMeantToAdvance(), now);
    playbackTimeline_->setRate(shared_.graph.timePitch().rate, now);
    armPlaybackWatchdog();
}

// Due times move on only while this holds. If a pause counted as playing time, the watchdog would
// take a paused reading for a lost device.
bool AudioEngineReader::isPlaybackMeantToAdvance() const {
    return state().kind() == AudioEngineState::speaking && !isPlaybackPaused() && shared_.graph.player().isPlaying();
}

void AudioEngineReader::cancelPlaybackWatchdog() {
    if (playbackWatchdogTask_) playbackWatchdogTask_->cancel();
    playbackWatchdogTask_.reset();
    // Without a timeline armPlaybackWatchdog() arms nothing, and a late first-frame report no
    // longer matches.
    playbackTimeline_.reset();
}

// Called after each change to the timeline. The old watch is cancelled first, so one at most is in
// force, with a deadline worked out anew.
void AudioEngineReader::armPlaybackWatchdog() {
    if (playbackWatchdogTask_) playbackWatchdogTask_->cancel();
    playbackWatchdogTask_.reset();
    if (!playbackTimeline_) return;
    const auto now = shared_.clock->now();
    const bool neverStarted = !playbackTimeline_->isStarted();
    std::optional<Duration> deadline;
    // Until the first frame is played only the bound on starting counts; after that it is the
    // earliest awaited end plus the margin. A chunk due in 3 s is given 3 s and the margin on top.
    if (neverStarted) {
        deadline = playbackTimeline_->startWaitRemaining(playbackStartBound, now);
    } else if (const auto end = playbackTimeline_->earliestPendingEnd()) {
        if (const auto wait = playbackTimeline_->timeUntil(*end, now)) {
            deadline = *wait + std::chrono::duration_cast<Duration>(playbackCompletionMargin);
        }
    }
    // Nothing is awaited or no due time can be given; the next change to the timeline arms the
    // watch again.
    if (!deadline) return;
    const std::weak_ptr<AudioEngineReader*> weak = self_;
    const std::uint64_t generation = speakGeneration_;
    auto clock = shared_.clock;
    auto watch = [weak, clock, deadline = *deadline, generation, neverStarted]() -> concurrency::Task<void> {
        try {
            co_await clock->sleep(deadline);
        } catch (const concurrency::CancellationError&) {
            co_return;
        }
        AudioEngineReader* engine = engineOf(weak);
        // The sleep may have ended just before a newer watch cancelled this one.
        if (!engine || concurrency::isCancelled()) co_return;
        engine->handleOverduePlayback(generation, neverStarted);
    };
    playbackWatchdogTask_ = spawn(concurrency::MainActor::executor(), std::move(watch));
}

void AudioEngineReader::handleOverduePlayback(std::uint64_t generation, bool neverStarted) {
    if (speakGeneration_ != generation) return;
    if (state().kind() != AudioEngineState::speaking) {
        abandonSpeakJourney(generation);
        return;
    }
    if (neverStarted) {
        vlog(VLogLevel::error, "{}", "AudioEngine: Playback did not start within " +
                              std::to_string(playbackStartBound.count()) +
                              " s; treating the output device as lost");
    } else {
        vlog(VLogLevel::error, "{}", "AudioEngine: A chunk's playback did not complete " +
                              std::to_string(playbackCompletionMargin.count()) +
                              " s after it was due; treating the output device as lost");
    }
    // The session is stopped before the failure is set, so the failed state is the one that
    // remains.
    session_.stop();
    setState(AudioEngineState::makeFailed("Hardware lost during playback"));
}

} // namespace voxlet
