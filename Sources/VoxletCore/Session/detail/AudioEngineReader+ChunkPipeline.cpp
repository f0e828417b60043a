/*
 * Carries a reading from one text chunk to the next: processNextChunk() takes the audio a prefetch
 * left or starts a synthesis, and both ways lead through handleInferenceSuccess() to playback.
 * Playback in turn asks for the following chunk and for prefetches, which leave their audio in a
 * single slot together with its index. Synthesis tasks run on the main actor and can outlast their
 * reading, so they carry the generation they were started with, to be checked against
 * speakGeneration_. finishSpeaking() and failSpeakJourney() end a reading; the rest keeps a capped
 * debug recording and writes it out as a WAV file.
 */
#include "VoxletCore/Session/detail/AudioEngineReader.hpp"

#include "VoxletCore/Session/detail/AudioEngineSessionControl.hpp"
#include "VoxletCore/Session/detail/AudioEngineSharedState.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/IOExecutor.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/SwitchTo.hpp"
#include "VoxletCore/Audio/WavFileWriter.hpp"
#include "VoxletCore/Extensions/ErrorDescription.hpp"
#include "VoxletCore/Extensions/LocalTimestamp.hpp"
#include "VoxletCore/Extensions/UnusedFileName.hpp"
#include "VoxletCore/Foundation/FileSystemActor.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Foundation/VTraceCollector.hpp"
#include "VoxletCore/Synthesis/TTSEngining.hpp"
#include "VoxletCore/Session/TTSSpeakingPolicy.hpp"
#include "VoxletCore/Session/detail/SpeakJourneySpans.hpp"

