#pragma once

#include "VoxletCore/Session/AudioEngine.hpp"
#include "VoxletCore/Session/AudioEngineTesting.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/ManualExecutor.hpp"
#include "Concurrency/TestClock.hpp"
#include "VoxletCore/Audio/AudioFile.hpp"
#include "VoxletCore/Audio/RecordingCaptureGate.hpp"
#include "VoxletCore/Audio/RecordingCaptureSession.hpp"
#include "VoxletCore/Foundation/Config.hpp"

#include "Support/TestEnvironment.hpp"
#include "VoxletCore/Audio/FakeAudioSystem.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxlet::test {

// A recognition engine that answers from a script: `respond` gives the text
// or throws; with `delay` set it first sleeps that long on `clock` (so a test
// decides when it returns, and a cancelled run wakes at once).
class ScriptedTranscriptionEngine final : public WhisperTranscribing {
public:
    std::string id = "parakeet-onnx";
    std::function<std::string(const TranscriptionRequest&)> respond = [](const TranscriptionRequest&) {
        return std::string("hello world");
    };
    std::optional<std::chrono::nanoseconds> delay;
    concurrency::Clock* clock = nullptr;
    std::vector<TranscriptionRequest> requests;
    std::vector<WhisperTranscriptionConfig> whisperConfigs;
    int stops = 0;
    int returned = 0;

    std::string engineID() const override { return id; }
    concurrency::Task<std::string> transcribe(TranscriptionRequest request) override {
        requests.push_back(request);
        co_return co_await answer(request);
    }
    concurrency::Task<std::string> transcribe(WhisperTranscriptionConfig config) override {
        whisperConfigs.push_back(config);
        co_return co_await answer(config.request);
    }
    concurrency::Task<void> stop() override {
        ++stops;
        co_return;
    }
    concurrency::Task<void> prewarm() override { co_return; }
    std::vector<TranscriptionLanguage> getAvailableLanguages() const override { return {{"en", "English"}}; }

    int calls() const { return static_cast<int>(requests.size() + whisperConfigs.size()); }

private:
    concurrency::Task<std::string> answer(TranscriptionRequest request) {
        if (delay && clock) co_await clock->sleep(*delay);
        ++returned;
        co_return respond(request);
    }
};

// What a Listen completion received, call by call.
struct ListenCalls {
    std::vector<std::pair<std::optional<std::string>, std::optional<TranscriptionMetadata>>> calls;
    AudioEngining::TranscriptionCompletion completion() {
        return [this](std::optional<std::string> text, std::optional<TranscriptionMetadata> metadata) {
            calls.emplace_back(std::move(text), std::move(metadata));
        };
    }
};

struct RetranscriptionCalls {
    std::vector<RetranscriptionOutcome> calls;
    AudioEngining::RetranscriptionCompletion completion() {
        return [this](RetranscriptionOutcome outcome) { calls.push_back(std::move(outcome)); };
    }
};

// The settings every recognition test starts from: no chimes, no debug
// copies, the Parakeet engine and German.
inline void useRecognitionTestSettings(Config& config) {
    config.enableSoundFeedback = false;
    config.enableDebugLogging = false;
    config.selectedTranscriptionEngine = TranscriptionEngineType::parakeet;
    config.selectedTranscriptionLanguage = std::string("de");
}

// The audio object on the fake graph of the audio tests, a test clock for
// the chime's pause and bound, and a scripted engine installed explicitly.
class AudioEngineRecognitionTest : public ::testing::Test {
protected:
    std::shared_ptr<concurrency::ManualExecutor> main = concurrency::MainActor::installManual();
    std::shared_ptr<Config> config = makeTestConfig();
    std::shared_ptr<FakeSystemAudioEngine> system = std::make_shared<FakeSystemAudioEngine>();
    std::shared_ptr<FakePlayerNode> player = std::make_shared<FakePlayerNode>();
    std::shared_ptr<FakeAudioDeviceManager> devices = std::make_shared<FakeAudioDeviceManager>();
    std::shared_ptr<concurrency::TestClock> clock = std::make_shared<concurrency::TestClock>();
    std::shared_ptr<ScriptedTranscriptionEngine> scripted = std::make_shared<ScriptedTranscriptionEngine>();
    std::unique_ptr<AudioEngine> engine;
    std::vector<concurrency::TaskHandle<void>> started;

    void SetUp() override {
        useRecognitionTestSettings(*config);
        scripted->clock = clock.get();
        system->tapFormat = system->inputFormat = AudioFormat{16000, 1};
        engine = std::make_unique<AudioEngine>(devices, nullptr, system, player, nullptr, scripted, config, clock,
                                               AudioNowPlayingHandling::noop(), nullptr);
    }

    void TearDown() override {
        if (engine) engine->stop();
        for (auto& handle : started) handle.cancel();
        clock->advance(std::chrono::hours(1));
        main->runUntilIdle();
        engine.reset();
        main->runUntilIdle();
    }

    // A recording of `frames` samples at 16 kHz, left in the recording state.
    void record(std::uint32_t frames = 1600) {
        auto start = [this] { return engine->startRecording(); };
        auto handle = spawn(concurrency::MainActor::executor(), start);
        ASSERT_TRUE(main->runUntil([&] { return handle.isDone() || system->tap != nullptr; }));
        std::vector<float> first(RecordingCaptureSession::tapBufferSize(16000), 0.1f);
        if (system->tap) system->deliver(first, system->tapFormat);
        ASSERT_TRUE(main->runUntil([&] { return handle.isDone(); }));
        ASSERT_TRUE(main->runUntil([&] { return engine->recordingCaptureGate()->isWriteEnabled(); },
                                   std::chrono::seconds(5)));
        std::vector<float> samples(frames, 0.25f);
        if (frames) system->deliver(samples, system->tapFormat);
        ASSERT_EQ(engine->state(), AudioEngineState::recording);
    }

    void stopAndTranscribe(ListenCalls& calls) {
        auto stop = [this, &calls] { return engine->stopRecordingAndTranscribe(calls.completion()); };
        started.push_back(spawn(concurrency::MainActor::executor(), stop));
    }

    void retranscribe(RetranscriptionSource source, RetranscriptionCalls& calls) {
        auto again = [this, source, &calls] { return engine->retranscribe(source, std::nullopt, calls.completion()); };
        started.push_back(spawn(concurrency::MainActor::executor(), again));
    }

    // Drains the main actor until `done` holds (work on other executors,
    // such as the trace collector's, posts back).
    void runUntil(const std::function<bool()>& done) {
        ASSERT_TRUE(main->runUntil(done, std::chrono::seconds(10)));
    }
    // Past the chime's bound, then past the pause that follows it.
    void passTheChime() {
        main->runUntilIdle();
        clock->advance(std::chrono::seconds(10));
        settle();
        clock->advance(std::chrono::seconds(1));
    }
    void settle() {
        for (int i = 0; i < 20; ++i) {
            main->runUntil([] { return false; }, std::chrono::milliseconds(10));
        }
    }
};

} // namespace voxlet::test
