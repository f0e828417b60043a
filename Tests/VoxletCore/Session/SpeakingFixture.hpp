#pragma once

#include "VoxletCore/Session/AudioEngine.hpp"
#include "VoxletCore/Session/AudioEngineTesting.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/ManualExecutor.hpp"
#include "Concurrency/TestClock.hpp"
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/VTraceCollector.hpp"
#include "VoxletCore/Synthesis/TTSEngining.hpp"

#include "Support/TestEnvironment.hpp"
#include "VoxletCore/Audio/FakeAudioSystem.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace voxlet {
inline void PrintTo(const AudioEngineState& state, std::ostream* out) { *out << state.description(); }
} // namespace voxlet

namespace voxlet::test {

using namespace std::chrono_literals;

// A player that plays on a test clock: while it plays, the buffer at the
// head of its queue is heard in frames / (rate x sample rate) seconds of the
// clock, the rate read from the time-pitch unit; its completion runs then.
// What it heard is kept in order, with the clock time each buffer ended. Its
// sink may be slow to start: then nothing is heard until `startsAfter` of
// playing with audio queued has passed (or ever, with `neverStarts`).
class ClockedPlayerNode final : public AudioPlayerNodeProtocol {
public:
    struct Heard {
        std::vector<float> samples;
        concurrency::Clock::Instant endedAt;
    };

    ClockedPlayerNode(std::shared_ptr<concurrency::TestClock> clock) : clock_(std::move(clock)) {}

    // The unit whose rate the player honours (the engine's own).
    const TimePitchUnit* unit = nullptr;
    // A lost device: buffers are consumed but no completion ever comes.
    bool losesCompletions = false;
    std::optional<concurrency::Clock::Duration> startsAfter;
    bool neverStarts = false;
    std::vector<std::vector<float>> scheduled;
    std::vector<Heard> heard;
    int plays = 0;
    int pauses = 0;
    int stops = 0;

    bool isPlaying() const override { return playing_; }
    void play() override {
        ++plays;
        if (playing_) return;
        playing_ = true;
        lastFold_ = clock_->now();
        rearm();
    }
    void pause() override {
        ++pauses;
        if (!playing_) return;
        fold();
        playing_ = false;
        cancelSleeper();
    }
    void stop() override {
        ++stops;
        playing_ = false;
        cancelSleeper();
        auto dropped = std::move(queue_);
        queue_.clear();
        for (auto& entry : dropped) {
            if (entry.completion) entry.completion();
        }
        if (auto played = std::exchange(firstFramePlayed_, nullptr)) played();
    }
    void scheduleBuffer(std::shared_ptr<const AudioPCMBuffer> buffer, Completion completion) override {
        const float* data = buffer->channel(0);
        scheduled.emplace_back(data, data + buffer->frameLength());
        const bool wasIdle = queue_.empty();
        Entry entry{scheduled.back(), buffer->format().sampleRate, static_cast<double>(buffer->frameLength()),
                    std::move(completion)};
        queue_.push_back(std::move(entry));
        if (wasIdle && playing_) {
            lastFold_ = clock_->now();
            rearm();
        }
    }
    // Reported as the next buffer starts to be heard (at once when one is).
    void notifyOnFirstFramePlayed(Completion played) override {
        firstFramePlayed_ = std::move(played);
        if (playing_ && begun_ && !queue_.empty()) std::exchange(firstFramePlayed_, nullptr)();
    }
    // Picks up a rate the unit changed to since the last event.
    void retime() {
        if (!playing_) return;
        fold();
        rearm();
    }
    std::size_t queued() const { return queue_.size(); }

private:
    struct Entry {
        std::vector<float> samples;
        double sampleRate = 0;
        double remaining = 0; // frames not yet heard
        Completion completion;
    };

