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

    AudioEngineWorld();

    // Ends the long-lived loops the feature's task started.
    void finishStreams();

    std::vector<std::string> takeCalls() { return std::exchange(calls, {}); }
    std::vector<std::string> takeLogs() { return std::exchange(logs, {}); }

    static std::string text(const std::optional<VTraceContext>& context) {
        return context ? context->traceID : std::string("none");
    }
    static std::string text(const std::optional<std::string>& value) { return value ? *value : std::string("none"); }

    void record(std::string call) { calls.push_back(std::move(call)); }

    // The fakes, each noting its calls (engine.*, hud.*, devices.*, sound.*)
    // and the logger its lines.
    AudioEngineClient engine();
    HUDClient hud();
    AudioDeviceClient devices();
    SessionFeedbackSoundClient sounds();
    VLogClient vlog();

    // Sets every dependency of the feature to this world's fakes.
    void install(DependencyValues& values);
};

} // namespace voxlet::app::test
