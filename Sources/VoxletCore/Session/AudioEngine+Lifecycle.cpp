#include "VoxletCore/Session/AudioEngine.hpp"

#include "VoxletCore/Session/detail/AudioEnginePrivate.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/ContinuousClock.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/ThreadPoolExecutor.hpp"
#include "VoxletCore/Audio/AudioFile.hpp"
#include "VoxletCore/Audio/RecordingCaptureGate.hpp"
#include "VoxletCore/Audio/RecordingCaptureSession.hpp"
#include "VoxletCore/Audio/RecordingLevelMonitor.hpp"
#include "VoxletCore/Extensions/DoubleFormatting.hpp"
#include "VoxletCore/Extensions/ErrorDescription.hpp"
#include "VoxletCore/Extensions/LocalTimestamp.hpp"
#include "VoxletCore/Extensions/UnusedFileName.hpp"
#include "VoxletCore/Foundation/FileSystemActor.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Session/TTSSpeakingPolicy.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace voxlet {

namespace {

const char* text(bool value) { return value ? "true" : "false"; }

} // namespace

void AudioEngine::Private::teardownEngine() {
    vlog(VLogLevel::debug, "AudioEngine: Full engine teardown...");
    shared->graph.setTransitioningHardware(true);
    stopPlayback();
    stopCapture(true);
    shared->graph.tearDown();
    vlog(VLogLevel::debug, "AudioEngine: Engine teardown complete.");
    shared->graph.setTransitioningHardware(false);
}

void AudioEngine::Private::handleConfigurationChange() {
    PlaybackGraph& graph = shared->graph;
    vlog(VLogLevel::debug, "{}", "AudioEngine: Configuration changed. State: " + shared->state().description());
    ++restartCount;
    if (graph.isTransitioningHardware()) {
        vlog(VLogLevel::debug, "AudioEngine: Ignoring configuration change during hardware transition.");
        return;
    }
    const auto kind = shared->state().kind();
    if ((kind == AudioEngineState::recording || kind == AudioEngineState::speaking) && graph.engine().isRunning()) {
        vlog(VLogLevel::debug, "AudioEngine: Ignoring configuration change during active I/O.");
        return;
    }
    switch (kind) {
    case AudioEngineState::recording:
        recorder->restartCaptureAfterConfigurationChange();
        return;
    case AudioEngineState::transcribing:
        vlog(VLogLevel::debug, "AudioEngine: Configuration change ignored during transcription.");
        return;
    case AudioEngineState::speaking: {
        if (graph.engine().isRunning()) graph.engine().stop();
        try {
            graph.engine().start();
        } catch (const std::exception& failure) {
            vlog(VLogLevel::error, "{}", std::string("AudioEngine: Failed to restart after config change: ") + failure.what());
            stop();
            setState(AudioEngineState::makeFailed("Hardware lost during playback"));
            return;
        }
        vlog(VLogLevel::debug, "AudioEngine: Restarted successfully after config change.");
        if (graph.currentPlaybackFormat() && graph.isPlayerNodeAttached()) {
            reconnectPlayerForCurrentState();
            vlog(VLogLevel::debug, "AudioEngine: Re-established player node connection after config change.");
        }
        if (graph.isPlayerWiredThroughTimePitch()) {
            reader->applyLivePlaybackRate();
            if (!shared->isPlaybackPaused()) graph.player().play();
            vlog(VLogLevel::debug, "AudioEngine: Resumed player node playback after config change.");
        } else {
            graph.resetLivePlaybackRateToIdentity();
        }
        return;
    }
    case AudioEngineState::idle:
    case AudioEngineState::failed: return;
    }
}

void AudioEngine::Private::reconnectPlayerForCurrentState() {
    shared->graph.reconnectPlayer(shared->state().kind() == AudioEngineState::speaking);
}

void AudioEngine::Private::setDuckingEnabled(bool enabled, bool forceInputNode) {
    PlaybackGraph& graph = shared->graph;
    vlog(VLogLevel::debug, "{}", std::string("AudioEngine: Setting ducking enabled: ") + text(enabled) +
                          ", forceInputNode: " + text(forceInputNode));
    if (!enabled) {
        if (graph.isVPIOEnabled()) graph.setVoiceProcessing(VoiceProcessingMode::none);
        return;
    }
    if (forceInputNode) {
        if (graph.voiceProcessingMode() == VoiceProcessingMode::input) return;
        graph.setVoiceProcessing(VoiceProcessingMode::input);
        vlog(VLogLevel::debug, "AudioEngine: Voice Processing (AEC) enabled on input");
        return;
    }
    if (graph.voiceProcessingMode() == VoiceProcessingMode::output) return;
    vlog(VLogLevel::debug, "AudioEngine: Updating ducking state: true (output VP)");
    if (graph.engine().isRunning()) {
        vlog(VLogLevel::debug, "AudioEngine: Stopping engine before output voice processing");
        graph.engine().stop();
    }
    graph.setVoiceProcessing(VoiceProcessingMode::output);
    rebuildPlaybackGraphAfterVoiceProcessingToggle();
}

