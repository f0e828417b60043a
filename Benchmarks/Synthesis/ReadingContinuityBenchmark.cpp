// A timed check of how continuously a long reading plays, on a private
// PulseAudio server. Run from the release build:
//
//   build/release/bin/ReadingContinuityBenchmark [--rounds N] [--chunks N] [--control-rounds N]
//   (or through Tests/Support/run-isolated.sh, which also points HOME away)
//
// A reading of 20 chunks (by default) through the speaking journey, the real
// player and its playback stream into the null sink, with a scripted
// synthesiser twice as fast as playback (each chunk takes half its own length
// to make, on the real clock). The null sink's monitor is recorded, and in
// what it heard:
//
//   extra silence  at each chunk boundary, the silence heard beyond the
//                  pause the reading asks for there (the 3 ms fades counted);
//                  total, largest, and the boundaries with more than 2 ms
//                  (target: none)
//   dropouts       silences of a millisecond or more inside a chunk's sound:
//                  the stream ran dry (target: none)
//   length         the reading's heard length beside the audio it was given
//
// Then the controls, each in a reading of its own (--control-rounds N, 3 by
// default), a second into a chunk that is a level ramp (its level tells
// which moment of the chunk is playing, through the time stretch too):
//
//   pause          the time from pausePlayback() to the first silence heard
//   speed change   the time from setPlaySpeed() to the first audio heard at
//                  the new speed: where the line of the ramp's position
//                  before the change (at the old rate) meets the line after
//                  it (its slope, the rate heard, printed beside the rate
//                  asked for)
//
//   voice change   setSpeakVoice() a second into a flat chunk of 2 s (made
//                  four times as fast as it plays, each voice at a level of
//                  its own): whether the next chunk is heard in the new
//                  voice, and the silence before it beyond the pause
//                  (target: the new voice, no silence beyond the pause)
//
// The first two count from the monitor's frames recorded when the call was
// made, so the monitor's own short delay is in both alike (target: a speed
// change heard within 20 ms, as a pause is).
#include "Concurrency/ContinuousClock.hpp"
#include "Concurrency/IOExecutor.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/ManualExecutor.hpp"
#include "Concurrency/Task.hpp"
#include "VoxletCore/Session/AudioEngine.hpp"
#include "VoxletCore/Session/AudioEngineTesting.hpp"
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/CoreShutdown.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"
#include "VoxletCore/Synthesis/TTSEngining.hpp"
#include "VoxletCore/Session/TTSSpeakingPolicy.hpp"

#include "Support/MonitorRecorder.hpp"
#include "Support/PulseServer.hpp"
#include "Support/TestEnvironment.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace voxlet;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::int64_t synthesisRate = 44100;
constexpr float level = 0.8f;          // every chunk's samples, before the fades
constexpr float quietBelow = 0.04f;    // what counts as silence in what was heard
constexpr double fadeSeconds = 0.003;  // the boundary fade at each end of a chunk
constexpr double heardRate = test::MonitorRecorder::sampleRate;

// Seconds of chunk `index`: 0.5 to 1.5 s, so boundaries fall at many phases
// of the stream's blocks.
double chunkSeconds(std::size_t index) { return 0.5 + 0.25 * static_cast<double>(index % 5); }

// "Chunk N" followed by a sentence, clause or comma mark, in turn.
std::string readingText(std::size_t chunks) {
    static const char* const marks[] = {".", ";", ","};
    std::string text;
    for (std::size_t i = 0; i < chunks; ++i) {
        if (i) text += "\n\n";
        text += "Chunk " + std::to_string(i) + marks[i % 3];
    }
    return text;
}

// Makes "Chunk N" in a fraction of its length on the real clock (half, by
// default): a flat level at 44.1 kHz for chunkSeconds(N), the level telling
// the voice (voice T1 at `level`, any other at `otherVoiceLevel`).
struct ChunkShape {
    double seconds = 0; // every chunk this long (0: chunkSeconds(N))
    double pace = 0.5;  // seconds of making per second of audio
    bool ramp = false;  // the level rises from rampLow to rampHigh over each chunk
};

