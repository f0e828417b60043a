// Benchmarks of the audio core's small paths, run from the release build:
//
//   BM_Levels4800          the levels of one 4 800-sample tap buffer (100 ms at
//                          48 kHz, one 2048-point frame analysed per buffer)
//   BM_WriteWav10s16k      writeWavFile of 10 s of a tone at 16 kHz

#include "VoxletCore/Audio/AudioSpectrumVisualizer.hpp"
#include "VoxletCore/Audio/WavFileWriter.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

using namespace voxlet;

std::vector<float> tone(double rate, std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = 0.1f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * i / rate));
    }
    return samples;
}

void BM_Levels4800(benchmark::State& state) {
    AudioSpectrumVisualizer visualizer(48000, AudioSpectrumVisualizer::preferredWindowSize(48000), 16, 400.0f,
                                       4000.0f);
    const auto buffer = tone(48000, 4800);
    for (auto _ : state) {
        auto levels = visualizer.feed(buffer);
        benchmark::DoNotOptimize(levels);
    }
    state.SetItemsProcessed(state.iterations() * 4800);
}
BENCHMARK(BM_Levels4800);

void BM_WriteWav10s16k(benchmark::State& state) {
    const char* base = std::getenv("TMPDIR");
    const auto folder = std::filesystem::path(base && *base ? base : "/tmp") /
                        ("voxlet-audio-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto path = (folder / "ten-seconds.wav").string();
    const auto samples = tone(16000, 160000);
    for (auto _ : state) writeWavFile(path, samples, 16000);
    state.SetBytesProcessed(state.iterations() * (44 + 2 * 160000));
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_WriteWav10s16k);

} // namespace

BENCHMARK_MAIN();
