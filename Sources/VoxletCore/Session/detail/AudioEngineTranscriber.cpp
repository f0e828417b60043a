/*
 * Ends a voice recording, or takes a kept one, runs speech recognition on it and hands the text to
 * the caller waiting for it. A stop goes through the end of capture, the chime, the graph's
 * teardown and the choice of engine before a run starts; a retranscription begins from a file
 * instead. Both take a new transcriptionGeneration_ value and compare it after waits to learn
 * whether a newer run or a stop has overtaken them. The caller's completion stays in
 * pendingTranscriptionCompletion_ until finishTranscription, stopTranscription, a replacing run or
 * the destructor moves it out and calls it. The object can be destroyed during a wait, so a weak
 * copy of self_ is tested before members are touched again.
 */
#include "VoxletCore/Session/detail/AudioEngineTranscriber.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/CheckedContinuation.hpp"
#include "Concurrency/MainActor.hpp"
#include "VoxletCore/Audio/AudioFile.hpp"
#include "VoxletCore/Extensions/ErrorDescription.hpp"
#include "VoxletCore/Extensions/LocalTimestamp.hpp"
#include "VoxletCore/Extensions/UUID.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/FileSystemActor.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Foundation/VTraceCollector.hpp"
#include "VoxletCore/Platform/MainBundle.hpp"
#include "VoxletCore/Session/RetranscriptionFiles.hpp"
#include "VoxletCore/Session/detail/AudioEngineSessionControl.hpp"
#include "VoxletCore/Session/detail/AudioEngineSharedState.hpp"

#include <cmath>
#include <fmt/format.h>