class PacedSynthesizer final : public TTSEngining {
public:
    using Shape = ChunkShape;
    explicit PacedSynthesizer(Shape shape = {}) : shape_(shape) {}
    static constexpr float rampLow = 0.1f;
    static constexpr float rampHigh = 0.9f;
    static constexpr float otherVoiceLevel = 0.5f;

    std::int64_t sampleRate() const override { return synthesisRate; }
    concurrency::Task<TTSResult> infer(std::string text, Style style, std::int64_t, float, float, std::string) override {
        std::size_t index = 0;
        if (const auto at = text.find_first_of("0123456789"); at != std::string::npos) {
            index = static_cast<std::size_t>(std::strtoul(text.c_str() + at, nullptr, 10));
        }
        const double seconds = shape_.seconds > 0 ? shape_.seconds : chunkSeconds(index);
        co_await clock_.sleep(std::chrono::duration_cast<concurrency::Clock::Duration>(
            std::chrono::duration<double>(seconds * shape_.pace)));
        TTSResult result;
        const auto values = style.ttl().values();
        const bool firstVoice = values.empty() || values[0] == 1.0f;
        result.wav.assign(static_cast<std::size_t>(seconds * synthesisRate), firstVoice ? level : otherVoiceLevel);
        if (shape_.ramp) {
            const double frames = static_cast<double>(result.wav.size());
            for (std::size_t i = 0; i < result.wav.size(); ++i) {
                result.wav[i] = rampLow + (rampHigh - rampLow) * static_cast<float>(static_cast<double>(i) / frames);
            }
        }
        result.duration = static_cast<float>(seconds);
        co_return result;
    }
    concurrency::Task<std::int64_t> lastEffectiveTotalStep() override { co_return 0; }
    InferAction inferAction() const override { return {}; }
    void setInferAction(InferAction) override {}

private:
    Shape shape_;
    concurrency::ContinuousClock clock_;
};

struct SoundRun {
    std::size_t begin;
    std::size_t end;
};

// Stretches of sound, split at silences of at least a millisecond.
std::vector<SoundRun> soundRuns(const std::vector<float>& heard) {
    const auto join = static_cast<std::size_t>(heardRate / 1000);
    std::vector<SoundRun> runs;
    for (std::size_t i = 0; i < heard.size(); ++i) {
        if (std::fabs(heard[i]) < quietBelow) continue;
        if (!runs.empty() && i - runs.back().end < join) {
            runs.back().end = i + 1;
        } else {
            runs.push_back({i, i + 1});
        }
    }
    return runs;
}

struct Round {
    bool completed = false;
    std::size_t chunks = 0;
    std::size_t runs = 0;
    std::size_t dropouts = 0;
    double extraTotalMs = 0;
    double extraLargestMs = 0;
    std::size_t boundariesOver2ms = 0;
    double heardSeconds = 0;
    double givenSeconds = 0;
    std::vector<double> extraMs; // per boundary
};

