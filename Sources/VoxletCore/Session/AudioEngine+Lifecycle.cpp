#include "VoxletCore/Session/AudioEngine.hpp"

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
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/FileSystemActor.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Session/TTSSpeakingPolicy.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace voxlet {

namespace {

const char* text(bool value) { return value ? "true" : "false"; }


} // namespace

void AudioEngine::setupAudioPlayEngine() {
    VLog::shared()->debug("AudioEngine: Attaching player node...");
    audioPlayEngine_->attach(*playerNode_);
    audioPlayEngine_->attachEffect(*playbackTimePitch_);
    isPlayerNodeAttached_ = true;
    isPlaybackTimePitchAttached_ = true;
    playbackTimePitch_->rate = 1;
    playbackTimePitch_->pitch = 0;
}

void AudioEngine::teardownEngine() {
    VLog::shared()->debug("AudioEngine: Full engine teardown...");
    isTransitioningHardware_ = true;
    stopPlayback();
    stopCapture(true);
    audioPlayEngine_->stop();
    audioPlayEngine_->detach(*playerNode_);
    if (isPlaybackTimePitchAttached_) {
        audioPlayEngine_->detachEffect(*playbackTimePitch_);
        isPlaybackTimePitchAttached_ = false;
    }
    isPlayerWiredThroughTimePitch_ = false;
    if (isVPIOEnabled_) {
        if (voiceProcessingMode_ != VoiceProcessingMode::none) {
            try {
                audioPlayEngine_->setVoiceProcessingEnabled(false, voiceProcessingMode_ == VoiceProcessingMode::input);
            } catch (const std::exception&) {
                // A teardown goes on whatever the switch-off says.
            }
        }
        isVPIOEnabled_ = false;
        voiceProcessingMode_ = VoiceProcessingMode::none;
    }
    audioPlayEngine_->reset();
    isPlayerNodeAttached_ = false;
    currentPlaybackFormat_.reset();
    VLog::shared()->debug("AudioEngine: Engine teardown complete.");
    isTransitioningHardware_ = false;
}

void AudioEngine::stopCapture(bool invalidateStartup) {
    if (invalidateStartup) ++recordingGeneration_;
    VLog::shared()->debug("AudioEngine: Stopping capture...");
    if (startSoundTask) startSoundTask->cancel();
    startSoundTask.reset();
    recordingCaptureGate_->finishSession();
    if (isRecordingTapInstalled_) {
        audioPlayEngine_->removeTap(0);
        isRecordingTapInstalled_ = false;
    }
    flushRecordingConverter();
    recordingLevelMonitor_->reset();
    if (audioFile) {
        audioFile.reset();
        VLog::shared()->debug("AudioEngine: Audio file closed and flushed.");
    }
    if (auto message = recordingCaptureGate_->takeWriteFailureMessage()) VLog::shared()->error(*message);
}

void AudioEngine::handleConfigurationChange() {
    VLog::shared()->debug("AudioEngine: Configuration changed. State: " + state().description());
    ++restartCount_;
    if (isTransitioningHardware_) {
        VLog::shared()->debug("AudioEngine: Ignoring configuration change during hardware transition.");
        return;
    }
    const auto kind = state().kind();
    if ((kind == AudioEngineState::recording || kind == AudioEngineState::speaking) && audioPlayEngine_->isRunning()) {
        VLog::shared()->debug("AudioEngine: Ignoring configuration change during active I/O.");
        return;
    }
    switch (kind) {
    case AudioEngineState::recording: {
        VLog::shared()->warning("AudioEngine: System stopped engine during recording. Attempting restart...");
        if (isRecordingTapInstalled_) {
            audioPlayEngine_->removeTap(0);
            isRecordingTapInstalled_ = false;
        }
        flushRecordingConverter();
        try {
            if (!audioFile) throw Error("AudioEngine", 3, "Recording file unavailable");
            auto setup = setupRecordingFormat();
            recordingLevelMonitor_->prepare(setup.tapFormat.sampleRate);
            installRecordingTap(setup.tapFormat, setup.recordFormat, setup.converter, audioFile);
            audioPlayEngine_->prepare();
            audioPlayEngine_->start();
            VLog::shared()->debug("AudioEngine: Successfully resumed recording after configuration change.");
        } catch (const std::exception& failure) {
            VLog::shared()->error(std::string("AudioEngine: Failed to resume recording: ") + failure.what());
            // A server that went away is no lost device: the user is told
            // what to mend, not to check a microphone.
            const bool serverGone = !audioPlayEngine_->isSoundServerReachable();
            teardownEngine();
            setState(AudioEngineState::makeFailed(serverGone ? soundServerUnavailableMessage
                                                             : "Hardware lost during recording"));
        }
        return;
    }
    case AudioEngineState::transcribing:
        VLog::shared()->debug("AudioEngine: Configuration change ignored during transcription.");
        return;
    case AudioEngineState::speaking: {
        if (audioPlayEngine_->isRunning()) audioPlayEngine_->stop();
        if (startEngineAction && *startEngineAction) {
            try {
                (*startEngineAction)();
            } catch (const std::exception& failure) {
                VLog::shared()->error(std::string("AudioEngine: Failed to restart after config change: ") +
                                      failure.what());
                stop();
                setState(AudioEngineState::makeFailed("Hardware lost during playback"));
                return;
            }
        }
        VLog::shared()->debug("AudioEngine: Restarted successfully after config change.");
        if (currentPlaybackFormat_ && isPlayerNodeAttached_) {
            reconnectPlayerForCurrentState();
            VLog::shared()->debug("AudioEngine: Re-established player node connection after config change.");
        }
        if (isPlayerWiredThroughTimePitch_) {
            applyLivePlaybackRate();
            if (!isPlaybackPaused()) playerNode_->play();
            VLog::shared()->debug("AudioEngine: Resumed player node playback after config change.");
        } else {
            resetLivePlaybackRateToIdentity();
        }
        return;
    }
    case AudioEngineState::idle:
    case AudioEngineState::failed: return;
    }
}

void AudioEngine::reconnectPlayerForCurrentState() {
    audioPlayEngine_->disconnectNodeOutput(*playerNode_);
    if (isPlaybackTimePitchAttached_) audioPlayEngine_->disconnectEffectOutput(*playbackTimePitch_);
    const bool throughTimePitch = state().kind() == AudioEngineState::speaking;
    audioPlayEngine_->connectPlayer(*playerNode_, throughTimePitch ? playbackTimePitch_.get() : nullptr,
                                    currentPlaybackFormat_);
    isPlayerWiredThroughTimePitch_ = throughTimePitch;
}

void AudioEngine::setDuckingEnabled(bool enabled, bool forceInputNode) {
    VLog::shared()->debug(std::string("AudioEngine: Setting ducking enabled: ") + text(enabled) +
                          ", forceInputNode: " + text(forceInputNode));
    if (!enabled) {
        if (isVPIOEnabled_) {
            if (voiceProcessingMode_ != VoiceProcessingMode::none) {
                audioPlayEngine_->setVoiceProcessingEnabled(false, voiceProcessingMode_ == VoiceProcessingMode::input);
            }
            isVPIOEnabled_ = false;
            voiceProcessingMode_ = VoiceProcessingMode::none;
        }
        return;
    }
    if (forceInputNode) {
        if (isVPIOEnabled_ && voiceProcessingMode_ == VoiceProcessingMode::input) return;
        audioPlayEngine_->setVoiceProcessingEnabled(true, true);
        isVPIOEnabled_ = true;
        voiceProcessingMode_ = VoiceProcessingMode::input;
        VLog::shared()->debug("AudioEngine: Voice Processing (AEC) enabled on input");
        return;
    }
    if (isVPIOEnabled_ && voiceProcessingMode_ == VoiceProcessingMode::output) return;
    VLog::shared()->debug("AudioEngine: Updating ducking state: true (output VP)");
    if (audioPlayEngine_->isRunning()) {
        VLog::shared()->debug("AudioEngine: Stopping engine before output voice processing");
        audioPlayEngine_->stop();
    }
    audioPlayEngine_->setVoiceProcessingEnabled(true, false);
    isVPIOEnabled_ = true;
    voiceProcessingMode_ = VoiceProcessingMode::output;
    rebuildPlaybackGraphAfterVoiceProcessingToggle();
}

void AudioEngine::rebuildPlaybackGraphAfterVoiceProcessingToggle() {
    const auto mixer = audioPlayEngine_->mainMixerOutputFormat();
    VLog::shared()->debug("AudioEngine: VPIO mixer format after toggle: " + shortestDecimal(mixer.sampleRate) + "Hz/" +
                          std::to_string(mixer.channelCount) + "ch");
    if (!isPlayerNodeAttached_ || !currentPlaybackFormat_) return;
    reconnectPlayerForCurrentState();
    if (isPlayerWiredThroughTimePitch_) applyLivePlaybackRate();
    else resetLivePlaybackRateToIdentity();
    VLog::shared()->debug("AudioEngine: Rebuilt playback graph after voice processing toggle");
}

void AudioEngine::stopTranscription() {
    VLog::shared()->debug("AudioEngine: Stop transcription requested");
    ++transcriptionGeneration_;
    if (currentTranscriptionTask) currentTranscriptionTask->cancel();
    currentTranscriptionTask.reset();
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
        teardownEngine();
        setState(AudioEngineState::idle);
    }
    auto completion = std::move(pendingTranscriptionCompletion_);
    pendingTranscriptionCompletion_ = nullptr;
    pendingTranscriptionGeneration_.reset();
    if (completion) completion(std::nullopt, std::nullopt);
}

