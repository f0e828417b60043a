#pragma once

// The live binding of the audio engine client over any object with the core
// audio object's members (the core's AudioEngine in the program, a recording
// double in tests).

#include "Voxlet/App/AudioEngineLiveStreams.hpp"
#include "Voxlet/Logic/Dependencies/AudioEngineClient.hpp"

#include "VoxletCore/Audio/MicrophoneAccess.hpp"
#include "VoxletCore/Foundation/VLog.hpp"

#include "Concurrency/CheckedContinuation.hpp"
#include "Concurrency/IOExecutor.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/SwitchTo.hpp"
#include "Concurrency/TaskHandle.hpp"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace voxlet::app::detail::engineBinding {

using concurrency::MainActor;
using concurrency::Task;
using EventHandler = std::function<void(const std::string&)>;
using LevelsHandler = std::function<void(const std::vector<float>&)>;

// ---- Awaited on the main actor

template <class Engine>
Task<MicrophonePermissionStatus> permissionStatus(std::shared_ptr<Engine> engine) {
    co_await concurrency::switchTo(MainActor::executor());
    co_return engine->microphonePermissionStatus();
}

// A connection attempt blocks for up to the server time-out, so it is made
// on the I/O executor.
inline Task<bool> soundServerAvailable() {
    co_await concurrency::switchTo(concurrency::ioExecutor());
    co_return probeSoundServer();
}

template <class Engine>
Task<void> startRecording(std::shared_ptr<Engine> engine, std::optional<VTraceContext> context) {
    co_await concurrency::switchTo(MainActor::executor());
    co_await engine->startRecording(std::move(context));
}

template <class Engine>
Task<void> speak(std::shared_ptr<Engine> engine, std::string text, std::optional<std::string> voiceID,
                 std::optional<std::string> language, std::optional<VTraceContext> context) {
    co_await concurrency::switchTo(MainActor::executor());
    if (voiceID) {
        co_await engine->speak(std::move(text), std::move(*voiceID), std::move(language), std::move(context));
    } else {
        co_await engine->speak(std::move(text), std::move(language), std::move(context));
    }
}

template <class Engine>
Task<void> teardown(std::shared_ptr<Engine> engine) {
    co_await concurrency::switchTo(MainActor::executor());
    engine->teardownEngine();
}

template <class Engine>
Task<std::optional<std::string>> cleanupOldArtifacts(std::shared_ptr<Engine> engine) {
    co_await concurrency::switchTo(MainActor::executor());
    const auto kept = co_await engine->cleanupOldArtifacts();
    if (!kept) co_return std::nullopt;
    co_return kept->string();
}

// ---- Completion bridges: a main-actor task calls the engine, whose
// completion (exactly once on every path) resumes the caller.

// The engine changes its state (to idle) just before it hands back a
// transcription, and that change reaches the status stream's consumer
// through the yield queue, then the main actor. The result takes the same
// queue, behind it, so whoever reads the status mirror on receiving the
// result sees the state the result came with, not the one before.
template <class Continuation, class T>
void resumeBehindStatus(const Continuation& continuation, T value) {
    AudioEngineLiveStreams::yieldQueue().post(
        [continuation, value = std::move(value)]() mutable { continuation.resume(std::move(value)); });
}

template <class Engine>
Task<bool> requestPermission(std::shared_ptr<Engine> engine) {
    auto body = [engine](concurrency::CheckedContinuation<bool> continuation) {
        MainActor::executor().post([engine, continuation] {
            engine->requestMicrophonePermission([continuation](bool granted) { continuation.resume(granted); });
        });
    };
    co_return co_await concurrency::withCheckedContinuation<bool>(body);
}

// The transcription runs as a main-actor task of its own (a cancelled
// caller does not stop it); its result takes the yield queue, behind the
// state change it came with, before it reaches the caller.
template <class Engine>
Task<AudioEngineClient::Transcription> stopAndTranscribe(std::shared_ptr<Engine> engine, std::optional<VTraceContext> context) {
    auto run = [engine, context] { return engine->stopRecordingAndTranscribe(context); };
    auto transcription = concurrency::spawn(MainActor::executor(), std::move(run));
    auto result = co_await transcription.value();
    co_await concurrency::switchTo(AudioEngineLiveStreams::yieldQueue());
    co_return AudioEngineClient::Transcription{std::move(result.text), std::move(result.metadata)};
}

template <class Engine>
Task<RetranscriptionOutcome> retranscribe(std::shared_ptr<Engine> engine, RetranscriptionSource source) {
    auto body = [engine, source](concurrency::CheckedThrowingContinuation<RetranscriptionOutcome> continuation) {
        auto run = [engine, source, continuation]() -> Task<void> {
            auto completion = [continuation](RetranscriptionOutcome outcome) {
                resumeBehindStatus(continuation, std::move(outcome));
            };
            co_await engine->retranscribe(source, std::nullopt, completion);
        };
        concurrency::spawn(MainActor::executor(), std::move(run));
    };
    co_return co_await concurrency::withCheckedThrowingContinuation<RetranscriptionOutcome>(body);
}