Round readOnce(std::size_t chunkCount) {
    Round round;
    auto main = concurrency::MainActor::installManual();
    const auto folder = test::freshFolder("reading-continuity");
    auto config = Config::make(SettingsStore::open(folder / "settings.json"), std::nullopt, /*isMockMode=*/true,
                               voxlet::Constants::App::isRunningTests());
    config->setAppSupportDir(folder / "support");
    config->setTemporaryDirectory(folder / "tmp");
    fs::create_directories(folder / "tmp");
    config->enableSoundFeedback = false;
    config->enableDebugLogging = false;
    config->playSpeed = Constants::Defaults::playSpeed;
    const auto voices = config->modelsDir() / "models/supertonic/voice_styles";
    fs::create_directories(voices);
    std::ofstream(voices / "T1.json")
        << R"({"style_ttl": {"data": [[[1, 2, 3], [4, 5, 6]]], "dims": [1, 2, 3], "type": "float32"},
              "style_dp": {"data": [[[0.5], [-0.25]]], "dims": [1, 2, 1], "type": "float32"}})";

    test::MonitorRecorder recorder(folder / "monitor.raw");
    auto engine = std::make_unique<AudioEngine>(nullptr, std::make_shared<PacedSynthesizer>(), nullptr, nullptr,
                                                nullptr, nullptr, config,
                                                std::make_shared<concurrency::ContinuousClock>(),
                                                AudioNowPlayingHandling::noop(), nullptr);
    const std::string text = readingText(chunkCount);
    auto speak = [&engine, &text] { return engine->speak(text, "T1", std::string("en"), std::nullopt); };
    auto handle = spawn(concurrency::MainActor::executor(), speak);
    round.completed = main->runUntil([&] { return handle.isDone(); }, std::chrono::seconds(20 + 3 * chunkCount));
    const std::vector<std::string> chunks = inside(*engine).reader().chunkQueue();
    round.completed = round.completed && engine->state() == AudioEngineState::idle;
    main->runUntil([] { return false; }, 700ms);
    engine->stop();
    main->runUntilIdle();
    engine.reset();
    main->runUntil([] { return false; }, 50ms);
    const auto heard = recorder.stop();

    round.chunks = chunks.size();
    const auto runs = soundRuns(heard);
    round.runs = runs.size();
    if (!round.completed || runs.empty() || chunks.size() != chunkCount) return round;
    for (std::size_t k = 0; k < chunkCount; ++k) round.givenSeconds += chunkSeconds(k);
    round.heardSeconds = static_cast<double>(runs.back().end - runs.front().begin) / heardRate;

    // Match the runs to the chunks by their lengths: a run shorter than the
    // chunk it starts is the head of a chunk cut by a dropout.
    std::size_t r = 0;
    for (std::size_t k = 0; k < chunkCount && r < runs.size(); ++k) {
        const double wanted = chunkSeconds(k) - 2 * fadeSeconds * (quietBelow / level);
        double sound = static_cast<double>(runs[r].end - runs[r].begin) / heardRate;
        const std::size_t first = r;
        while (sound + 0.002 < wanted && r + 1 < runs.size()) {
            ++r;
            ++round.dropouts;
            sound = static_cast<double>(runs[r].end - runs[first].begin) / heardRate;
        }
        if (k + 1 < chunkCount && r + 1 < runs.size()) {
            const double gap = static_cast<double>(runs[r + 1].begin - runs[r].end) / heardRate;
            const double intended = TTSSpeakingPolicy::contextualSilenceDuration(chunks[k]) +
                                    2 * fadeSeconds * (quietBelow / level);
            const double extraMs = std::max(0.0, gap - intended) * 1000;
            round.extraMs.push_back(extraMs);
            round.extraTotalMs += extraMs;
            round.extraLargestMs = std::max(round.extraLargestMs, extraMs);
            round.boundariesOver2ms += extraMs > 2.0;
        }
        ++r;
    }
    return round;
}

// The monitor's file as it is written: the frames recorded so far, and
// the first channel of what came since the last look.
class MonitorTail {
public:
    explicit MonitorTail(fs::path file) : file_(std::move(file)) {}
    std::size_t frames() const {
        std::error_code error;
        const auto size = fs::file_size(file_, error);
        return error ? 0 : static_cast<std::size_t>(size / (sizeof(float) * test::MonitorRecorder::channels));
    }
    // The first frame at or after `from` louder than `threshold`, once recorded.
    std::optional<std::size_t> firstLoud(float threshold) {
        std::ifstream in(file_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(read_ * sizeof(float) * test::MonitorRecorder::channels));
        float frame[test::MonitorRecorder::channels];
        while (in.read(reinterpret_cast<char*>(frame), sizeof frame)) {
            if (std::fabs(frame[0]) > threshold) return read_;
            ++read_;
        }
        return std::nullopt;
    }

private:
    fs::path file_;
    std::size_t read_ = 0;
};