    double rate() const {
        const float r = unit ? unit->rate : 1.0f;
        return std::isfinite(r) && r > 0 ? r : 1.0;
    }
    void fold() {
        const auto now = clock_->now();
        if (playing_ && begun_ && !queue_.empty()) {
            const double seconds = std::chrono::duration<double>(now - lastFold_).count();
            queue_.front().remaining = std::max(0.0, queue_.front().remaining - seconds * rate() * queue_.front().sampleRate);
        }
        lastFold_ = now;
    }
    void cancelSleeper() {
        if (sleeper_) sleeper_->cancel();
        sleeper_.reset();
    }
    void rearm() {
        cancelSleeper();
        if (!playing_ || queue_.empty()) return;
        if (!begun_) {
            if (neverStarts) return;
            if (startsAfter) {
                auto clock = clock_;
                auto* self = this;
                auto body = [clock, wait = *startsAfter, self]() -> concurrency::Task<void> {
                    try {
                        co_await clock->sleep(wait);
                    } catch (const concurrency::CancellationError&) {
                        co_return;
                    }
                    if (concurrency::isCancelled()) co_return;
                    self->startsAfter.reset();
                    self->lastFold_ = clock->now();
                    self->rearm();
                };
                sleeper_ = spawn(concurrency::MainActor::executor(), std::move(body));
                return;
            }
            begun_ = true;
        }
        if (auto played = std::exchange(firstFramePlayed_, nullptr)) played();
        const auto& head = queue_.front();
        const auto wait = std::chrono::duration_cast<concurrency::Clock::Duration>(
            std::chrono::duration<double>(head.remaining / (rate() * head.sampleRate)));
        auto clock = clock_;
        auto* self = this;
        auto body = [clock, wait, self]() -> concurrency::Task<void> {
            try {
                co_await clock->sleep(wait);
            } catch (const concurrency::CancellationError&) {
                co_return;
            }
            if (!concurrency::isCancelled()) self->headEnded();
        };
        sleeper_ = spawn(concurrency::MainActor::executor(), std::move(body));
    }
    void headEnded() {
        sleeper_.reset();
        Entry entry = std::move(queue_.front());
        queue_.pop_front();
        lastFold_ = clock_->now();
        heard.push_back(Heard{std::move(entry.samples), clock_->now()});
        if (entry.completion && !losesCompletions) entry.completion();
        rearm();
    }

    std::shared_ptr<concurrency::TestClock> clock_;
    bool playing_ = false;
    bool begun_ = false;
    Completion firstFramePlayed_;
    concurrency::Clock::Instant lastFold_{};
    std::deque<Entry> queue_;
    std::optional<concurrency::TaskHandle<void>> sleeper_;
};

// One synthesis call as the scripted synthesiser received it.
struct SynthesisCall {
    std::string text;
    float voiceMark = 0; // the first value of the voice's text-to-latent style
    std::int64_t totalStep = 0;
    float speed = 0;
    float silenceDuration = 0;
    std::string lang;
    concurrency::Clock::Instant startedAt;
};

// A synthesiser that answers from a script after `delay` on the test clock:
// by default 200 samples of 1.0 per chunk at 1000 Hz.
class ScriptedSynthesizer final : public TTSEngining {
public:
    explicit ScriptedSynthesizer(std::shared_ptr<concurrency::TestClock> clock) : clock_(std::move(clock)) {}

    std::int64_t rate = 1000;
    concurrency::Clock::Duration delay{0};
    std::function<std::vector<float>(const std::string&)> respond = [](const std::string&) {
        return std::vector<float>(200, 1.0f);
    };
    std::vector<SynthesisCall> calls;
    int finished = 0;

    std::int64_t sampleRate() const override { return rate; }
    concurrency::Task<TTSResult> infer(std::string text, Style style, std::int64_t totalStep, float speed,
                                       float silenceDuration, std::string lang) override {
        const auto values = style.ttl().values();
        calls.push_back(SynthesisCall{text, values.empty() ? 0.0f : values[0], totalStep, speed, silenceDuration, lang,
                                      clock_->now()});
        if (delay.count() > 0) co_await clock_->sleep(delay);
        TTSResult result;
        result.wav = respond(text);
        result.duration = static_cast<float>(result.wav.size()) / static_cast<float>(rate);
        ++finished;
        co_return result;
    }
    concurrency::Task<std::int64_t> lastEffectiveTotalStep() override { co_return 0; }
    InferAction inferAction() const override { return {}; }
    void setInferAction(InferAction) override {}

    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& call : calls) out.push_back(call.text);
        return out;
    }

private:
    std::shared_ptr<concurrency::TestClock> clock_;
};

// What the Now Playing hook was told, in order.
struct NowPlayingLog {
    std::vector<std::pair<std::optional<std::string>, AudioNowPlayingHandling::PlaybackState>> updates;
    AudioNowPlayingHandling handling() {
        AudioNowPlayingHandling hook;
        hook.updateNowPlaying = [this](std::optional<std::string> title,
                                       AudioNowPlayingHandling::PlaybackState state) -> concurrency::Task<void> {
            updates.emplace_back(std::move(title), state);
            co_return;
        };
        return hook;
    }
    int count(AudioNowPlayingHandling::PlaybackState state) const {
        int n = 0;
        for (const auto& update : updates) n += update.second == state;
        return n;
    }
};

// A voice-style file of tiny dimensions whose first value marks the voice.
inline void writeVoice(Config& config, const std::string& id, float mark) {
    const auto folder = config.modelsDir() / "models/supertonic/voice_styles";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / (id + ".json"))
        << R"({"style_ttl": {"data": [[[)" << mark
        << R"(, 2, 3], [4, 5, 6]]], "dims": [1, 2, 3], "type": "float32"},
              "style_dp": {"data": [[[0.5], [-0.25]]], "dims": [1, 2, 1], "type": "float32"}})";
}