concurrency::Task<void> AudioEngine::waitForIdle() {
    concurrency::ContinuousClock clock;
    const auto start = clock.now();
    while (true) {
        if (concurrency::isCancelled()) co_return;
        const auto kind = state().kind();
        if (kind == AudioEngineState::idle || kind == AudioEngineState::failed) co_return;
        if (clock.now() - start > std::chrono::seconds(2)) {
            VLog::shared()->warning("AudioEngine: Wait-for-idle timeout reached");
            co_return;
        }
        try {
            co_await clock.sleep(std::chrono::milliseconds(50));
        } catch (const concurrency::CancellationError&) {
            // An interrupted sleep only ends this pass.
        }
    }
}

concurrency::Task<void> AudioEngine::cleanupOldArtifacts() {
    const auto folder = configuration_->temporaryDirectory();
    const auto recording = recordingURL();
    const auto marker = recordingMarkerURL();
    const auto logs = VLog::shared()->logDirectory();
    auto work = [folder, recording, marker, logs]() -> concurrency::Task<void> {
        auto& files = FileSystemActor::shared();
        std::vector<std::filesystem::path> entries;
        try {
            entries = co_await files.contentsOfDirectory(folder);
        } catch (const std::exception& failure) {
            VLog::shared()->error(std::string("AudioEngine: Failed to clean up artifacts: ") + failure.what());
            co_return;
        }
        // A marker left beside the recording: the run that made it died
        // before its transcription ended, so the recording is kept.
        const auto isMarker = [&marker](const std::filesystem::path& entry) {
            return entry.filename() == marker.filename();
        };
        if (std::any_of(entries.begin(), entries.end(), isMarker)) {
            if (!co_await keepInterruptedRecording(recording, marker, logs)) co_return;
            std::erase_if(entries, [&recording](const auto& entry) { return entry.filename() == recording.filename(); });
        }
        for (const auto& entry : entries) {
            const auto name = entry.filename().string();
            if (name != "recording.wav" && name.rfind("chunk_", 0) != 0) continue;
            try {
                co_await files.removeItem(entry);
            } catch (const std::exception& failure) {
                VLog::shared()->error(std::string("AudioEngine: Failed to clean up artifacts: ") + failure.what());
                co_return;
            }
            VLog::shared()->debug("AudioEngine: Cleaned up stale artifact: " + name);
        }
    };
    auto handle = spawn(concurrency::backgroundExecutor(), std::move(work));
    co_await handle.value();
}

concurrency::Task<bool> AudioEngine::keepInterruptedRecording(std::filesystem::path recording,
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
        VLog::shared()->error("AudioEngine: Failed to keep the recording of an interrupted run: " + *failure);
        co_return false;
    }
    if (!kept.empty()) {
        VLog::shared()->warning(
            "AudioEngine: An earlier run ended before its recording was transcribed; the recording is kept at " +
            kept.string());
    }
    co_return true;
}

void AudioEngine::requestMicrophonePermission(std::function<void(bool)> completion) {
    auto answer = [completion = std::move(completion)](bool granted) {
        concurrency::MainActor::executor().post([completion, granted] {
            if (completion) completion(granted);
        });
    };
    permissionRequester(std::move(answer));
}

} // namespace voxlet
