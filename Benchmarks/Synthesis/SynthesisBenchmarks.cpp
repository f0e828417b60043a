// Benchmarks of speech synthesis, run from the release build:
//
//   eval "$(scripts/pulse-server.sh start /tmp/voxlet-pulse)"
//   build/release/bin/SynthesisBenchmarks
//
//   BM_TimeToFirstAudio/N (N = 2, 8, 10 denoising steps)
//       From `speak` of a text whose first chunk is about 300 characters
//       (synthesiser prewarmed, engine stopped, so the 80 ms preroll is
//       queued first) to the first sample of chunk 0 handed to the
//       playback stream, at speed 1.5 so the live stretcher runs (its
//       start delay counted): the whole journey on the generated models
//       of real shapes (44100 Hz, frames of 3072 samples, 144 latent
//       channels) beside a bare onnxruntime loop running the same four
//       graphs on the same tensors. Medians of 7 runs each, alternating.
//       Needs a sound server (PULSE_SERVER); skipped without one.
//
// The stretchers' throughput and quality are in StretchBenchmarks.

#include "Concurrency/ContinuousClock.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/ManualExecutor.hpp"
#include "Concurrency/Task.hpp"
#include "VoxletCore/Session/AudioEngine.hpp"
#include "VoxletCore/Session/AudioEngineTesting.hpp"
#include "VoxletCore/Audio/AudioPlayerNode.hpp"
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/CoreShutdown.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"
#include "VoxletCore/Onnx/OnnxEnvironment.hpp"
#include "VoxletCore/Synthesis/TextToSpeech.hpp"
#include "VoxletCore/Text/SpeechChunking.hpp"
#include "VoxletCore/Text/TextNormalizer.hpp"

#include <benchmark/benchmark.h>
#include <onnxruntime_cxx_api.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace voxlet;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0.0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

// ---- The models of real shapes --------------------------------------------

fs::path scratch() {
    static const fs::path folder = [] {
        auto path = fs::temp_directory_path() / ("voxlet-synthesis-bench-" + std::to_string(::getpid()));
        fs::create_directories(path);
        return path;
    }();
    return folder;
}

// A models tree with the generated graphs, the real tts.json numbers and a
// tiny voice "B1".
fs::path realShapedModels() {
    static const fs::path root = [] {
        const fs::path fixtures = VOXLET_FIXTURES_DIR;
        const auto onnx = scratch() / "models/supertonic/onnx";
        const auto voices = scratch() / "models/supertonic/voice_styles";
        fs::create_directories(onnx);
        fs::create_directories(voices);
        std::ofstream(onnx / "tts.json") << R"({"ae": {"sample_rate": 44100, "base_chunk_size": 512},
            "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})";
        std::ofstream indexer(onnx / "unicode_indexer.json");
        indexer << "[";
        for (int v = 0; v < 0x3000; ++v) indexer << (v ? "," : "") << v;
        indexer << "]";
        indexer.close();
        fs::copy_file(fixtures / "supertonic-duration-predictor.onnx", onnx / "duration_predictor.onnx");
        fs::copy_file(fixtures / "supertonic-text-encoder.onnx", onnx / "text_encoder.onnx");
        fs::copy_file(fixtures / "supertonic-vector-estimator.onnx", onnx / "vector_estimator.onnx");
        fs::copy_file(fixtures / "supertonic-vocoder-real.onnx", onnx / "vocoder.onnx");
        std::ofstream(voices / "B1.json")
            << R"({"style_ttl": {"data": [[[1, 2, 3], [4, 5, 6]]], "dims": [1, 2, 3], "type": "float32"},
                  "style_dp": {"data": [[[0.5], [-0.25]]], "dims": [1, 2, 1], "type": "float32"}})";
        return scratch();
    }();
    return root;
}

// A first sentence of nearly 300 characters (a chunk of its own), then more.
const std::string& readingText() {
    static const std::string text = [] {
        std::string result = "The quick brown fox";
        while (result.size() < 280) result += " jumps over the lazy dog near the river";
        result += ". ";
        for (int i = 0; i < 5; ++i) result += "The quick brown fox jumps over the lazy dog near the river. ";
        return result;
    }();
    return text;
}

