/*
 * Captures the microphone into a 16000 Hz mono file and plays the start chime. startRecording()
 * claims the state, rebuilds the graph, opens the file, connects the tap through a handoff to a
 * capture session, and starts the engine. It then waits briefly for the first buffer, plays the
 * chime and schedules the moment writing is enabled. stopCapture() undoes this in reverse: tap
 * first, then session, then file. Because the start suspends several times, recordingGeneration_
 * tells each resumed step whether it still belongs to the current recording, and the capture gate
 * is shared by the tap, the timers and the log.
 */
#include "VoxletCore/Session/detail/AudioEngineRecorder.hpp"

#include "VoxletCore/Session/detail/AudioEngineSessionControl.hpp"
#include "VoxletCore/Session/detail/AudioEngineSharedState.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/ContinuousClock.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/ThreadPoolExecutor.hpp"
#include "VoxletCore/Audio/AudioConverter.hpp"
#include "VoxletCore/Audio/AudioFile.hpp"
#include "VoxletCore/Audio/RecordingCaptureGate.hpp"
#include "VoxletCore/Audio/RecordingCaptureHandoff.hpp"
#include "VoxletCore/Audio/RecordingCaptureSession.hpp"
#include "VoxletCore/Audio/RecordingLevelMonitor.hpp"
#include "VoxletCore/Extensions/ErrorDescription.hpp"
#include "VoxletCore/Extensions/UUID.hpp"
#include "VoxletCore/Extensions/DoubleFormatting.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Foundation/VTraceCollector.hpp"
#include "VoxletCore/Platform/FileManagerProviding.hpp"
#include "VoxletCore/Platform/MainBundle.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <cmath>
#include <new>