namespace voxlet {

namespace {

using SpanStatus = VTraceSpan::SpanStatus;

const std::string stopChimeName(Constants::Sounds::stopRecording);

// Takes the name without its extension, which is added here, and does not check that the file
// exists; callers do that before opening or playing it.
std::filesystem::path bundledSound(const std::string& name) { return MainBundle::resourceDirectory() / (name + ".wav"); }

// The stop chime may never report its end (a stalled or lost sound server):
// the wait gives up one second after the chime should have ended.
constexpr std::chrono::seconds chimeWaitMargin{1};

// An empty string counts as blank too, since the search then finds nothing. Only these six ASCII
// characters are skipped, so a lone full stop or a non-breaking space is text.
bool isBlank(const std::string& text) { return text.find_first_not_of(" \t\n\r\v\f") == std::string::npos; }

} // namespace

// self_ points at a heap cell holding this object's address. Coroutines keep weak copies of that
// cell, so its expiry tells them the object is gone without their reading any member.
AudioEngineTranscriber::AudioEngineTranscriber(AudioEngineSharedState& shared, AudioEngineSessionControl& session,
                                               std::shared_ptr<ShellCommandProviding> shellProvider,
                                               std::shared_ptr<TranscriptionEngining> transcriptionEngine,
                                               std::shared_ptr<WhisperPrewarmer> whisperPrewarmer)
    : shared_(shared), session_(session), shellProvider_(std::move(shellProvider)),
      transcriptionEngine_(std::move(transcriptionEngine)), whisperPrewarmer_(std::move(whisperPrewarmer)),
      self_(std::make_shared<AudioEngineTranscriber*>(this)) {
    // An engine passed in counts as chosen from outside, just like one handed to
    // selectTranscriptionEngine; without one the installation stays at none and the parameters
    // decide.
    if (transcriptionEngine_) transcriptionEngineInstallation_ = Installation::explicitEngine;
}

AudioEngineTranscriber::~AudioEngineTranscriber() {
    if (currentTranscriptionTask_) currentTranscriptionTask_->cancel();
    // A caller waiting for its transcript hears, once, with nothing.
    if (pendingTranscriptionCompletion_) {
        // Moved out and cleared before the call, so nothing that the callback sets off can find
        // the same completion and call it a second time.
        auto completion = std::move(pendingTranscriptionCompletion_);
        pendingTranscriptionCompletion_ = nullptr;
        completion(std::nullopt, std::nullopt);
    }
    // Expires the weak copies held by suspended coroutines. It comes after the callback, so the
    // object still counts as alive while the caller is being told.
    self_.reset();
}

const AudioEngineState& AudioEngineTranscriber::state() const { return shared_.state(); }

void AudioEngineTranscriber::setState(AudioEngineState state) { session_.setState(std::move(state)); }

std::optional<std::filesystem::path> AudioEngineTranscriber::whisperBinaryPathOverride() const {
    // The lock covers making the copy that is returned, so a caller on another thread never holds
    // a reference to a path that the setter is replacing.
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

// Only cancels and forgets the task. The generation and the pending completion stay as they are,
// so the waiting caller is not told here; stopTranscription is the one that does both.
void AudioEngineTranscriber::cancelTranscriptionTask() {
    if (currentTranscriptionTask_) currentTranscriptionTask_->cancel();
    currentTranscriptionTask_.reset();
}

// The engine is released but not stopped, and a run that still holds it through
// activeTranscriptionEngine_ keeps it alive. Type and installation are cleared along with it, so
// no record of a configured engine outlives the engine.
void AudioEngineTranscriber::dropTranscriptionEngine() {
    transcriptionEngine_.reset();
    transcriptionEngineInstallation_ = Installation::none;
    configuredEngineType_.reset();
}

// ---- Stop and transcribe, awaited

concurrency::Task<TranscriptionResult> AudioEngineTranscriber::stopRecordingAndTranscribe(
    std::optional<VTraceContext> context, TranscriptionParameters parameters) {
    // The completion form may deliver during its own call (nothing to
    // transcribe) or any time later (the run, a stop, a newer run, the end
    // of this part): whichever comes, the result lands here once.
    struct Delivery {
        // At most one of the two fields is filled at a time: result when the completion ran before
        // anyone waited, waiter when the caller was suspended first.
        std::optional<TranscriptionResult> result;
        std::optional<concurrency::CheckedContinuation<TranscriptionResult>> waiter;
    };
    auto delivery = std::make_shared<Delivery>();
    // Captures only the shared delivery and not this object, so it still works when the destructor
    // is what calls it.
    auto completion = [delivery](std::optional<std::string> text, std::optional<TranscriptionMetadata> metadata) {
        TranscriptionResult result{std::move(text), std::move(metadata)};
        if (!delivery->waiter) {
            delivery->result = std::move(result);
            return;
        }
        // The waiter is taken out of the shared struct before it is resumed, because a
        // continuation may be resumed only once and the resumed caller may run on straight away.
        auto waiter = std::move(*delivery->waiter);
        delivery->waiter.reset();
        waiter.resume(std::move(result));
    };
    auto start = stopRecordingAndTranscribe(std::move(context), std::move(parameters), std::move(completion));
    co_await start;
    if (delivery->result) co_return std::move(*delivery->result);
    auto wait = [delivery](concurrency::CheckedContinuation<TranscriptionResult> continuation) {
        // Looks again once the continuation exists. A result already stored must resume it here,
        // as the completion will not be called a second time and the caller would otherwise wait
        // forever.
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
                                                                           TranscriptionParameters parameters,
                                                                           TranscriptionCompletion completion) {
    // Tells the caller that there is no transcript. The completion is moved out and cleared first,
    // so a second call of this helper does nothing.
    auto complete = [&completion] {
        auto call = std::move(completion);
        completion = nullptr;
        if (call) call(std::nullopt, std::nullopt);
    };
    // These early exits come before the generation is raised, so a call that is turned away does
    // not invalidate a transcription already under way.
    if (concurrency::isCancelled() || state().kind() != AudioEngineState::recording) {
        vlog(VLogLevel::debug, "{}", "AudioEngine: stopRecordingAndTranscribe ignored: engine not recording (State: " +
                              state().description() + ")");
        complete();
        co_return;
    }
    // The state says recording but no tap feeds the file, so there is nothing to transcribe: the
    // session is simply stopped and the caller gets no text.
    if (!shared_.graph.isRecordingTapInstalled()) {
        session_.stop();
        complete();
        co_return;
    }
    // Number and state change before the first wait. A second stop arriving during the chime then
    // finds the state no longer recording and is turned away.
    const std::uint64_t generation = ++transcriptionGeneration_;
    setState(AudioEngineState::transcribing);
    session_.stopCapture(true);

    // The engine may be destroyed while this waits: it is held only weakly
    // and looked at again after every wait.
    const std::weak_ptr<AudioEngineTranscriber*> weak = self_;
    // Without a context from the caller the run gets a trace of its own under a random identifier,
    // so its spans still belong together.
    const VTraceContext traceContext = context ? *context : VTraceContext{UUID::random().uuidString()};
    // The stop chime starts at once: the trace's spans, each a round trip to
    // the collector's own executor, are kept while it plays.
    auto keepSpans = [traceContext]() -> concurrency::Task<VTraceSpan> {
        VTraceSpan span = co_await VTraceCollector::shared().startSpan("Transcription", traceContext, std::nullopt);
        co_await endRecordingSpan(traceContext.traceID);
        co_return span;
    };
    // Runs beside the chime and is awaited after it. The lambda captures only the trace context,
    // so it stays valid if this object is destroyed meanwhile.
    auto spans = spawn(concurrency::MainActor::executor(), std::move(keepSpans));
    co_await stopAndPlayFeedback(generation, parameters.enableSoundFeedback);
    VTraceSpan mainSpan = co_await spans.value();
    // The weak pointer has to be tested first: if the object is gone, reading
    // transcriptionGeneration_ would touch freed memory. The completion is still a local of this
    // coroutine and can be called either way.
    if (weak.expired() || transcriptionGeneration_ != generation) {
        complete();
        co_return;
    }
    // The run is still the current one but its task was cancelled, so this path has to stop the
    // session itself; in the branch above a newer owner or nobody is left to do so.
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
    // Built before parameters is moved into the run below, and it carries the duration measured
    // from the finished file.
    auto request = parameters.request(recording, getAudioDuration(recording));
    // Installed before the engine is chosen, which may wait. A stop or the destructor can then
    // find the caller and answer it during that wait, which is why the check below returns without
    // calling anything.
    installPendingTranscriptionCompletion(std::move(completion), generation);
    if (!transcribeAction_) co_await selectConfiguredTranscriptionEngine(parameters);
    // A destroyed engine has already released the caller it held.
    if (weak.expired()) co_return;
    startTranscriptionRun(std::move(request), std::move(parameters), mainSpan, generation, true);
}

void AudioEngineTranscriber::installPendingTranscriptionCompletion(TranscriptionCompletion completion, std::uint64_t generation) {
    // The old completion is called last, when the new one and its generation are in place. A
    // callback that looks at or changes this object then meets a consistent state.
    auto replaced = std::move(pendingTranscriptionCompletion_);
    pendingTranscriptionCompletion_ = std::move(completion);
    pendingTranscriptionGeneration_ = generation;
    // The replaced run can no longer deliver; its caller still hears once.
    if (replaced) replaced(std::nullopt, std::nullopt);
}

concurrency::Task<void> AudioEngineTranscriber::handleMissingRecording(VTraceSpan mainSpan, TranscriptionCompletion completion) {
    vlog(VLogLevel::error, "AudioEngine: Recording file missing");
    // The failed state is set before the wait for the collector. After that wait only the
    // parameters are used, so the object may be gone by then.
    setState(AudioEngineState::makeFailed("Recording file missing"));
    co_await VTraceCollector::shared().endSpan(mainSpan, SpanStatus::error);
    if (completion) completion(std::nullopt, std::nullopt);
}

concurrency::Task<void> AudioEngineTranscriber::endRecordingSpan(std::string traceID) {
    auto& collector = VTraceCollector::shared();
    const auto spans = co_await collector.getSpans(traceID);
    for (const auto& span : spans) {
        // Ends just the first active span with this name and returns; a trace without one is left
        // unchanged.
        if (span.name == "Recording" && span.status == SpanStatus::active) {
            co_await collector.endSpan(span, SpanStatus::success);
            co_return;
        }
    }
}

// ---- The stop chime

concurrency::Task<void> AudioEngineTranscriber::stopAndPlayFeedback(std::uint64_t generation, bool soundFeedback) {
    vlog(VLogLevel::debug, "AudioEngine: stopAndPlayFeedback sequence initiated");
    session_.stopCapture(true);
    if (soundFeedback) {
        shared_.emit(SessionEvent::soundStop);
        // Played there, it has seen to the teardown itself. The answer is
        // named before it is tested: with the await as the condition, GCC 12
        // builds a coroutine whose body never runs.
        const bool played = co_await playStopChimeThroughGraph(generation);
        if (played) co_return;
        playStopSoundFallback();
    }
    // Reached without sound, or after the graph refused the chime. If a newer run has raised the
    // generation, the graph is no longer this one's to tear down.
    if (transcriptionGeneration_ == generation) session_.teardownEngine();
}

// Answers false only before its first wait and before it changes the graph, so the caller may then
// use members and play the fallback. From there on it answers true, even when the chime failed or
// the object was destroyed, and the caller must leave everything alone.
concurrency::Task<bool> AudioEngineTranscriber::playStopChimeThroughGraph(std::uint64_t generation) {
    const std::weak_ptr<AudioEngineTranscriber*> weak = self_;
    auto& graph = shared_.graph;
    const auto path = bundledSound(stopChimeName);
    if (!graph.engine().isRunning() || !shared_.fileManager->fileExists(path.string())) co_return false;
    std::shared_ptr<AudioFile> file;
    try {
        file = AudioFile::openForReading(path, *shared_.fileManager);
    } catch (const std::exception&) {
        file.reset();
    }
    if (!file) co_return false;
    const AudioFormat format = file->processingFormat();
    // The player is wired with the chime file's own processing format, the same one that the
    // buffer read from it is scheduled in.
    graph.attachIfNeeded();
    graph.wirePlayerNodeWithoutTimePitch(format);
    graph.player().play();
    std::shared_ptr<const AudioPCMBuffer> buffer;
    try {
        buffer = file->readAll();
    } catch (const std::exception&) {
        // A chime that cannot be read is no reason to keep the words.
        buffer.reset();
    }
    if (!buffer) {
        // Still answers true after this, so no fallback sound follows; the teardown that the
        // caller then skips is done here.
        if (transcriptionGeneration_ == generation) session_.teardownEngine();
        co_return true;
    }
    // Shared by the player's callback, the timer and the cancellation handler. Whichever comes
    // first ends the wait, and the others may still call finish() afterwards.
    auto completion = std::make_shared<AudioEngineFeedbackCompletion>();
    shared_.recordingFeedbackCompletion = completion;
    graph.player().schedulePlaybackBuffer(buffer, [completion] { completion->finish(); });
    // Frames divided by frames per second: 22050 frames at 44100 Hz give 0.5 s, so the wait is
    // bounded at 1.5 s. A rate of zero counts as 0 s and leaves just the one-second margin.
    const double seconds = format.sampleRate > 0 ? static_cast<double>(file->length()) / format.sampleRate : 0.0;
    using Duration = AudioEngineSharedState::Duration;
    const auto bound = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds)) +
                       std::chrono::duration_cast<Duration>(chimeWaitMargin);
    auto clock = shared_.clock;
    // Captures its own copies and not this object, so it can run out harmlessly after the object's
    // end. When cancelled, the sleep throws and the timer leaves without a warning.
    auto giveUp = [clock, completion, bound]() -> concurrency::Task<void> {
        try {
            co_await clock->sleep(bound);
        } catch (const concurrency::CancellationError&) {
            co_return;
        }
        if (!completion->isFinished()) {
            vlog(VLogLevel::warning, "AudioEngine: Stop chime did not report its end; going on without it");
        }
        completion->finish();
    };
    auto timer = spawn(concurrency::MainActor::executor(), std::move(giveUp));
    auto onCancel = [completion] { completion->finish(); };
    co_await concurrency::withTaskCancellationHandler(completion->wait(), onCancel);
    timer.cancel();
    // With the object gone or overtaken, neither the graph nor the stored feedback completion is
    // touched, since a newer run may have put its own there.
    if (weak.expired() || transcriptionGeneration_ != generation) co_return true;
    shared_.recordingFeedbackCompletion.reset();
    if (!concurrency::isCancelled()) {
        try {
            co_await shared_.clock->sleep(std::chrono::milliseconds(100));
        } catch (const concurrency::CancellationError&) {
            // The pause is a courtesy; the teardown follows either way.
        }
    }
    // The pause was another wait, so both conditions are checked afresh before the teardown.
    if (weak.expired()) co_return true;
    if (transcriptionGeneration_ == generation) session_.teardownEngine();
    co_return true;
}

// Starts the sound outside the graph and does not wait for its end. A missing file or an unset
// player means silence, not an error.
void AudioEngineTranscriber::playStopSoundFallback() {
    const auto path = bundledSound(stopChimeName);
    if (!shared_.fileManager->fileExists(path.string())) return;
    if (shared_.fallbackSoundPlayer) shared_.fallbackSoundPlayer(path);
}

void AudioEngineTranscriber::finishTranscription(std::optional<std::string> text, std::optional<TranscriptionMetadata> metadata,
                                      std::uint64_t generation) {
    // Drops a late result. If run 4 is stopped, stopTranscription raises the generation to 5 and
    // tells the caller; when run 4 still reports, 4 differs from 5 and it ends here.
    if (generation != transcriptionGeneration_ || pendingTranscriptionGeneration_ != generation ||
        !pendingTranscriptionCompletion_) {
        return;
    }
    // The members are cleared and the state set to idle before the callback, so the caller can
    // start a new run from inside it without this function wiping that run's data afterwards.
    auto completion = std::move(pendingTranscriptionCompletion_);
    pendingTranscriptionCompletion_ = nullptr;
    pendingTranscriptionGeneration_.reset();
    currentTranscriptionTask_.reset();
    activeTranscriptionEngine_.reset();
    // Only a state of transcribing is reset; whatever another part of the session has set
    // meanwhile stays.
    if (state().kind() == AudioEngineState::transcribing) setState(AudioEngineState::idle);
    completion(std::move(text), std::move(metadata));
}

// ---- The debug copy, the duration

concurrency::Task<std::optional<std::string>> AudioEngineTranscriber::exportDebugRecordingAsync(std::filesystem::path url,
                                                                                             bool enabled) {
    if (!enabled) co_return std::nullopt;
    const std::string name = "recording_debug_" + localFileTimestamp() + ".wav";
    const auto folder = VLog::shared()->logDirectory();
    const auto destination = folder / name;
    auto& files = FileSystemActor::shared();
    std::optional<std::string> failure;
    // The folder has to exist before the copy. Failures of either step are logged and turned into
    // no name, so a failed debug copy does not throw a std::exception at the caller.
    try {
        co_await files.createDirectory(folder, VLog::directoryPermissions);
        co_await files.copyItem(url, destination, false);
    } catch (const std::exception&) {
        failure = errorDescription(std::current_exception());
    }
    if (failure) {
        vlog(VLogLevel::error, "{}", "AudioEngine: Failed to export debug recording: " + *failure);
        co_return std::nullopt;
    }
    vlog(VLogLevel::debug, "{}", "AudioEngine: Successfully exported debug recording to " + destination.string());
    // The bare file name is returned, not the full path; it is relative to the log folder.
    co_return name;
}

double AudioEngineTranscriber::getAudioDuration(const std::filesystem::path& url) const {
    try {
        auto file = AudioFile::openForReading(url, *shared_.fileManager);
        const double rate = file->processingFormat().sampleRate;
        // Written as a negated comparison so that NaN is rejected along with zero and negative
        // rates. With a valid rate, 480000 frames at 16000 Hz give 30 seconds.
        if (!(rate > 0) || !std::isfinite(rate)) return 0;
        return static_cast<double>(file->length()) / rate;
    } catch (const std::exception&) {
        vlog(VLogLevel::warning, "{}", "AudioEngine: Could not determine audio duration: " +
                                errorDescription(std::current_exception()));
        return 0;
    }
}

// ---- Retranscription

concurrency::Task<void> AudioEngineTranscriber::retranscribe(RetranscriptionSource source,
                                                             std::optional<VTraceContext> context,
                                                             TranscriptionParameters parameters,
                                                             RetranscriptionCompletion completion) {
    // For the exits before the completion is moved into the outcome adapter below; it must not be
    // used after that move. Clearing the completion keeps it to one call.
    auto complete = [&completion](RetranscriptionOutcome::Kind kind) {
        auto call = std::move(completion);
        completion = nullptr;
        if (call) call(RetranscriptionOutcome::of(kind));
    };
    const auto kind = state().kind();
    // A refused request leaves generation and state alone, so the work in progress goes on. Other
    // states, such as idle or failed, let the retranscription through.
    if (kind == AudioEngineState::recording || kind == AudioEngineState::transcribing ||
        kind == AudioEngineState::speaking) {
        vlog(VLogLevel::debug, "AudioEngine: retranscribe ignored because the engine is busy");
        complete(RetranscriptionOutcome::busy);
        co_return;
    }
    const auto url = resolvedRecordingURL(source);
    if (!url) {
        vlog(VLogLevel::error, "AudioEngine: retranscribe ignored because the recording path is invalid");
        complete(RetranscriptionOutcome::unavailable);
        co_return;
    }
    if (!FileSystemActor::shared().fileExists(*url)) {
        vlog(VLogLevel::error, "AudioEngine: retranscribe ignored because the recording file is missing");
        complete(RetranscriptionOutcome::unavailable);
        co_return;
    }
    // Handed back with the text, so the caller learns how old the recording is. An unreadable date
    // is simply left out and does not stop the run.
    std::optional<std::chrono::system_clock::time_point> modifiedAt;
    try {
        modifiedAt = shared_.fileManager->attributesOfItem(url->string()).modificationDate;
    } catch (const std::exception&) {
        modifiedAt.reset();
    }

    // Both are set before the first wait, so another retranscription asked for meanwhile is
    // answered with busy.
    const std::uint64_t generation = ++transcriptionGeneration_;
    setState(AudioEngineState::transcribing);
    const VTraceContext traceContext = context ? *context : VTraceContext{UUID::random().uuidString()};
    auto& collector = VTraceCollector::shared();
    // Held weakly and looked at again after each wait: the engine may be
    // destroyed meanwhile.
    const std::weak_ptr<AudioEngineTranscriber*> weak = self_;
    VTraceSpan mainSpan = co_await collector.startSpan("Retranscription", traceContext, std::nullopt);
    // Overtaken or orphaned: it closes its own span and reports failure, but leaves the state to
    // whoever raised the generation.
    if (weak.expired() || transcriptionGeneration_ != generation) {
        co_await collector.endSpan(mainSpan, VTraceSpan::SpanStatus::error);
        complete(RetranscriptionOutcome::failed);
        co_return;
    }

    auto request = parameters.request(*url, getAudioDuration(*url));

    if (!transcribeAction_) {
        co_await selectConfiguredTranscriptionEngine(parameters);
        // Choosing an engine may wait, so the same check is needed again. The completion is not
        // installed yet, so neither a stop nor the destructor could have answered the caller, and
        // it is done here.
        if (weak.expired() || transcriptionGeneration_ != generation) {
            co_await collector.endSpan(mainSpan, VTraceSpan::SpanStatus::error);
            complete(RetranscriptionOutcome::failed);
            co_return;
        }
    }

    // Turns the plain text result into an outcome: no text means failed, text such as a space and
    // a line break means empty, and anything else is transcribed with its metadata and the file's
    // date.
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
    // The last argument is false here and true after a live recording: a retranscription makes no
    // debug copy of its source.
    startTranscriptionRun(std::move(request), std::move(parameters), mainSpan, generation, false);
}

std::optional<std::filesystem::path> AudioEngineTranscriber::resolvedRecordingURL(const RetranscriptionSource& source) {
    // The latest capture is wherever the session records to; other sources are looked up by file
    // name in the log folder, and a name that gives no path is reported as unavailable.
    if (source.kind == RetranscriptionSource::latestCapture) return session_.recordingURL();
    return RetranscriptionFiles::retainedRecordingURL(source.fileName, VLog::shared()->logDirectory());
}

// ---- Stopping a transcription

void AudioEngineTranscriber::stopTranscription() {
    vlog(VLogLevel::debug, "AudioEngine: Stop transcription requested");
    // Raised first, so anything the cancelled task still delivers fails the generation check in
    // finishTranscription.
    ++transcriptionGeneration_;
    if (currentTranscriptionTask_) currentTranscriptionTask_->cancel();
    currentTranscriptionTask_.reset();
    if (activeTranscriptionEngine_) {
        // Taken out of the member so that a second stop does not stop the same engine again. The
        // job below shares ownership, which keeps the engine alive until its stop has finished.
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
        // Not awaited here: this function returns at once, and the handle is kept so that the next
        // stop can queue behind it.
        transcriptionStopTask_ = spawn(concurrency::MainActor::executor(), std::move(stopEngine));
    }
    // Touches the audio graph only while transcribing; a session that is, for example, already
    // recording or speaking keeps its engine and state.
    if (state().kind() == AudioEngineState::transcribing) {
        session_.teardownEngine();
        setState(AudioEngineState::idle);
    }
    // Told last, when the state is settled and the members are clear, so the callback may begin a
    // new run at once.
    auto completion = std::move(pendingTranscriptionCompletion_);
    pendingTranscriptionCompletion_ = nullptr;
    pendingTranscriptionGeneration_.reset();
    if (completion) completion(std::nullopt, std::nullopt);
}

} // namespace voxlet
