#pragma once

#include "Voxlet/Logic/Composable/ClientOperations.hpp"

#include "VoxletCore/Audio/AudioSystemProtocols.hpp"
#include "VoxletCore/Foundation/TranscriptionMetadata.hpp"
#include "VoxletCore/Foundation/VTraceContext.hpp"
#include "VoxletCore/Recognition/RetranscriptionOutcome.hpp"
#include "VoxletCore/Session/AudioEngineState.hpp"

#include "Concurrency/AsyncStream.hpp"
#include "Concurrency/Task.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace voxlet {
class AudioEngine;
}

namespace voxlet::app {

// The one door through which the features reach the core's audio object:
// permission, recording, transcription, speaking and its live controls, and
// four streams. Callers may be on any task; the live value moves every call
// onto the main actor, where the engine lives. Its own dependency key.
struct AudioEngineClient {
    // The transcript (absent when the engine produced none) and its metadata.
    using Transcription = std::pair<std::optional<std::string>, std::optional<TranscriptionMetadata>>;

    std::function<concurrency::Task<MicrophonePermissionStatus>()> microphonePermissionStatus;
    std::function<concurrency::Task<bool>()> requestMicrophonePermission;
    // Whether there is a sound server to record from (off the main thread).
    std::function<concurrency::Task<bool>()> soundServerAvailable;
    std::function<concurrency::Task<void>(std::optional<VTraceContext> context)> startRecording;
    std::function<concurrency::Task<Transcription>(std::optional<VTraceContext> context)> stopRecordingAndTranscribe;
    std::function<concurrency::Task<RetranscriptionOutcome>(RetranscriptionSource source)> retranscribe;
    // An absent voice takes the configured one; an empty one is still a voice.
    std::function<concurrency::Task<void>(std::string text, std::optional<std::string> voiceID,
                                          std::optional<std::string> language, std::optional<VTraceContext> context)>
        speak;
    // The synchronous operations: in place on the main thread, otherwise in a
    // main-actor job that runs later.
    std::function<void()> prewarmTTS;
    std::function<void()> stop;
    std::function<void()> pausePlayback;
    std::function<void()> resumePlayback;
    std::function<void(double speed)> setPlaySpeed;
    std::function<void(std::string voiceID)> setSpeakVoice;
    std::function<void()> stopTranscription;
    std::function<concurrency::Task<void>()> teardown;
    // Answers where a recording an earlier run left was kept, when one was.
    std::function<concurrency::Task<std::optional<std::string>>()> cleanupOldArtifacts;
    // Each call answers a new stream; the live value never finishes one.
    std::function<concurrency::AsyncStream<AudioEngineState>()> statusStream;
    std::function<concurrency::AsyncStream<std::string>()> eventsStream;
    std::function<concurrency::AsyncStream<bool>()> isPlayingStream;
    std::function<concurrency::AsyncStream<std::vector<float>>()> audioLevelsStream;

    // Every operation over `engine` (kept alive by the client). Two clients
    // over one engine own the engine's handlers independently.
    static AudioEngineClient live(std::shared_ptr<AudioEngine> engine);

    // Unset, permission is notDetermined, a request is refused, the sound
    // server counts as there and the two transcriptions throw. Under tests
    // the canned answers: authorized, granted, there, "Hello" without
    // metadata, `unavailable`.
    static auto operations() {
        using C = AudioEngineClient;
        return std::make_tuple(
            operation<&C::microphonePermissionStatus>("microphonePermissionStatus")
                .answering(MicrophonePermissionStatus::notDetermined)
                .testAnswer(MicrophonePermissionStatus::authorized),
            operation<&C::requestMicrophonePermission>("requestMicrophonePermission").answering(false).testAnswer(true),
            operation<&C::soundServerAvailable>("soundServerAvailable").answering(true).testAnswer(true),
            operation<&C::startRecording>("startRecording"),
            operation<&C::stopRecordingAndTranscribe>("stopRecordingAndTranscribe")
                .throwing()
                .testAnswer(Transcription{std::string("Hello"), std::nullopt}),
            operation<&C::retranscribe>("retranscribe")
                .throwing()
                .testAnswer(RetranscriptionOutcome::of(RetranscriptionOutcome::unavailable)),
            operation<&C::speak>("speak"), operation<&C::prewarmTTS>("prewarmTTS"), operation<&C::stop>("stop"),
            operation<&C::pausePlayback>("pausePlayback"), operation<&C::resumePlayback>("resumePlayback"),
            operation<&C::setPlaySpeed>("setPlaySpeed"), operation<&C::setSpeakVoice>("setSpeakVoice"),
            operation<&C::stopTranscription>("stopTranscription"), operation<&C::teardown>("teardown"),
            operation<&C::cleanupOldArtifacts>("cleanupOldArtifacts"), operation<&C::statusStream>("statusStream"),
            operation<&C::eventsStream>("eventsStream"), operation<&C::isPlayingStream>("isPlayingStream"),
            operation<&C::audioLevelsStream>("audioLevelsStream"));
    }
};

} // namespace voxlet::app