// The four graphs run by hand on the tensors the synthesiser builds.
class BareSynthesis {
public:
    explicit BareSynthesis(const std::vector<std::int64_t>& ids)
        : env_(ORT_LOGGING_LEVEL_WARNING, "bare"), memory_(Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault)),
          ids_(ids), textMask_(ids.size(), 1.0f) {
        const auto onnx = realShapedModels() / "models/supertonic/onnx";
        const Ort::SessionOptions options;
        dp_ = Ort::Session(env_, (onnx / "duration_predictor.onnx").c_str(), options);
        te_ = Ort::Session(env_, (onnx / "text_encoder.onnx").c_str(), options);
        ve_ = Ort::Session(env_, (onnx / "vector_estimator.onnx").c_str(), options);
        vocoder_ = Ort::Session(env_, (onnx / "vocoder.onnx").c_str(), options);
    }

    // Samples of the chunk, cut to the predicted duration.
    std::size_t run(std::int64_t steps, float speed) {
        const auto length = static_cast<std::int64_t>(ids_.size());
        const std::int64_t idShape[] = {1, length};
        const std::int64_t maskShape[] = {1, 1, length};
        const std::int64_t ttlShape[] = {1, 2, 3};
        const std::int64_t dpShape[] = {1, 2, 1};
        auto ids = Ort::Value::CreateTensor<std::int64_t>(memory_, ids_.data(), ids_.size(), idShape, 2);
        auto mask = Ort::Value::CreateTensor<float>(memory_, textMask_.data(), textMask_.size(), maskShape, 3);
        auto ttl = Ort::Value::CreateTensor<float>(memory_, ttl_.data(), ttl_.size(), ttlShape, 3);
        auto dpStyle = Ort::Value::CreateTensor<float>(memory_, dpStyle_.data(), dpStyle_.size(), dpShape, 3);

        const char* dpInputs[] = {"text_ids", "style_dp", "text_mask"};
        const char* dpOutput[] = {"duration"};
        Ort::Value dpValues[] = {std::move(ids), std::move(dpStyle), std::move(mask)};
        auto duration = dp_.Run(Ort::RunOptions{nullptr}, dpInputs, dpValues, 3, dpOutput, 1);
        const float seconds = duration[0].GetTensorData<float>()[0] / speed;

        const char* teInputs[] = {"text_ids", "style_ttl", "text_mask"};
        const char* teOutput[] = {"text_emb"};
        Ort::Value teValues[] = {std::move(dpValues[0]), std::move(ttl), std::move(dpValues[2])};
        auto textEmb = te_.Run(Ort::RunOptions{nullptr}, teInputs, teValues, 3, teOutput, 1);

        constexpr std::int64_t frame = 3072;
        constexpr std::int64_t channels = 144;
        const auto samples = static_cast<std::int64_t>(seconds * 44100.0f);
        const std::int64_t frames = (samples + frame - 1) / frame;
        std::vector<float> latent(static_cast<std::size_t>(channels * frames));
        std::normal_distribution<float> normal;
        for (auto& value : latent) value = normal(random_);
        std::vector<float> latentMask(static_cast<std::size_t>(frames), 1.0f);
        const std::int64_t latentShape[] = {1, channels, frames};
        const std::int64_t latentMaskShape[] = {1, 1, frames};
        const std::int64_t one[] = {1};
        float total = static_cast<float>(steps);
        const char* veInputs[] = {"noisy_latent", "text_emb", "style_ttl", "latent_mask", "text_mask", "current_step",
                                  "total_step"};
        const char* veOutput[] = {"denoised_latent"};
        for (std::int64_t step = 0; step < steps; ++step) {
            float current = static_cast<float>(step);
            Ort::Value values[] = {
                Ort::Value::CreateTensor<float>(memory_, latent.data(), latent.size(), latentShape, 3),
                std::move(textEmb[0]),
                Ort::Value::CreateTensor<float>(memory_, ttl_.data(), ttl_.size(), ttlShape, 3),
                Ort::Value::CreateTensor<float>(memory_, latentMask.data(), latentMask.size(), latentMaskShape, 3),
                std::move(teValues[2]),
                Ort::Value::CreateTensor<float>(memory_, &current, 1, one, 1),
                Ort::Value::CreateTensor<float>(memory_, &total, 1, one, 1)};
            auto denoised = ve_.Run(Ort::RunOptions{nullptr}, veInputs, values, 7, veOutput, 1);
            const float* data = denoised[0].GetTensorData<float>();
            std::copy(data, data + latent.size(), latent.begin());
            textEmb[0] = std::move(values[1]);
            teValues[2] = std::move(values[4]);
        }
        const char* vocoderInput[] = {"latent"};
        const char* vocoderOutput[] = {"wav_tts"};
        Ort::Value latentValue = Ort::Value::CreateTensor<float>(memory_, latent.data(), latent.size(), latentShape, 3);
        auto wav = vocoder_.Run(Ort::RunOptions{nullptr}, vocoderInput, &latentValue, 1, vocoderOutput, 1);
        const auto produced = wav[0].GetTensorTypeAndShapeInfo().GetElementCount();
        return std::min<std::size_t>(produced, static_cast<std::size_t>(samples));
    }

