// A timed check of how continuously a long reading plays, on a private
// PulseAudio server. Run from the release build:
//
//   build/release/bin/ReadingContinuityBenchmark [--rounds N] [--chunks N]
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
#include "Concurrency/ContinuousClock.hpp"
#include "Concurrency/IOExecutor.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/ManualExecutor.hpp"
#include "Concurrency/Task.hpp"
#include "VoxletCore/Session/AudioEngine.hpp"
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

// Makes "Chunk N" in half its length on the real clock: a flat level at
// 44.1 kHz for chunkSeconds(N).
class PacedSynthesizer final : public TTSEngining {
public:
    std::int64_t sampleRate() const override { return synthesisRate; }
    concurrency::Task<TTSResult> infer(std::string text, Style, std::int64_t, float, float, std::string) override {
        std::size_t index = 0;
        if (const auto at = text.find_first_of("0123456789"); at != std::string::npos) {
            index = static_cast<std::size_t>(std::strtoul(text.c_str() + at, nullptr, 10));
        }
        const double seconds = chunkSeconds(index);
        co_await clock_.sleep(std::chrono::duration_cast<concurrency::Clock::Duration>(
            std::chrono::duration<double>(seconds / 2)));
        TTSResult result;
        result.wav.assign(static_cast<std::size_t>(seconds * synthesisRate), level);
        result.duration = static_cast<float>(seconds);
        co_return result;
    }
    concurrency::Task<std::int64_t> lastEffectiveTotalStep() override { co_return 0; }
    InferAction inferAction() const override { return {}; }
    void setInferAction(InferAction) override {}

private:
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
    auto config = Config::make(SettingsStore::open(folder / "settings.json"), std::nullopt, /*isMockMode=*/true);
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
    const std::vector<std::string> chunks = engine->reader().chunkQueue();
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

} // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    std::size_t chunkCount = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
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
    }
    shutdownCoreServices();
    return status;
}