struct Line {
    double intercept = 0;
    double slope = 0;
};

// The least-squares line of y over x.
Line fitLine(const std::vector<double>& x, const std::vector<double>& y) {
    const double n = static_cast<double>(x.size());
    const double mx = std::accumulate(x.begin(), x.end(), 0.0) / n;
    const double my = std::accumulate(y.begin(), y.end(), 0.0) / n;
    double sxy = 0, sxx = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
    }
    const double slope = sxx > 0 ? sxy / sxx : 0;
    return {my - slope * mx, slope};
}

enum class Control { pause, speed, voice };

struct ControlRound {
    bool completed = false;
    double heardAfterMs = 0;  // from the call to the change heard
    double rateBefore = 0;    // the rates heard, from the ramp's slope
    double rateAfter = 0;
    double rateAsked = 0;
    bool nextInNewVoice = false; // a voice change: the chunk after the call in the new voice
    double extraSilenceMs = 0;   // and the silence before it beyond the pause asked for
};

// The voice change's reading: chunks of 2 s made four times as fast as
// they play, the call a second into the first one.
constexpr double voiceChunkSeconds = 2.0;

constexpr double rampChunkSeconds = 3.0;
constexpr double changedSpeed = 1.5;

ControlRound controlOnce(Control control) {
    ControlRound round;
    auto main = concurrency::MainActor::installManual();
    const auto folder = test::freshFolder("reading-controls");
    auto config = Config::make(SettingsStore::open(folder / "settings.json"), std::nullopt, /*isMockMode=*/true,
                               voxlet::Constants::App::isRunningTests());
    config->setAppSupportDir(folder / "support");
    config->setTemporaryDirectory(folder / "tmp");
    fs::create_directories(folder / "tmp");
    config->enableSoundFeedback = false;
    config->enableDebugLogging = false;
    config->playSpeed = Constants::Defaults::playSpeed;
    const auto voices = config->modelsDir() / "models/supertonic/voice_styles";
    fs::create_directories(voices);
    std::ofstream(voices / "T1.json")
        << R"({"style_ttl": {"data": [[[1, 2, 3], [4, 5, 6]]], "dims": [1, 2, 3], "type": "float32"},
              "style_dp": {"data": [[[0.5], [-0.25]]], "dims": [1, 2, 1], "type": "float32"}})";

    std::ofstream(voices / "T2.json")
        << R"({"style_ttl": {"data": [[[2, 2, 3], [4, 5, 6]]], "dims": [1, 2, 3], "type": "float32"},
              "style_dp": {"data": [[[0.5], [-0.25]]], "dims": [1, 2, 1], "type": "float32"}})";
    test::MonitorRecorder recorder(folder / "monitor.raw");
    MonitorTail tail(folder / "monitor.raw");
    const auto shape = control == Control::voice ? PacedSynthesizer::Shape{voiceChunkSeconds, 0.25, false}
                                                 : PacedSynthesizer::Shape{rampChunkSeconds, 0.5, true};
    auto engine = std::make_unique<AudioEngine>(nullptr, std::make_shared<PacedSynthesizer>(shape), nullptr,
                                                nullptr, nullptr, nullptr, config,
                                                std::make_shared<concurrency::ContinuousClock>(),
                                                AudioNowPlayingHandling::noop(), nullptr);
    const std::string text = readingText(2);
    auto speak = [&engine, &text] { return engine->speak(text, "T1", std::string("en"), std::nullopt); };
    auto handle = spawn(concurrency::MainActor::executor(), speak);

    // A second into the first chunk as heard, the call.
    std::optional<std::size_t> first;
    bool started = main->runUntil([&] { return (first = tail.firstLoud(quietBelow)).has_value(); }, 20s);
    const auto callAt = first.value_or(0) + static_cast<std::size_t>(heardRate);
    started = started && main->runUntil([&] { return tail.frames() >= callAt; }, 5s);
    const std::size_t called = tail.frames();
    const double planned = TTSSpeakingPolicy::speedPlan(static_cast<float>(Constants::Defaults::playSpeed)).synthesisSpeed;
    if (started) {
        if (control == Control::pause) engine->pausePlayback();
        else if (control == Control::speed) engine->setPlaySpeed(changedSpeed);
        else engine->setSpeakVoice(std::string("T2"));
    }
    main->runUntil([] { return false; }, control == Control::voice ? 2500ms : 1200ms);
    const std::vector<std::string> chunks = inside(*engine).reader().chunkQueue();
    engine->stop();
    main->runUntilIdle();
    engine.reset();
    main->runUntil([] { return false; }, 50ms);
    const auto heard = recorder.stop();
    if (!started || heard.size() < called + static_cast<std::size_t>(heardRate)) return round;

    if (control == Control::voice) {
        // The chunk heard at the call, the one after it and the silence between.
        const auto runs = soundRuns(heard);
        std::size_t k = 0;
        while (k < runs.size() && runs[k].end <= called) ++k;
        if (k + 1 >= runs.size() || chunks.empty()) return round;
        const SoundRun next = runs[k + 1];
        const float middle = heard[(next.begin + next.end) / 2];
        round.nextInNewVoice = std::fabs(middle - PacedSynthesizer::otherVoiceLevel) < 0.05f;
        const double gap = static_cast<double>(next.begin - runs[k].end) / heardRate;
        const double intended =
            TTSSpeakingPolicy::contextualSilenceDuration(chunks[0]) + 2 * fadeSeconds * (quietBelow / level);
        round.extraSilenceMs = std::max(0.0, gap - intended) * 1000;
        round.completed = true;
        return round;
    }
    if (control == Control::pause) {
        for (std::size_t i = called; i < heard.size(); ++i) {
            if (std::fabs(heard[i]) < quietBelow) {
                round.heardAfterMs = static_cast<double>(i - called) / heardRate * 1000;
                round.completed = true;
                break;
            }
        }
        return round;
    }
    // The moment of the chunk each frame plays, from its level, over the
    // frames heard; one line before the call and one well after it.
    auto line = [&](double fromSeconds, double toSeconds) -> std::optional<Line> {
        std::vector<double> x, y;
        const auto from = static_cast<std::ptrdiff_t>(called) + static_cast<std::ptrdiff_t>(fromSeconds * heardRate);
        const auto to = static_cast<std::ptrdiff_t>(called) + static_cast<std::ptrdiff_t>(toSeconds * heardRate);
        for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(from, 0); i < to; ++i) {
            const float sample = heard[static_cast<std::size_t>(i)];
            if (sample < PacedSynthesizer::rampLow - 0.01f || sample > PacedSynthesizer::rampHigh + 0.01f) {
                return std::nullopt; // a gap or the chunk's end inside the stretch
            }
            x.push_back(static_cast<double>(i) / heardRate);
            y.push_back((sample - PacedSynthesizer::rampLow) / (PacedSynthesizer::rampHigh - PacedSynthesizer::rampLow) *
                        rampChunkSeconds);
        }
        return fitLine(x, y);
    };
    const auto before = line(-0.6, -0.01);
    const auto after = line(0.3, 0.9);
    if (!before || !after || std::fabs(after->slope - before->slope) < 1e-3) return round;
    const double meets = (after->intercept - before->intercept) / (before->slope - after->slope);
    round.heardAfterMs = (meets - static_cast<double>(called) / heardRate) * 1000;
    round.rateBefore = before->slope;
    round.rateAfter = after->slope;
    round.rateAsked = TTSSpeakingPolicy::livePlaybackRate(static_cast<float>(changedSpeed), static_cast<float>(planned));
    round.completed = true;
    return round;
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    int controlRounds = 3;
    std::size_t chunkCount = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(0, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--control-rounds") == 0) controlRounds = std::max(0, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--chunks") == 0) chunkCount = std::max(2, std::atoi(argv[i + 1]));
    }
    // The harness's folders, when not run through Tests/Support/run-isolated.sh.
    ::setenv("VOXLET_SOURCE_DIR", VOXLET_BENCH_SOURCE_DIR, 0);
    if (!std::getenv("VOXLET_TEST_ROOT")) {
        char root[] = "/tmp/voxlet-bench.XXXXXX";
        if (::mkdtemp(root)) ::setenv("VOXLET_TEST_ROOT", root, 1);
    }
    int status = 0;
    {
        test::PulseServer server;
        std::printf("reading of %zu chunks, synthesis at 2x playback, null sink\n", chunkCount);
        for (int n = 0; n < rounds; ++n) {
            const Round round = readOnce(chunkCount);
            if (!round.completed) {
                std::printf("round %d: the reading did not complete (%zu chunks, %zu runs heard)\n", n + 1,
                            round.chunks, round.runs);
                status = 1;
                continue;
            }
            std::printf("round %d: extra silence %.1f ms in all, largest %.1f ms, %zu of %zu boundaries over 2 ms; "
                        "dropouts %zu; heard %.3f s for %.3f s of chunks\n",
                        n + 1, round.extraTotalMs, round.extraLargestMs, round.boundariesOver2ms,
                        round.extraMs.size(), round.dropouts, round.heardSeconds, round.givenSeconds);
            std::printf("  per boundary (ms):");
            for (const double extra : round.extraMs) std::printf(" %.1f", extra);
            std::printf("\n");
        }
        std::printf("controls a second into a chunk, from the call to the change heard in the monitor\n");
        std::vector<double> pauses, speeds;
        int voicesChanged = 0;
        double voiceExtraLargest = 0;
        for (int n = 0; n < controlRounds; ++n) {
            const ControlRound pause = controlOnce(Control::pause);
            const ControlRound speed = controlOnce(Control::speed);
            const ControlRound voice = controlOnce(Control::voice);
            if (!pause.completed || !speed.completed || !voice.completed) {
                std::printf("control round %d: not measured (pause %s, speed change %s, voice change %s)\n", n + 1,
                            pause.completed ? "measured" : "not heard", speed.completed ? "measured" : "not heard",
                            voice.completed ? "measured" : "not heard");
                status = 1;
                continue;
            }
            pauses.push_back(pause.heardAfterMs);
            speeds.push_back(speed.heardAfterMs);
            voicesChanged += voice.nextInNewVoice;
            voiceExtraLargest = std::max(voiceExtraLargest, voice.extraSilenceMs);
            std::printf("control round %d: pause heard after %.1f ms; speed change heard after %.1f ms "
                        "(rate heard %.3f, then %.3f for %.3f asked); voice change: next chunk in the %s voice, "
                        "%.1f ms of silence beyond the pause\n",
                        n + 1, pause.heardAfterMs, speed.heardAfterMs, speed.rateBefore, speed.rateAfter,
                        speed.rateAsked, voice.nextInNewVoice ? "new" : "old", voice.extraSilenceMs);
        }
        if (!pauses.empty()) {
            std::sort(pauses.begin(), pauses.end());
            std::sort(speeds.begin(), speeds.end());
            std::printf("controls, median of %zu: pause %.1f ms (anchor), speed change %.1f ms, %.1f ms after the "
                        "pause (target: within 20 ms)\n",
                        pauses.size(), pauses[pauses.size() / 2], speeds[speeds.size() / 2],
                        speeds[speeds.size() / 2] - pauses[pauses.size() / 2]);
            std::printf("voice change a second into a %.0f s chunk: the next chunk in the new voice in %d of %zu, "
                        "largest silence beyond the pause %.1f ms (target: all, none over 2 ms)\n",
                        voiceChunkSeconds, voicesChanged, pauses.size(), voiceExtraLargest);
        }
    }
    shutdownCoreServices();
    return status;
}