namespace voxlet {

namespace {

const std::string startChimeName(Constants::Sounds::startRecording);
// The start waits this long for a first buffer, then goes on to the chime without one.
constexpr std::int64_t firstBufferTimeoutMs = 250;
// Floor for the delay before captured audio is written, used as it stands when there is no chime
// to wait for.
constexpr std::int64_t minimumUnmuteMs = 80;
constexpr double recordSampleRate = 16000;
// The recording is the user's voice: only its owner may read it, and the
// copies kept in the log folder take its mode.
constexpr std::uint32_t recordingPermissions = 0600;


// The clock is built on first use and shared by both timers here, the first-buffer timeout and the
// write delay.
concurrency::ContinuousClock& continuousClock() {
    static concurrency::ContinuousClock clock;
    return clock;
}

std::filesystem::path bundledSound(const std::string& name) { return MainBundle::resourceDirectory() / (name + ".wav"); }

} // namespace

// A gate exists from the start, so stopCapture() can be called before any recording has begun;
// startRecording() swaps in a new one for each recording.
AudioEngineRecorder::AudioEngineRecorder(AudioEngineSharedState& shared, AudioEngineSessionControl& session)
    : shared_(shared), session_(session), recordingBufferAllocator_(AudioPCMBuffer::make),
      recordingCaptureGate_(std::make_shared<RecordingCaptureGate>()),
      recordingLevelMonitor_(std::make_shared<RecordingLevelMonitor>()) {}

// The tap goes first so that no new buffer is handed to the session while it finishes. The state
// is left alone.
AudioEngineRecorder::~AudioEngineRecorder() {
    shared_.graph.removeRecordingTap();
    if (recordingCaptureSession_) recordingCaptureSession_->finish();
}

const AudioEngineState& AudioEngineRecorder::state() const { return shared_.state(); }

void AudioEngineRecorder::setState(AudioEngineState state) { session_.setState(std::move(state)); }

// ---- Accessors

std::filesystem::path AudioEngineRecorder::recordingURL() const {
    // The name is fixed, so every recording uses the same path and only one can be in progress per
    // temporary folder.
    return shared_.settings.temporaryFolder() / "recording.wav";
}

std::filesystem::path AudioEngineRecorder::recordingMarkerURL() const {
    return shared_.settings.temporaryFolder() / "recording.inprogress";
}

AudioEngineRecorder::AudioLevelsHandler AudioEngineRecorder::audioLevelsHandler() const {
    return recordingLevelMonitor_->handler();
}

void AudioEngineRecorder::setAudioLevelsHandler(AudioLevelsHandler handler) {
    recordingLevelMonitor_->setHandler(std::move(handler));
}

void AudioEngineRecorder::setRecordingBufferAllocator(AudioPCMBuffer::Allocator allocator) {
    recordingBufferAllocator_ = std::move(allocator);
}

// The marker stays through transcribing as well as recording and is removed on the first change to
// any other state. recordingMarked_ keeps later changes from touching the file system again.
void AudioEngineRecorder::noteStateChanged(const AudioEngineState& state) {
    if (recordingMarked_ && state.kind() != AudioEngineState::recording &&
        state.kind() != AudioEngineState::transcribing) {
        clearRecordingMarker();
    }
}

// ---- Stopping and restarting the capture

void AudioEngineRecorder::stopCapture(bool invalidateStartup) {
    // A new generation makes a start that is still suspended give up when it resumes.
    // startRecording() passes false because it calls this to clear leftovers and must stay current
    // itself.
    if (invalidateStartup) ++recordingGeneration_;
    vlog(VLogLevel::debug, "AudioEngine: Stopping capture...");
    // Cancelled before the gate is closed, so a pending delay does not enable writing for a
    // recording that has ended.
    if (startSoundTask_) startSoundTask_->cancel();
    startSoundTask_.reset();
    recordingCaptureGate_->finishSession();
    shared_.graph.removeRecordingTap();
    // Comes after the tap is removed, so the session finishes with no further buffers arriving
    // from it.
    flushRecordingConverter();
    recordingLevelMonitor_->reset();
    // The session was handed this same file, so the recorder lets go of it only once the session
    // has finished.
    if (audioFile_) {
        audioFile_.reset();
        vlog(VLogLevel::debug, "AudioEngine: Audio file closed and flushed.");
    }
    // Asked last, so that a failure while the final buffers were written is reported too.
    if (auto message = recordingCaptureGate_->takeWriteFailureMessage()) vlog(VLogLevel::error, "{}", *message);
}

// Rebuilds only the tap, the converter and the session, because the input format may have changed.
// The file and the gate are kept, so the audio continues in the same recording and a pending write
// delay still acts on the right gate. Any failure ends in the failed state.
void AudioEngineRecorder::restartCaptureAfterConfigurationChange() {
    vlog(VLogLevel::warning, "AudioEngine: System stopped engine during recording. Attempting restart...");
    shared_.graph.removeRecordingTap();
    flushRecordingConverter();
    try {
        // The file was opened by startRecording(); without it there is nothing to continue, and
        // the throw leads to the same teardown as a device failure.
        if (!audioFile_) throw Error("AudioEngine", 3, "Recording file unavailable");
        auto setup = setupRecordingFormat();
        recordingLevelMonitor_->prepare(setup.tapFormat.sampleRate);
        installRecordingTap(setup.tapFormat, setup.recordFormat, setup.converter, audioFile_);
        shared_.graph.engine().prepare();
        shared_.graph.engine().start();
        vlog(VLogLevel::debug, "AudioEngine: Successfully resumed recording after configuration change.");
    } catch (const std::exception& failure) {
        vlog(VLogLevel::error, "{}", std::string("AudioEngine: Failed to resume recording: ") + failure.what());
        // A server that went away is no lost device: the user is told
        // what to mend, not to check a microphone.
        const bool serverGone = !shared_.graph.engine().isSoundServerReachable();
        // The server was asked above, before this call, so the answer describes the engine as it
        // failed and not as the teardown leaves it.
        session_.teardownEngine();
        setState(AudioEngineState::makeFailed(serverGone ? soundServerUnavailableMessage
                                                         : "Hardware lost during recording"));
    }
}

// ---- Formats and the tap

AudioEngineRecorder::RecordingFormatSetup AudioEngineRecorder::setupRecordingFormat() {
    // Used for the log line only; the tap's format decides everything below.
    const AudioFormat hardware = shared_.graph.engine().inputNodeFormat();
    const AudioFormat tap = shared_.graph.engine().inputNodeOutputFormat();
    // The finite check also catches NaN and infinity. A zero rate or no channels means there is no
    // usable input, and stopping here avoids sizing buffers from such values.
    if (!std::isfinite(tap.sampleRate) || !(tap.sampleRate > 0) || tap.channelCount == 0) {
        throw Error("AudioEngine", 3, "Audio input format unavailable");
    }
    vlog(VLogLevel::debug, "{}", "AudioEngine: Hardware: " + shortestDecimal(hardware.sampleRate) +
                          "Hz, Tap: " + shortestDecimal(tap.sampleRate) + "Hz");
    RecordingFormatSetup setup;
    setup.recordFormat = AudioFormat{recordSampleRate, 1};
    setup.tapFormat = tap;
    // A 48000 Hz tap needs the converter for its rate, and a 16000 Hz stereo tap needs it for its
    // channels alone. A 16000 Hz mono tap matches, and setup.converter stays null.
    if (!(tap == setup.recordFormat)) {
        // One channel out: the first input channel, the others left out.
        std::shared_ptr<AudioConverter> converter = AudioConverter::make(tap.sampleRate, recordSampleRate);
        if (!converter) throw Error("AudioEngine", 3, "Audio input conversion unavailable");
        converter->reset();
        setup.converter = std::move(converter);
    }
    return setup;
}

// Allocates everything the capture needs before the tap exists, then starts the session and
// connects it. Throws when memory is short, which both callers turn into a failed state. The
// record format is not used here, as the file's own format gives the target rate.
void AudioEngineRecorder::installRecordingTap(AudioFormat tapFormat, AudioFormat, std::shared_ptr<AudioConverter> converter,
                                      std::shared_ptr<AudioFile> file) {
    vlog(VLogLevel::debug, "AudioEngine: Installing tap on bus 0...");
    const double rate = tapFormat.sampleRate;
    const std::uint32_t tapSize = RecordingCaptureSession::tapBufferSize(rate);
    const std::uint32_t capacity = RecordingCaptureSession::slotCapacity(rate);
    auto handoff = RecordingCaptureHandoff::make(tapFormat, RecordingCaptureSession::slotCount, capacity,
                                                 recordingBufferAllocator_);
    // Stays empty when no converter is needed, so an empty value alone is no error;
    // convertedFailed marks the failed allocation.
    std::optional<std::vector<float>> converted;
    bool convertedFailed = false;
    if (converter) {
        const double fileRate = file ? file->processingFormat().sampleRate : recordSampleRate;
        try {
            converted.emplace(RecordingCaptureSession::convertedCapacity(fileRate, rate));
        } catch (const std::bad_alloc&) {
            convertedFailed = true;
        }
    }
    if (!handoff || convertedFailed) {
        // Noted on the gate as well as thrown, so stopCapture() can still find the message there.
        recordingCaptureGate_->noteWriteFailure("AudioEngine: Failed to allocate recording capture buffers");
        vlog(VLogLevel::error, "AudioEngine: Recording capture buffer allocation failed; tap not installed.");
        // A recording that could never write anything is a failed start,
        // not a silent one.
        throw Error("AudioEngine", 3, "Failed to allocate recording capture buffers");
    }
    RecordingCaptureSession::Parts parts;
    parts.handoff = std::move(handoff);
    parts.levelMonitor = recordingLevelMonitor_;
    parts.captureGate = recordingCaptureGate_;
    // Copied, not moved, because recordingConverter_ takes its own share below.
    parts.converter = converter;
    parts.convertedBuffer = std::move(converted);
    parts.file = std::move(file);
    auto session = std::make_shared<RecordingCaptureSession>(std::move(parts));
    recordingCaptureSession_ = session;
    recordingConverter_ = std::move(converter);
    // Started before the tap is installed, so the first buffer already finds a running session.
    session->start();
    // The callback holds the session by shared pointer and does not touch the recorder, so a
    // buffer in flight stays valid after recordingCaptureSession_ has been cleared.
    shared_.graph.installRecordingTap(tapSize, tapFormat,
                                      [session](const AudioBufferView& buffer) { session->tryIngest(buffer); });
}

void AudioEngineRecorder::flushRecordingConverter() {
    // With no session there is nothing to finish, which makes a repeated call harmless, as when a
    // stop follows a stop.
    if (!recordingCaptureSession_) return;
    // The member is emptied before finish() runs; the local pointer keeps the session alive until
    // its drop counts have been read.
    auto session = std::move(recordingCaptureSession_);
    recordingCaptureSession_.reset();
    recordingConverter_.reset();
    session->finish();
    // Read after the last buffer in flight has landed, so every drop counts.
    const auto chunks = session->droppedChunks();
    const auto frames = session->droppedFrames();
    if (chunks > 0) {
        vlog(VLogLevel::warning, "AudioEngine: Capture dropped {} chunks ({} frames) before stop", chunks, frames);
    }
}

// ---- The marker of a recording in progress

void AudioEngineRecorder::markRecordingInProgress() {
    try {
        FileOpenOptions options;
        options.create = true;
        options.truncate = true;
        options.noFollow = true;
        options.posixPermissions = recordingPermissions;
        auto marker = shared_.fileManager->openForWriting(recordingMarkerURL(), options);
        // The marker's content is this process's id and a newline, for example "4321" on one line,
        // so it names the run that made the recording.
        const std::string pid = std::to_string(::getpid()) + "\n";
        marker->write(pid.data(), pid.size());
        marker->close();
        // Set only once the file has been written and closed; after a failure noteStateChanged()
        // has no marker to remove.
        recordingMarked_ = true;
    } catch (const std::exception&) {
        // Without it the recording is only lost if this run dies: no reason
        // to refuse the recording.
        vlog(VLogLevel::warning, "{}", "AudioEngine: Could not mark the recording in progress: " +
                                errorDescription(std::current_exception()));
    }
}

void AudioEngineRecorder::clearRecordingMarker() {
    // Cleared before the removal is tried, so a failed removal is logged once and not repeated at
    // every later state change.
    recordingMarked_ = false;
    const auto marker = recordingMarkerURL();
    try {
        if (shared_.fileManager->fileExists(marker.string())) shared_.fileManager->removeItem(marker);
    } catch (const std::exception&) {
        vlog(VLogLevel::warning, "{}", "AudioEngine: Could not remove the recording marker: " +
                                errorDescription(std::current_exception()));
    }
}

// ---- The start sequence

concurrency::Task<void> AudioEngineRecorder::startRecording(std::optional<VTraceContext> context,
                                                            RecordingParameters parameters) {
    // Nothing has been changed yet, so a cancelled caller can simply leave; later cancellations
    // have to go through session_.stop().
    if (concurrency::isCancelled()) co_return;
    {
        const auto kind = state().kind();
        if (kind == AudioEngineState::recording || kind == AudioEngineState::transcribing ||
            kind == AudioEngineState::speaking) {
            vlog(VLogLevel::debug, "{}", std::string("AudioEngine: startRecording ignored: engine busy (State: ") +
                                  state().caseName() + ")");
            co_return;
        }
    }
    // The generation is taken and the state claimed before the first suspension, so a second call
    // arriving during the wait for the span sees the engine busy and is refused.
    const std::uint64_t generation = ++recordingGeneration_;
    setState(AudioEngineState::recording);
    const VTraceContext traceContext = context ? *context : VTraceContext{UUID::random().uuidString()};
    VTraceSpan span = co_await VTraceCollector::shared().startSpan("Recording", traceContext, std::nullopt);
    auto isCurrent = [this, generation] { return recordingGeneration_ == generation; };
    // While suspended, a stop or a newer start may have taken over. The state then belongs to
    // them, so this start leaves without changing anything.
    if (!isCurrent() || state().kind() != AudioEngineState::recording) co_return;
    // Here the start is still current and has already claimed the recording state, so it must be
    // stopped properly rather than just left.
    if (concurrency::isCancelled()) {
        session_.stop();
        co_return;
    }
    vlog(VLogLevel::debug, "AudioEngine: startRecording sequence initiated");
    auto& graph = shared_.graph;
    graph.setTransitioningHardware(true);

    session_.stopPlayback();
    if (graph.engine().isRunning()) graph.engine().stop();
    // Clears what an earlier capture left behind, passing false so that this start's own
    // generation remains valid.
    stopCapture(false);
    graph.detachAndReset();
    graph.attachIfNeeded();

    std::optional<std::string> failure;
    try {
        // Switched on before the formats are read, so the tap and the converter are set up for the
        // input as it will actually run.
        if (!graph.isVPIOEnabled()) {
            session_.setDuckingEnabled(true, true);
            vlog(VLogLevel::debug, "AudioEngine: Voice Processing enabled with AEC");
        }
        auto setup = setupRecordingFormat();
        recordingLevelMonitor_->prepare(setup.tapFormat.sampleRate);
        vlog(VLogLevel::debug, "AudioEngine: Initializing recording file");
        audioFile_ = AudioFile::createForWriting(recordingURL(), setup.recordFormat, *shared_.fileManager, recordingPermissions);
        markRecordingInProgress();
        // Wired before the tap and the engine start, so the chime can later play without rewiring
        // the graph during capture.
        wireRecordingStartChimePlayerNode(parameters);
        // A fresh gate per recording: timers of an earlier start hold the old one and can no
        // longer signal or unmute this recording. It has to be in place before the tap is
        // installed, which passes it to the session.
        recordingCaptureGate_ = std::make_shared<RecordingCaptureGate>();
        recordingCaptureGate_->beginSession();
        installRecordingTap(setup.tapFormat, setup.recordFormat, setup.converter, audioFile_);
        graph.engine().prepare();
        vlog(VLogLevel::debug, "AudioEngine: Starting engine...");
        graph.engine().start();
    } catch (const std::exception&) {
        // Only the text is kept, because a coroutine may not co_await inside a catch handler; the
        // cleanup follows below.
        failure = errorDescription(std::current_exception());
    }
    if (failure) {
        recordingCaptureGate_->finishSession();
        vlog(VLogLevel::error, "{}", "AudioEngine: Could not start recording: " + *failure);
        session_.teardownEngine();
        setState(AudioEngineState::makeFailed("Recording start failed: " + *failure));
        co_await VTraceCollector::shared().endSpan(span, VTraceSpan::SpanStatus::error);
        // Ending the span suspended this start, and a newer one may have set the flag for itself
        // meanwhile, so only the current start clears it.
        if (isCurrent()) graph.setTransitioningHardware(false);
        co_return;
    }
    setState(AudioEngineState::recording);
    // No check is needed here, as nothing has suspended since the flag was set.
    graph.setTransitioningHardware(false);
    co_await VTraceCollector::shared().updateSpan(span);
    if (!isCurrent() || state().kind() != AudioEngineState::recording) {
        if (isCurrent()) graph.setTransitioningHardware(false);
        co_return;
    }
    shared_.emit(SessionEvent::soundStart);
    co_await waitForFirstCaptureBufferOrTimeout();
    // The wait may have lasted the full timeout, so ownership, state and cancellation are all
    // checked again before any sound is made.
    if (isCurrent() && state().kind() == AudioEngineState::recording) {
        if (concurrency::isCancelled()) {
            session_.stop();
        } else {
            playStartSoundThroughEngine(parameters);
            // Follows the chime at once, so the delay runs alongside it and writing starts when it
            // should be over.
            scheduleCaptureWriteUnmute(parameters);
            vlog(VLogLevel::debug, "AudioEngine: Hardware transition complete.");
        }
    }
    if (isCurrent()) graph.setTransitioningHardware(false);
}

// Races the first buffer against a timer; whichever comes first releases the wait. Returns
// normally in both cases, and the caller goes on with the chime either way.
concurrency::Task<void> AudioEngineRecorder::waitForFirstCaptureBufferOrTimeout() {
    // A local share of the gate, so that the timer signals the same gate that is waited on even if
    // the member is replaced meanwhile.
    auto gate = recordingCaptureGate_;
    if (!gate->hasSeenFirstBuffer()) {
        auto timeout = [gate]() -> concurrency::Task<void> {
            try {
                co_await continuousClock().sleep(std::chrono::milliseconds(firstBufferTimeoutMs));
            } catch (const concurrency::CancellationError&) {
                // Signalled all the same: the wait below is over either way.
            }
            gate->signalWaitTimeout();
        };
        auto timer = spawn(concurrency::backgroundExecutor(), std::move(timeout));
        co_await gate->waitForFirstBuffer();
        // Cancelling ends the sleep early when a buffer came first, and awaiting the task ensures
        // the timer is finished before this returns.
        timer.cancel();
        co_await timer.value();
    }
    logFirstCaptureBufferOutcome(firstBufferTimeoutMs);
}

void AudioEngineRecorder::logFirstCaptureBufferOutcome(std::int64_t timeoutMilliseconds) {
    const auto& gate = *recordingCaptureGate_;
    if (!gate.hasSeenFirstBuffer()) {
        vlog(VLogLevel::warning, 
            "AudioEngine: First capture buffer timed out after {}ms; starting chime without confirmed audio",
            timeoutMilliseconds);
        return;
    }
    std::string line = "AudioEngine: First recording buffer received.";
    std::vector<std::string> facts;
    // Each fact appears only if the gate has it. With 1024 frames and 35 ms the line ends
    // "received. Frames: 1024. Delay: 35ms."
    if (auto frames = gate.firstBufferFrameLength()) facts.push_back(fmt::format("Frames: {}", *frames));
    if (auto delay = gate.firstBufferDelayMilliseconds()) facts.push_back(fmt::format("Delay: {}ms", *delay));
    if (!facts.empty()) {
        line += " ";
        for (std::size_t i = 0; i < facts.size(); ++i) line += (i ? ". " : "") + facts[i];
        line += ".";
    }
    vlog(VLogLevel::debug, "{}", line);
}

// ---- The start chime

std::optional<AudioEngineRecorder::StartChime> AudioEngineRecorder::loadStartRecordingChimeResources(
    const RecordingParameters& parameters) {
    // Feedback switched off, a missing file and an unreadable one all give the same empty result,
    // so a recording never fails for want of its chime. Wiring, playing and timing each call this
    // and open the file anew.
    if (!parameters.enableSoundFeedback) return std::nullopt;
    const auto path = bundledSound(startChimeName);
    if (!shared_.fileManager->fileExists(path.string())) return std::nullopt;
    try {
        std::shared_ptr<AudioFile> file = AudioFile::openForReading(path, *shared_.fileManager);
        return StartChime{path, file->processingFormat(), file->length(), file};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void AudioEngineRecorder::wireRecordingStartChimePlayerNode(const RecordingParameters& parameters) {
    auto chime = loadStartRecordingChimeResources(parameters);
    if (!chime) return;
    shared_.graph.attachIfNeeded();
    // The player is connected in the chime's own format; playStartSoundThroughEngine() later
    // compares against it before playing.
    shared_.graph.wirePlayerNodeWithoutTimePitch(chime->format);
    vlog(VLogLevel::debug, "AudioEngine: Start chime player wired before capture tap (AEC-linked graph).");
}

void AudioEngineRecorder::playStartSoundThroughEngine(const RecordingParameters& parameters) {
    auto chime = loadStartRecordingChimeResources(parameters);
    if (!chime) return;
    auto& graph = shared_.graph;
    if (!graph.engine().isRunning()) {
        vlog(VLogLevel::warning, "AudioEngine: Start chime skipped engine player (engine not running); using NSSound.");
        playStartSoundNSSoundFallback(startChimeName);
        return;
    }
    // The player was wired for the chime before the start. If that wiring is absent or has another
    // format, the graph is left as it is and the sound is played outside it.
    if (!graph.currentPlaybackFormat() || !(*graph.currentPlaybackFormat() == chime->format)) {
        vlog(VLogLevel::warning, "AudioEngine: Start chime player format mismatch during capture; using NSSound fallback.");
        playStartSoundNSSoundFallback(startChimeName);
        return;
    }
    if (!graph.player().isPlaying()) graph.player().play();
    std::shared_ptr<const AudioPCMBuffer> buffer;
    try {
        buffer = chime->file->readAll();
    } catch (const std::exception&) {
        vlog(VLogLevel::warning, "{}", "AudioEngine: Engine start chime failed: " + errorDescription(std::current_exception()) +
                                ". Falling back to NSSound.");
        playStartSoundNSSoundFallback(startChimeName);
        return;
    }
    graph.player().scheduleBuffer(std::move(buffer), nullptr);
    vlog(VLogLevel::debug, "AudioEngine: Start recording sound via engine player (AEC-linked graph).");
}

// Plays the sound without touching the recording graph. A missing file or an empty
// fallbackSoundPlayer means no sound, and the recording goes on.
void AudioEngineRecorder::playStartSoundNSSoundFallback(const std::string& soundName) {
    const auto path = bundledSound(soundName);
    if (!shared_.fileManager->fileExists(path.string())) return;
    if (shared_.fallbackSoundPlayer) shared_.fallbackSoundPlayer(path);
    vlog(VLogLevel::debug, "AudioEngine: Start recording sound via NSSound (recording graph unchanged).");
}

std::int64_t AudioEngineRecorder::startRecordingChimeDurationMilliseconds(const RecordingParameters& parameters) {
    auto chime = loadStartRecordingChimeResources(parameters);
    if (!chime || !(chime->format.sampleRate > 0)) return minimumUnmuteMs;
    // Rounded up so the delay never ends before the chime: 10000 frames at 44100 Hz last 226.76 ms
    // and give 227. A chime of 2205 frames lasts 50 ms and is raised to the minimum of 80.
    const auto length = static_cast<std::int64_t>(
        std::ceil(static_cast<double>(chime->frames) / chime->format.sampleRate * 1000.0));
    return std::max(length, minimumUnmuteMs);
}

// Keeps the chime out of the recording by enabling writing only after its length has passed.
void AudioEngineRecorder::scheduleCaptureWriteUnmute(const RecordingParameters& parameters) {
    const std::int64_t delay = startRecordingChimeDurationMilliseconds(parameters);
    if (startSoundTask_) startSoundTask_->cancel();
    // The task captures the gate and the delay but not the recorder, so it may outlive the
    // recorder.
    auto gate = recordingCaptureGate_;
    auto unmute = [gate, delay]() -> concurrency::Task<void> {
        try {
            co_await continuousClock().sleep(std::chrono::milliseconds(delay));
        } catch (const concurrency::CancellationError&) {
            co_return;
        }
        // A cancellation can arrive after the sleep has ended but before this line runs, so it is
        // checked once more.
        if (concurrency::isCancelled()) co_return;
        gate->setWriteEnabled(true);
        vlog(VLogLevel::debug, "AudioEngine: Capture write enabled after {}ms settle", delay);
    };
    // The handle is kept so that stopCapture() or the next call here can cancel the delay.
    startSoundTask_ = spawn(concurrency::MainActor::executor(), std::move(unmute));
}

} // namespace voxlet