namespace voxlet {

namespace {

using SpanStatus = VTraceSpan::SpanStatus;

// Every chunk is synthesised with the same trailing silence; chunk playback
// adds the pauses between chunks.
constexpr float synthesisSilenceDuration = 0.3f;

// `result` counts only while `failure` is null; after a throw it is still default-made.
struct ChunkSynthesis {
    TTSResult result;
    std::exception_ptr failure;
};

// One synthesis call with the reading's fixed arguments; its failure is
// handed back rather than thrown, so the caller can end its span first.
concurrency::Task<ChunkSynthesis> synthesizeChunk(std::shared_ptr<TTSEngining> engine, std::string chunk, Style style,
                                                  std::int64_t steps, float speed, std::string lang) {
    ChunkSynthesis outcome;
    try {
        auto inference = engine->infer(std::move(chunk), std::move(style), steps, speed, synthesisSilenceDuration,
                                       std::move(lang));
        outcome.result = co_await inference;
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

// The shared cell holds the reader's address, not the reader, so locking it does not keep the
// reader alive. The pointer is good until the next co_await and has to be fetched again after it.
AudioEngineReader* engineOf(const std::weak_ptr<AudioEngineReader*>& weak) {
    auto self = weak.lock();
    return self ? *self : nullptr;
}

} // namespace

// Expects currentChunkIndex_ to name the chunk to be made now. With three chunks queued, 0 to 2
// are synthesised or taken from the prefetch, and 3 ends the reading as finished.
void AudioEngineReader::processNextChunk(VoiceStyle voice, VTraceContext context, std::string parentID) {
    if (state().kind() != AudioEngineState::speaking) {
        abandonSpeakJourney(speakGeneration_);
        return;
    }
    if (currentChunkIndex_ >= static_cast<std::int64_t>(chunkQueue_.size())) {
        finishSpeaking(context, parentID);
        return;
    }
    // The reading's own voice wins over the one handed down from chunk to chunk, so a voice
    // changed midway takes effect here.
    VoiceStyle chosen = activeSpeakVoice_ ? *activeSpeakVoice_ : voice;
    std::string chunk = chunkQueue_[static_cast<std::size_t>(currentChunkIndex_)];
    vlog(VLogLevel::debug, "{}", "AudioEngine: Processing chunk " + std::to_string(currentChunkIndex_ + 1) + "/" +
                          std::to_string(totalChunks_));
    if (!tts_) {
        failSpeakJourney("Speech engine unavailable", context, parentID);
        return;
    }
    const std::uint64_t generation = speakGeneration_;
    const std::int64_t chunkIndex = currentChunkIndex_;
    if (prefetchedChunkResult_) {
        if (TTSSpeakingPolicy::shouldConsumePrefetch(prefetchedChunkIndex_, chunkIndex)) {
            vlog(VLogLevel::debug, "{}", "AudioEngine: Using prefetched result for chunk " + std::to_string(chunkIndex + 1));
            // The samples are moved out before the slot is cleared, and the index goes back to -1
            // with it: slot and index change together.
            auto samples = std::move(prefetchedChunkResult_->first);
            prefetchedChunkResult_.reset();
            prefetchedChunkIndex_ = -1;
            // No task is needed here; the audio goes to playback within this call.
            handleInferenceSuccess(std::move(samples), chosen, static_cast<double>(tts_->sampleRate()), context,
                                   parentID, generation);
            return;
        }
        vlog(VLogLevel::debug, "{}", "AudioEngine: Discarding stale prefetch for chunk " +
                              std::to_string(prefetchedChunkIndex_ + 1) + ", expected " +
                              std::to_string(chunkIndex + 1));
        prefetchedChunkResult_.reset();
        prefetchedChunkIndex_ = -1;
    }
    startInferenceTask(std::move(chosen), std::move(chunk), std::move(context), std::move(parentID), generation,
                       chunkIndex);
}

// Takes a copy of what the chunk needs before the task is spawned, because the reader's members
// may belong to another reading by the time it runs. The voice is the exception: the task looks it
// up again.
void AudioEngineReader::startInferenceTask(VoiceStyle voice, std::string chunk, VTraceContext context, std::string parentID,
                                     std::uint64_t generation, std::int64_t chunkIndex) {
    const std::int64_t steps = journey_.diffusionSteps;
    const float speed = activeSpeakSynthesisSpeed_;
    const std::string lang = activeSpeakTTSLanguage_;
    const double sampleRate = static_cast<double>(tts_->sampleRate());
    const std::weak_ptr<AudioEngineReader*> weak = self_;
    // Copied into the task, so the span is opened and closed on the same object even when the
    // member has been replaced meanwhile.
    auto spans = speakJourneySpans_;
    auto engineForChunk = tts_;
    auto task = [weak, voice, engineForChunk, chunk, context, parentID, generation, chunkIndex, steps, speed, lang,
                 sampleRate, spans]() -> concurrency::Task<void> {
        if (!engineOf(weak)) co_return;
        // Made here and announced to the collector without waiting for it,
        // so the chunk's synthesis starts at once.
        const VTraceSpan span("Inference", context.traceID, parentID);
        announceSpanLater(span);
        // For a task that stops before synthesising: the span has not been opened on `spans` yet,
        // so it is opened and ended in one go.
        auto endSpan = [&](SpanStatus status) {
            if (!spans) {
                endSpansLater({span}, {status});
                return;
            }
            spans->open(span);
            spans->end(span.spanID, status);
        };
        AudioEngineReader* engine = engineOf(weak);
        // Time passes between spawning and running, so the reading may have been stopped or
        // replaced before any synthesis began.
        if (!engine || concurrency::isCancelled() || engine->speakGeneration_ != generation ||
            engine->state().kind() != AudioEngineState::speaking) {
            endSpan(SpanStatus::error);
            // Passes the task's own generation, since speakGeneration_ may already stand for a
            // later reading.
            if (engine && !concurrency::isCancelled()) engine->abandonSpeakJourney(generation);
            co_return;
        }
        if (spans) spans->open(span);
        const VoiceStyle used = engine->activeSpeakVoice_ ? *engine->activeSpeakVoice_ : voice;
        vlog(VLogLevel::debug, "{}", "AudioEngine: Starting inference for chunk " + std::to_string(chunkIndex + 1));
        const auto began = std::chrono::steady_clock::now();
        auto synthesis = synthesizeChunk(engineForChunk, chunk, used.ortStyle(), steps, speed, lang);
        auto [result, failure] = co_await synthesis;
        auto finish = [&](SpanStatus status) {
            if (spans) spans->end(span.spanID, status);
            else endSpansLater({span}, {status});
        };
        // The reader may have gone during the synthesis; the pointer from before the wait must not
        // be used.
        engine = engineOf(weak);
        // Noted before the generation is compared: how fast the engine works holds for the next
        // reading too, even if this chunk is no longer wanted.
        if (engine && !failure) {
            engine->noteSynthesisPace(std::chrono::steady_clock::now() - began,
                                      static_cast<double>(result.wav.size()) / sampleRate);
        }
        if (failure) {
            finish(SpanStatus::error);
            // A cancelled synthesis may well end in an error; that is not reported as a failed
            // reading.
            if (!engine || concurrency::isCancelled()) co_return;
            vlog(VLogLevel::error, "{}", "AudioEngine: Inference failed: " + errorDescription(failure));
            engine->handleInferenceError(failure, used, context, parentID, generation);
            co_return;
        }
        // The state is left to handleInferenceSuccess(), which gives up the journey when the
        // engine is no longer speaking.
        if (!engine || concurrency::isCancelled() || engine->speakGeneration_ != generation) {
            finish(SpanStatus::error);
            co_return;
        }
        // The size has to be read before the samples are moved away below.
        vlog(VLogLevel::debug, "{}", "AudioEngine: Inference successful for chunk " + std::to_string(chunkIndex + 1) +
                              ", wav size: " + std::to_string(result.wav.size()));
        engine->handleInferenceSuccess(std::move(result.wav), used, sampleRate, context, parentID, generation);
        finish(SpanStatus::success);
    };
    currentInferenceTask_ = spawn(concurrency::MainActor::executor(), std::move(task));
}

// Reached from the inference task and straight from processNextChunk(), so it checks state and
// generation itself instead of relying on the caller.
void AudioEngineReader::handleInferenceSuccess(std::vector<float> wav, VoiceStyle voice, double sampleRate,
                                         VTraceContext context, std::string parentID, std::uint64_t generation) {
    if (state().kind() == AudioEngineState::speaking && speakGeneration_ == generation) {
        // A chunk without audio fails the whole reading; skipping it would drop text without
        // telling the listener.
        if (wav.empty()) {
            failSpeakJourney("Speech synthesis returned no audio", context, parentID);
        } else {
            playPCMWithCompletion(std::move(wav), std::move(voice), sampleRate, std::move(context), std::move(parentID),
                                  generation);
        }
        return;
    }
    vlog(VLogLevel::debug, "AudioEngine: Chunk synthesis completed but playback was cancelled");
    abandonSpeakJourney(generation);
}

// Only the reading that asked for the chunk may put the engine into the failed state. An error
// that arrives for an earlier one is logged and its journey abandoned under its own generation.
void AudioEngineReader::handleInferenceError(const std::exception_ptr& failure, VoiceStyle, VTraceContext context,
                                       std::string parentID, std::uint64_t generation) {
    const std::string description = errorDescription(failure);
    vlog(VLogLevel::error, "{}", "AudioEngine: Synthesis failed: " + description);
    if (state().kind() == AudioEngineState::speaking && speakGeneration_ == generation) {
        failSpeakJourney("Speech synthesis failed: " + description, context, parentID);
        return;
    }
    abandonSpeakJourney(generation);
}

// Makes the chunk after currentChunkIndex_ ahead of time: at index 0 of three that is chunk 1, at
// index 2 there is nothing left to make. The index must already name the chunk last handed to
// playback, or the wrong text is made.
void AudioEngineReader::prefetchNextChunkIfNeeded(VoiceStyle voice) {
    const std::int64_t target = currentChunkIndex_ + 1;
    if (target >= static_cast<std::int64_t>(chunkQueue_.size())) return;
    if (!tts_) return;
    // There is one slot and one task, so an earlier prefetch gives way first. On the last chunk
    // the return above leaves a prefetch as it is.
    cancelPrefetch();
    const VoiceStyle chosen = activeSpeakVoice_ ? *activeSpeakVoice_ : voice;
    const std::string chunk = chunkQueue_[static_cast<std::size_t>(target)];
    const std::int64_t steps = journey_.diffusionSteps;
    const float speed = activeSpeakSynthesisSpeed_;
    const std::string lang = activeSpeakTTSLanguage_;
    const std::uint64_t generation = speakGeneration_;
    const std::weak_ptr<AudioEngineReader*> weak = self_;
    auto engineForChunk = tts_;
    auto task = [weak, chosen, chunk, steps, speed, lang, generation, target,
                 engineForChunk]() -> concurrency::Task<void> {
        AudioEngineReader* engine = engineOf(weak);
        // Leaves the journey alone when it is no longer wanted; a prefetch has no say in how a
        // reading ends.
        if (!engine || concurrency::isCancelled() || engine->speakGeneration_ != generation ||
            engine->state().kind() != AudioEngineState::speaking) {
            co_return;
        }
        const VoiceStyle used = engine->activeSpeakVoice_ ? *engine->activeSpeakVoice_ : chosen;
        const auto began = std::chrono::steady_clock::now();
        auto synthesis = synthesizeChunk(engineForChunk, chunk, used.ortStyle(), steps, speed, lang);
        auto [result, failure] = co_await synthesis;
        engine = engineOf(weak);
        if (!engine || concurrency::isCancelled()) co_return;
        if (!failure) {
            engine->noteSynthesisPace(std::chrono::steady_clock::now() - began,
                                      static_cast<double>(result.wav.size()) /
                                          static_cast<double>(engineForChunk->sampleRate()));
        }
        // Nothing is stored, so the slot stays empty and processNextChunk() synthesises the chunk
        // again when its turn comes. A failure there does end the reading.
        if (failure) {
            vlog(VLogLevel::warning, "{}", "AudioEngine: Prefetch for chunk " + std::to_string(target + 1) +
                                    " failed (non-fatal): " + errorDescription(failure));
            co_return;
        }
        // The voice was changed during the synthesis. Storing this audio would let one chunk sound
        // in the old voice after the change.
        if (engine->activeSpeakVoice_ && used.name != engine->activeSpeakVoiceID_) {
            vlog(VLogLevel::debug, "{}", "AudioEngine: Discarding prefetch for " + used.name + "; journey voice is now " +
                                  engine->activeSpeakVoiceID_);
            co_return;
        }
        // Generation, index and state are passed as they are now, since the reading may have moved
        // on while the chunk was being made.
        if (TTSSpeakingPolicy::shouldStorePrefetch(engine->speakGeneration_, generation, engine->currentChunkIndex_,
                                                   target,
                                                   engine->state().kind() == AudioEngineState::speaking)) {
            // Index and audio are set without a co_await between them, so other main-actor code
            // sees both or neither.
            engine->prefetchedChunkIndex_ = target;
            engine->prefetchedChunkResult_ = std::make_pair(std::move(result.wav), result.duration);
            vlog(VLogLevel::debug, "{}", "AudioEngine: Prefetched chunk " + std::to_string(target + 1) + " ready");
        }
    };
    currentPrefetchTask_ = spawn(concurrency::MainActor::executor(), std::move(task));
}

// ---- The end of a reading

void AudioEngineReader::finishSpeaking(VTraceContext context, std::string parentID) {
    vlog(VLogLevel::debug, "AudioEngine: All chunks processed");
    finishSpeakJourney(std::nullopt);
    cancelPrefetch();
    cancelPlaybackWatchdog();
    if (journey_.enableDebugLogging && !debugAudioAccumulator_.empty()) {
        const std::weak_ptr<AudioEngineReader*> weak = self_;
        const std::int64_t sampleRate = tts_ ? tts_->sampleRate() : 44100;
        // The samples are copied into the task because the accumulator belongs to the reader and
        // may be changed before the export runs.
        auto export_ = [weak, samples = debugAudioAccumulator_, sampleRate]() -> concurrency::Task<void> {
            AudioEngineReader* engine = engineOf(weak);
            if (!engine) co_return;
            co_await engine->exportDebugAudioAsync(samples, sampleRate);
        };
        // Not awaited: the reading goes idle without waiting for the file.
        spawn(concurrency::MainActor::executor(), std::move(export_));
    }
    setState(AudioEngineState::idle);
    releaseSpeakingSession();
    endSpeakSpan(context, parentID, SpanStatus::success);
}

void AudioEngineReader::failSpeakJourney(std::string message, VTraceContext context, std::string parentID) {
    cancelPrefetch();
    stopPlayback();
    // Set after stopPlayback(), so whatever that call does to the state cannot hide the failure
    // message.
    setState(AudioEngineState::makeFailed(std::move(message)));
    finishSpeakJourney(std::nullopt);
    releaseSpeakingSession();
    endSpeakSpan(context, parentID, SpanStatus::error);
}

// ---- The debug recording of a reading

void AudioEngineReader::appendDebugAudio(const std::vector<float>& samples, double sampleRate) {
    if (!journey_.enableDebugLogging) return;
    const double limit = static_cast<double>(debugAudioMaximumSeconds) * (sampleRate > 0 ? sampleRate : 44100.0);
    // The limit depends on the rate of this call, so a lower rate than before can put it below
    // what is already stored. Without the clamp a negative number would be converted to an
    // unsigned size, which is undefined.
    const auto room = static_cast<std::size_t>(std::max(0.0, limit - static_cast<double>(debugAudioAccumulator_.size())));
    if (samples.size() > room) {
        // The flag keeps the message to the first chunk that did not fit.
        if (!debugAudioAccumulatorCapped_) {
            vlog(VLogLevel::debug, "{}", "AudioEngine: Debug audio reached " + std::to_string(debugAudioMaximumSeconds / 60) +
                                  " minutes; the rest of the reading is not recorded");
        }
        debugAudioAccumulatorCapped_ = true;
    }
    // Keeps the part that still fits: with a limit of 1,000,000 samples and 990,000 stored, a
    // chunk of 25,000 gives its first 10,000 and later ones at that rate give none.
    const std::size_t taken = std::min(samples.size(), room);
    debugAudioAccumulator_.insert(debugAudioAccumulator_.end(), samples.begin(),
                                 samples.begin() + static_cast<std::ptrdiff_t>(taken));
}

std::filesystem::path AudioEngineReader::nextDebugAudioFile() {
    const std::string stamp = localFileTimestamp();
    // Files are written later on another executor, so a second export with the same stamp may not
    // find the first one's file yet. The counter tells them apart: 0 for the first, 1 for the
    // second, and back to 0 with a new stamp.
    if (stamp == lastDebugAudioStamp_) {
        ++debugAudioStampRepeat_;
    } else {
        lastDebugAudioStamp_ = stamp;
        debugAudioStampRepeat_ = 0;
    }
    auto& files = FileSystemActor::shared().fileManager();
    return unusedFileName(
        VLog::shared()->logDirectory(), "tts_debug_" + stamp, ".wav",
        [&files](const std::filesystem::path& file) { return files.fileExists(file.string()); }, debugAudioStampRepeat_);
}

concurrency::Task<void> AudioEngineReader::exportDebugAudioAsync() {
    const std::int64_t sampleRate = tts_ ? tts_->sampleRate() : 44100;
    co_await exportDebugAudioAsync(debugAudioAccumulator_, sampleRate);
}

// Creates the log directory, then writes the file; an error from either step ends in the one log
// line at the bottom and is not passed on to the caller.
concurrency::Task<void> AudioEngineReader::exportDebugAudioAsync(std::vector<float> samples, std::int64_t sampleRate) {
    const auto file = nextDebugAudioFile();
    vlog(VLogLevel::debug, "{}", "AudioEngine: Exporting debug audio to: " + file.string());
    std::exception_ptr failure;
    try {
        co_await FileSystemActor::shared().createDirectory(file.parent_path(), VLog::directoryPermissions);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // The samples move into the closure and are gone from here, which is why their count comes
        // back as the task's value.
        auto write = [file, samples = std::move(samples), sampleRate]() -> concurrency::Task<std::size_t> {
            writeWavFile(file.string(), samples, sampleRate, FileSystemActor::shared().fileManager(),
                         VLog::filePermissions);
            co_return samples.size();
        };
        // Writing a long recording takes time, so it runs on the I/O executor while the main actor
        // stays free; value() hands over the count or rethrows the error.
        auto writing = spawn(concurrency::ioExecutor(), std::move(write));
        try {
            const std::size_t count = co_await writing.value();
            vlog(VLogLevel::debug, "{}", "AudioEngine: Successfully exported debug audio (" + std::to_string(count) +
                                  " samples)");
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    vlog(VLogLevel::error, "{}", "AudioEngine: Failed to export debug audio: " + errorDescription(failure));
}

} // namespace voxlet