// The audio object on the fake graph, a clocked player and a scripted
// synthesiser, with voices "T1" (mark 1) and "T2" (mark 2).
class SpeakingTest : public ::testing::Test {
protected:
    std::shared_ptr<concurrency::ManualExecutor> main = concurrency::MainActor::installManual();
    std::shared_ptr<Config> config = makeTestConfig();
    std::shared_ptr<concurrency::TestClock> clock = std::make_shared<concurrency::TestClock>();
    std::shared_ptr<FakeSystemAudioEngine> system = std::make_shared<FakeSystemAudioEngine>();
    std::shared_ptr<ClockedPlayerNode> player = std::make_shared<ClockedPlayerNode>(clock);
    std::shared_ptr<FakeAudioDeviceManager> devices = std::make_shared<FakeAudioDeviceManager>();
    std::shared_ptr<ScriptedSynthesizer> synth = std::make_shared<ScriptedSynthesizer>(clock);
    NowPlayingLog nowPlaying;
    std::unique_ptr<AudioEngine> engine;
    std::vector<concurrency::TaskHandle<void>> started;

    void SetUp() override {
        config->appSupportDirOverride = freshFolder("support");
        config->enableDebugLogging = false;
        config->isInterruptionEnabled = true;
        config->playSpeed = 1.05;
        config->diffusionSteps = std::int64_t{8};
        config->selectedVoiceID = std::string("T1");
        writeVoice(*config, "T1", 1);
        writeVoice(*config, "T2", 2);
        makeEngine(synth);
    }

    void makeEngine(std::shared_ptr<TTSEngining> tts) {
        engine = std::make_unique<AudioEngine>(devices, std::move(tts), system, player, nullptr, nullptr, config, clock,
                                               nowPlaying.handling(), nullptr);
        player->unit = &inside(*engine).playbackTimePitch();
    }

    void TearDown() override {
        if (engine) engine->stop();
        for (auto& handle : started) handle.cancel();
        clock->advance(std::chrono::hours(1));
        drain();
        engine.reset();
        drain();
    }

    concurrency::TaskHandle<void> speak(std::string text, std::optional<std::string> language = std::nullopt) {
        auto body = [this, text = std::move(text), language] { return engine->speak(text, language, std::nullopt); };
        auto handle = spawn(concurrency::MainActor::executor(), std::move(body));
        started.push_back(handle);
        return handle;
    }

    // Runs the main actor until `done` (text preparation and the trace
    // collector work on other threads and post back).
    void runUntil(const std::function<bool()>& done) {
        ASSERT_TRUE(main->runUntil(done, std::chrono::seconds(10)));
    }
    void drain() {
        for (int i = 0; i < 5; ++i) main->runUntil([] { return false; }, std::chrono::milliseconds(5));
    }
    // Moves the clock in small steps, running what each step wakes.
    void play(concurrency::Clock::Duration total, concurrency::Clock::Duration step = 10ms) {
        for (concurrency::Clock::Duration passed{0}; passed < total; passed += step) {
            clock->advance(step);
            main->runUntilIdle();
        }
    }
    // Past the text preparation, to the first chunk handed to the player.
    void untilFirstChunkScheduled() {
        runUntil([&] {
            return (synth->finished > 0 && !player->scheduled.empty() && player->scheduled.back().size() > 80) ||
                   (inside(*engine).speakGeneration() > 0 && engine->state().kind() != AudioEngineState::speaking);
        });
    }
    // The spans of a reading once its root has ended.
    std::vector<VTraceSpan> spansOf(const std::string& traceID) {
        auto wait = [traceID]() -> concurrency::Task<std::vector<VTraceSpan>> {
            co_await VTraceCollector::shared().awaitTrace(traceID);
            co_return co_await VTraceCollector::shared().getSpans(traceID);
        };
        auto handle = spawn(concurrency::MainActor::executor(), std::move(wait));
        EXPECT_TRUE(main->runUntil([&] { return handle.isDone(); }, std::chrono::seconds(10)));
        return handle.isDone() ? handle.get() : std::vector<VTraceSpan>{};
    }
};

// Chunk samples as the shaping leaves them: a linear fade over `fade`
// samples at each end of `count` ones, behind `silence` zeros.
inline std::vector<float> shapedOnes(std::size_t count, std::size_t fade, std::size_t silence) {
    std::vector<float> samples(silence, 0.0f);
    for (std::size_t i = 0; i < count; ++i) {
        float gain = 1.0f;
        if (i < fade) gain = static_cast<float>(i) / static_cast<float>(fade);
        if (count - 1 - i < fade) gain = static_cast<float>(count - 1 - i) / static_cast<float>(fade);
        samples.push_back(gain);
    }
    return samples;
}

} // namespace voxlet::test