// ---- Synchronous operations: in place on the main thread (done when the
// call returns), otherwise a main-actor job that runs later, in order.

inline void onMainActor(std::function<void()> call) {
    if (MainActor::isIsolated()) {
        call();
    } else {
        MainActor::executor().post(std::move(call));
    }
}

// The synthesiser's warm-up comes with the speaking journey; an engine
// without it says so as its other speaking entries do.
template <class E>
void prewarm(E& engine) {
    if constexpr (requires { engine.prewarmTTS(); }) {
        engine.prewarmTTS();
    } else {
        vlog(VLogLevel::warning, "AudioEngine: prewarmTTS not built yet");
    }
}

// ---- Streams

template <class Engine>
PublisherOf<AudioEngineState> statePublisher(const std::shared_ptr<Engine>& engine) {
    return [engine](std::function<void(const AudioEngineState&)> sink) { return engine->subscribeState(std::move(sink)); };
}

template <class Engine>
AudioEngineClient liveAudioEngineClient(std::shared_ptr<Engine> engine) {
    auto events = std::make_shared<AudioEngineStreamSlot<EventHandler>>();
    auto levels = std::make_shared<AudioEngineStreamSlot<LevelsHandler>>();

    AudioEngineClient client;
    client.microphonePermissionStatus = [engine] { return permissionStatus(engine); };
    client.requestMicrophonePermission = [engine] { return requestPermission(engine); };
    client.soundServerAvailable = [] { return engineBinding::soundServerAvailable(); };
    client.startRecording = [engine](std::optional<VTraceContext> context) {
        return engineBinding::startRecording(engine, std::move(context));
    };
    client.stopRecordingAndTranscribe = [engine](std::optional<VTraceContext> context) {
        return stopAndTranscribe(engine, std::move(context));
    };
    client.retranscribe = [engine](RetranscriptionSource source) {
        return engineBinding::retranscribe(engine, std::move(source));
    };
    client.speak = [engine](std::string text, std::optional<std::string> voiceID, std::optional<std::string> language,
                            std::optional<VTraceContext> context) {
        return engineBinding::speak(engine, std::move(text), std::move(voiceID), std::move(language), std::move(context));
    };
    client.prewarmTTS = [engine] { onMainActor([engine] { prewarm(*engine); }); };
    client.stop = [engine] { onMainActor([engine] { engine->stop(); }); };
    client.pausePlayback = [engine] { onMainActor([engine] { engine->pausePlayback(); }); };
    client.resumePlayback = [engine] { onMainActor([engine] { engine->resumePlayback(); }); };
    client.setPlaySpeed = [engine](double speed) { onMainActor([engine, speed] { engine->setPlaySpeed(speed); }); };
    client.setSpeakVoice = [engine](std::string id) {
        onMainActor([engine, id = std::move(id)] { engine->setSpeakVoice(id); });
    };
    client.stopTranscription = [engine] { onMainActor([engine] { engine->stopTranscription(); }); };
    client.teardown = [engine] { return engineBinding::teardown(engine); };
    client.cleanupOldArtifacts = [engine] { return engineBinding::cleanupOldArtifacts(engine); };

    client.statusStream = [engine] {
        return AudioEngineLiveStreams::stream<AudioEngineState>([engine] { return statePublisher(engine); });
    };
    client.isPlayingStream = [engine] {
        return AudioEngineLiveStreams::stream<bool>([engine]() -> PublisherOf<bool> {
            auto state = statePublisher(engine);
            return [state](std::function<void(const bool&)> sink) {
                return state([sink = std::move(sink)](const AudioEngineState& value) {
                    sink(value.kind() == AudioEngineState::speaking);
                });
            };
        });
    };
    client.eventsStream = [engine, events] {
        return AudioEngineStreamSlot<EventHandler>::template stream<std::string>(
            events, [engine] { return engine->onEvent(); },
            [engine](EventHandler handler) { engine->setOnEvent(std::move(handler)); },
            [](EventHandler prior, concurrency::AsyncStream<std::string>::Continuation continuation) -> EventHandler {
                return [prior = std::move(prior), continuation](const std::string& event) {
                    if (prior) prior(event);
                    continuation.yield(event);
                };
            });
    };
    client.audioLevelsStream = [engine, levels] {
        // The prior level handler is held back, not called, while a stream owns the slot.
        return AudioEngineStreamSlot<LevelsHandler>::template stream<std::vector<float>>(
            levels, [engine] { return engine->audioLevelsHandler(); },
            [engine](LevelsHandler handler) { engine->setAudioLevelsHandler(std::move(handler)); },
            [](LevelsHandler, concurrency::AsyncStream<std::vector<float>>::Continuation continuation) -> LevelsHandler {
                return [continuation](const std::vector<float>& values) { continuation.yield(values); };
            });
    };
    return client;
}

} // namespace voxlet::app::detail::engineBinding

namespace voxlet::app::detail {
using engineBinding::liveAudioEngineClient;
} // namespace voxlet::app::detail