private:
    Ort::Env env_;
    Ort::MemoryInfo memory_;
    Ort::Session dp_{nullptr}, te_{nullptr}, ve_{nullptr}, vocoder_{nullptr};
    std::vector<std::int64_t> ids_;
    std::vector<float> textMask_;
    std::vector<float> ttl_{1, 2, 3, 4, 5, 6};
    std::vector<float> dpStyle_{0.5f, -0.25f};
    std::mt19937 random_{7};
};

void BM_TimeToFirstAudio(benchmark::State& state) {
    if (!std::getenv("PULSE_SERVER")) {
        state.SkipWithError("no sound server (PULSE_SERVER); see the top of this file");
        return;
    }
    const std::int64_t steps = state.range(0);
    auto main = concurrency::MainActor::installManual();
    const auto root = realShapedModels();
    auto config = Config::make(SettingsStore::open(scratch() / ("settings-" + std::to_string(steps) + ".json")),
                               std::nullopt, /*isMockMode=*/true, voxlet::Constants::App::isRunningTests());
    config->setAppSupportDir(root);
    config->enableSoundFeedback = false;
    config->diffusionSteps = steps;
    config->playSpeed = 1.5;
    auto player = std::make_shared<AudioPlayerNode>();
    std::atomic<bool> armed{false};
    std::atomic<Clock::rep> firstHeard{0};
    player->setRenderTap([&](const float* interleaved, std::uint32_t frames, std::uint32_t channels) {
        if (!armed.load()) return;
        for (std::size_t i = 0; i < static_cast<std::size_t>(frames) * channels; ++i) {
            if (std::fabs(interleaved[i]) > 0.5f) {
                firstHeard.store(Clock::now().time_since_epoch().count());
                armed.store(false);
                return;
            }
        }
    });
    auto engine = std::make_unique<AudioEngine>(nullptr, nullptr, nullptr, player, nullptr, nullptr, config,
                                                std::make_shared<concurrency::ContinuousClock>(),
                                                AudioNowPlayingHandling::noop(), nullptr);
    engine->prewarmTTS();
    if (!main->runUntil([&] { return inside(*engine).tts() != nullptr; }, std::chrono::seconds(30))) {
        state.SkipWithError("the synthesiser did not load");
        return;
    }
    auto* tts = dynamic_cast<TextToSpeech*>(inside(*engine).tts().get());
    const auto chunks = chunkText(TextNormalizer::normalize(readingText()), 300);
    const auto encoded = tts->textProcessor().call({chunks.at(0)}, {"en"});
    BareSynthesis bare(encoded.textIds.at(0));

    const auto ours = [&] {
        firstHeard.store(0);
        armed.store(true);
        const auto start = Clock::now();
        auto speak = [&] { return engine->speak(readingText(), "B1", std::string("en"), std::nullopt); };
        auto handle = spawn(concurrency::MainActor::executor(), speak);
        main->runUntil([&] { return firstHeard.load() != 0 || handle.isDone(); }, std::chrono::seconds(30));
        const auto heard = Clock::time_point(Clock::duration(firstHeard.load()));
        engine->stop();
        main->runUntil([&] { return handle.isDone(); }, std::chrono::seconds(10));
        main->runUntilIdle();
        return firstHeard.load() != 0 ? milliseconds(heard - start) : -1.0;
    };
    const auto bareRun = [&] {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(bare.run(steps, static_cast<float>(Constants::Defaults::playSpeed)));
        return milliseconds(Clock::now() - start);
    };
    std::vector<double> oursTimes, bareTimes;
    for (auto _ : state) {
        for (int i = 0; i < 7; ++i) {
            if (i % 2 == 0) {
                oursTimes.push_back(ours());
                bareTimes.push_back(bareRun());
            } else {
                bareTimes.push_back(bareRun());
                oursTimes.push_back(ours());
            }
        }
    }
    if (std::find(oursTimes.begin(), oursTimes.end(), -1.0) != oursTimes.end()) {
        state.SkipWithError("a reading never reached the stream");
    }
    state.counters["ours_ms"] = median(oursTimes);
    state.counters["bare_ms"] = median(bareTimes);
    state.counters["diff_ms"] = median(oursTimes) - median(bareTimes);
    state.counters["ours_min_ms"] = *std::min_element(oursTimes.begin(), oursTimes.end());
    state.counters["bare_min_ms"] = *std::min_element(bareTimes.begin(), bareTimes.end());
    state.counters["first_chunk_chars"] = static_cast<double>(chunks.at(0).size());
    engine.reset();
    // The stopped readings' spans end on the trace collector's executor and
    // come back to this main actor: it stays until they have, since the next
    // run installs another one and this one goes.
    main->runUntil([] { return false; }, std::chrono::milliseconds(300));
    main->runUntilIdle();
}

BENCHMARK(BM_TimeToFirstAudio)->Arg(2)->Arg(8)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shutdownCoreServices();
    std::error_code ignored;
    fs::remove_all(scratch(), ignored);
    return 0;
}
