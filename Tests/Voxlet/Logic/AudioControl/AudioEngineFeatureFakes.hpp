#pragma once

#include "Voxlet/Logic/AudioControl/AudioEngineFeature.hpp"
#include "Voxlet/Logic/Composable/ContinuousClockKey.hpp"
#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Dependencies/AudioDeviceClient.hpp"
#include "Voxlet/Logic/Dependencies/AudioEngineClient.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"
#include "Voxlet/Logic/Dependencies/HUDClient.hpp"
#include "Voxlet/Logic/Dependencies/SessionFeedbackSoundClient.hpp"
#include "Voxlet/Logic/Dependencies/VLogClient.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/HUDEvent.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Base/Error.hpp"
#include "Concurrency/AsyncStream.hpp"
#include "Concurrency/Clock.hpp"
#include "Concurrency/Task.hpp"
#include "Concurrency/TestClock.hpp"
#include "Support/TestEnvironment.hpp"

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace voxlet::app::test {

// Every client the audio-engine feature uses, as fakes that write what they
// were asked into one ordered list (`calls`, log lines apart in `logs`), with
// streams the test feeds and an engine whose transcription and speaking take
// the time the test gives them on the test clock.
struct AudioEngineWorld {
    using Stream = concurrency::AsyncStream<AudioEngineState>;
    using Duration = concurrency::Clock::Duration;

    std::shared_ptr<concurrency::TestClock> clock = std::make_shared<concurrency::TestClock>();
    std::shared_ptr<Config> config;

    std::vector<std::string> calls;
    std::vector<std::string> logs;

    // What the engine's stop-and-transcribe answers, after `transcriptionTime`;
    // with `transcriptionError` set it throws that description instead.
    AudioEngineClient::Transcription transcription{std::string("Hello"), std::nullopt};
    std::optional<std::string> transcriptionError;
    Duration transcriptionTime{0};
    // How long a reading lasts; with `speakingError` set it throws instead.
    Duration speakingTime{std::chrono::seconds(5)};
    std::optional<std::string> speakingError;
    std::string inputDeviceName = "USB Mic";

    // The streams the fakes handed out most recently.
    std::optional<concurrency::AsyncStream<AudioEngineState>::Continuation> status;
    std::optional<concurrency::AsyncStream<std::vector<float>>::Continuation> levels;
    std::optional<concurrency::AsyncStream<HUDReadingCommand>::Continuation> commands;

    AudioEngineWorld() {
        auto folder = voxlet::test::freshFolder("audioengine");
        config =
            Config::make(SettingsStore::open(folder / "settings.json"), std::nullopt, true, /*isRunningTests=*/true);
    }

    // Ends the long-lived loops the feature's task started.
    void finishStreams() {
        if (status) status->finish();
        if (levels) levels->finish();
        if (commands) commands->finish();
    }

    std::vector<std::string> takeCalls() { return std::exchange(calls, {}); }
    std::vector<std::string> takeLogs() { return std::exchange(logs, {}); }

    static std::string text(const std::optional<VTraceContext>& context) {
        return context ? context->traceID : std::string("none");
    }
    static std::string text(const std::optional<std::string>& value) { return value ? *value : std::string("none"); }

    void record(std::string call) { calls.push_back(std::move(call)); }

    AudioEngineClient engine() {
        AudioEngineClient client = unimplementedValue<AudioEngineClient>();
        client.startRecording = [this](std::optional<VTraceContext> context) -> concurrency::Task<void> {
            record("engine.startRecording(" + text(context) + ")");
            co_return;
        };
        client.stopRecordingAndTranscribe =
            [this](std::optional<VTraceContext> context) -> concurrency::Task<AudioEngineClient::Transcription> {
            record("engine.stopRecordingAndTranscribe(" + text(context) + ")");
            if (transcriptionTime.count() > 0) co_await clock->sleep(transcriptionTime);
            if (transcriptionError) throw voxlet::Error("AudioEngine", 1, *transcriptionError);
            co_return transcription;
        };
        client.speak = [this](std::string text, std::optional<std::string> voiceID, std::optional<std::string> language,
                              std::optional<VTraceContext> context) -> concurrency::Task<void> {
            record("engine.speak(" + text + ", " + AudioEngineWorld::text(voiceID) + ", " +
                   AudioEngineWorld::text(language) + ", " + AudioEngineWorld::text(context) + ")");
            if (speakingError) throw voxlet::Error("TTS", 2, *speakingError);
            co_await clock->sleep(speakingTime);
        };
        client.stop = [this] { record("engine.stop"); };
        client.pausePlayback = [this] { record("engine.pausePlayback"); };
        client.resumePlayback = [this] { record("engine.resumePlayback"); };
        client.setPlaySpeed = [this](double speed) { record(fmt::format("engine.setPlaySpeed({})", speed)); };
        client.setSpeakVoice = [this](std::string id) { record("engine.setSpeakVoice(" + id + ")"); };
        client.stopTranscription = [this] { record("engine.stopTranscription"); };
        client.teardown = [this]() -> concurrency::Task<void> {
            record("engine.teardown");
            co_return;
        };
        client.statusStream = [this] {
            auto [stream, continuation] = concurrency::AsyncStream<AudioEngineState>::makeStream();
            status = continuation;
            return std::move(stream);
        };
        client.audioLevelsStream = [this] {
            auto [stream, continuation] = concurrency::AsyncStream<std::vector<float>>::makeStream();
            levels = continuation;
            return std::move(stream);
        };
        return client;
    }

    HUDClient hud() {
        HUDClient client;
        client.show = [this](HUDEvent event, std::optional<std::string> detail) {
            record("hud.show(" + std::string(event.rawValue()) + ", " + text(detail) + ")");
        };
        client.hide = [this] { record("hud.hide"); };
        client.updateAudioLevels = [this](std::vector<float> values) {
            record(fmt::format("hud.updateAudioLevels({})", fmt::join(values, " ")));
        };
        client.setReadingPaused = [this](bool paused) {
            record(std::string("hud.setReadingPaused(") + (paused ? "true" : "false") + ")");
        };
        client.setReadingPlaySpeed = [this](double speed) {
            record(fmt::format("hud.setReadingPlaySpeed({})", speed));
        };
        client.setReadingVoiceName = [this](std::string name) { record("hud.setReadingVoiceName(" + name + ")"); };
        client.readingCommands = [this] {
            auto [stream, continuation] = concurrency::AsyncStream<HUDReadingCommand>::makeStream();
            commands = continuation;
            return std::move(stream);
        };
        return client;
    }

    AudioDeviceClient devices() {
        AudioDeviceClient client = unimplementedValue<AudioDeviceClient>();
        client.currentInputDeviceName = [this]() -> concurrency::Task<std::string> {
            record("devices.currentInputDeviceName");
            co_return inputDeviceName;
        };
        return client;
    }

    SessionFeedbackSoundClient sounds() {
        SessionFeedbackSoundClient client = unimplementedValue<SessionFeedbackSoundClient>();
        client.playTimeout = [this]() -> concurrency::Task<void> {
            record("sound.playTimeout");
            co_return;
        };
        return client;
    }

    VLogClient vlog() {
        return VLogClient{[this](std::string_view message, VLogLevel level, VLogCategory category) {
            std::string entry = std::string(level.rawValue()) + ": " + std::string(message);
            if (category != VLogCategory::app) entry += " [" + std::string(category.rawValue()) + "]";
            logs.push_back(std::move(entry));
        }};
    }

    // Sets every dependency of the feature to this world's fakes.
    void install(DependencyValues& values) {
        values.set<AudioEngineClient>(engine());
        values.set<HUDClient>(hud());
        values.set<AudioDeviceClient>(devices());
        values.set<SessionFeedbackSoundClient>(sounds());
        values.set<VLogClient>(vlog());
        values.set<SettingsClient>(SettingsClient::live(config));
        values.set<ContinuousClockKey>(clock);
    }
};

} // namespace voxlet::app::test