void AudioEngine::Private::rebuildPlaybackGraphAfterVoiceProcessingToggle() {
    PlaybackGraph& graph = shared->graph;
    const auto mixer = graph.engine().mainMixerOutputFormat();
    vlog(VLogLevel::debug, "{}", "AudioEngine: VPIO mixer format after toggle: " + shortestDecimal(mixer.sampleRate) + "Hz/" +
                          std::to_string(mixer.channelCount) + "ch");
    if (!graph.isPlayerNodeAttached() || !graph.currentPlaybackFormat()) return;
    reconnectPlayerForCurrentState();
    if (graph.isPlayerWiredThroughTimePitch()) reader->applyLivePlaybackRate();
    else graph.resetLivePlaybackRateToIdentity();
    vlog(VLogLevel::debug, "AudioEngine: Rebuilt playback graph after voice processing toggle");
}

concurrency::Task<void> AudioEngine::waitForIdle() {
    concurrency::ContinuousClock clock;
    const auto start = clock.now();
    while (true) {
        if (concurrency::isCancelled()) co_return;
        const auto kind = state().kind();
        if (kind == AudioEngineState::idle || kind == AudioEngineState::failed) co_return;
        if (clock.now() - start > std::chrono::seconds(2)) {
            vlog(VLogLevel::warning, "AudioEngine: Wait-for-idle timeout reached");
            co_return;
        }
        try {
            co_await clock.sleep(std::chrono::milliseconds(50));
        } catch (const concurrency::CancellationError&) {
            // An interrupted sleep only ends this pass.
        }
    }
}

concurrency::Task<std::optional<std::filesystem::path>> AudioEngine::cleanupOldArtifacts() {
    const auto folder = d_->shared->settings.temporaryFolder();
    const auto recording = d_->recorder->recordingURL();
    const auto marker = d_->recorder->recordingMarkerURL();
    const auto logs = VLog::shared()->logDirectory();
    auto work = [folder, recording, marker, logs]() -> concurrency::Task<std::optional<std::filesystem::path>> {
        auto& files = FileSystemActor::shared();
        std::vector<std::filesystem::path> entries;
        try {
            entries = co_await files.contentsOfDirectory(folder);
        } catch (const std::exception& failure) {
            vlog(VLogLevel::error, "{}", std::string("AudioEngine: Failed to clean up artifacts: ") + failure.what());
            co_return std::nullopt;
        }
        std::optional<std::filesystem::path> keptRecording;
        // A marker left beside the recording: the run that made it died
        // before its transcription ended, so the recording is kept.
        const auto isMarker = [&marker](const std::filesystem::path& entry) {
            return entry.filename() == marker.filename();
        };
        if (std::any_of(entries.begin(), entries.end(), isMarker)) {
            const auto keeping = co_await Private::keepInterruptedRecording(recording, marker, logs);
            if (!keeping.done) co_return std::nullopt;
            if (!keeping.kept.empty()) keptRecording = keeping.kept;
            std::erase_if(entries, [&recording](const auto& entry) { return entry.filename() == recording.filename(); });
        }
        for (const auto& entry : entries) {
            const auto name = entry.filename().string();
            if (name != "recording.wav" && name.rfind("chunk_", 0) != 0) continue;
            try {
                co_await files.removeItem(entry);
            } catch (const std::exception& failure) {
                vlog(VLogLevel::error, "{}", std::string("AudioEngine: Failed to clean up artifacts: ") + failure.what());
                co_return keptRecording;
            }
            vlog(VLogLevel::debug, "{}", "AudioEngine: Cleaned up stale artifact: " + name);
        }
        co_return keptRecording;
    };
    auto handle = spawn(concurrency::backgroundExecutor(), std::move(work));
    co_return co_await handle.value();
}

concurrency::Task<AudioEngine::Private::KeptRecording> AudioEngine::Private::keepInterruptedRecording(
                                                              std::filesystem::path recording,
                                                              std::filesystem::path marker,
                                                              std::filesystem::path logs) {
    auto& files = FileSystemActor::shared();
    auto& manager = files.fileManager();
    std::optional<std::string> failure;
    std::filesystem::path kept;
    try {
        if (manager.fileExists(recording.string())) {
            const auto modified = manager.attributesOfItem(recording.string()).modificationDate;
            // Named as the debug copies are, so it can be transcribed again.
            const std::string stamp = localFileTimestamp(modified.value_or(std::chrono::system_clock::now()));
            co_await files.createDirectory(logs, VLog::directoryPermissions);
            int repeat = 0;
            kept = unusedFileName(
                logs, "recording_debug_" + stamp, ".wav",
                [&manager](const std::filesystem::path& file) { return manager.fileExists(file.string()); }, repeat);
            co_await files.moveItem(recording, kept, false);
        }
        co_await files.removeItem(marker);
    } catch (const std::exception&) {
        failure = errorDescription(std::current_exception());
    }
    if (failure) {
        // Both stay, so the next launch tries again.
        vlog(VLogLevel::error, "{}", "AudioEngine: Failed to keep the recording of an interrupted run: " + *failure);
        co_return KeptRecording{};
    }
    if (!kept.empty()) {
        vlog(VLogLevel::warning, "{}", "AudioEngine: An earlier run ended before its recording was transcribed; the recording is kept at " +
            kept.string());
    }
    co_return KeptRecording{true, kept};
}

void AudioEngine::requestMicrophonePermission(std::function<void(bool)> completion) {
    auto answer = [completion = std::move(completion)](bool granted) {
        concurrency::MainActor::post([completion, granted] {
            if (completion) completion(granted);
        });
    };
    d_->permissionRequester(std::move(answer));
}

} // namespace voxlet
