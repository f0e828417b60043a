// Loading a voice style, run from the release build:
//
//   BM_VoiceStyleParse   a voice-style file of the built-in voices' shape
//                        (style_ttl 1x50x256, style_dp 1x8x16, ~290 KB) decoded
//                        into its two tensors
//   BM_VoiceStyleLoad    the same file read from disk and decoded, as a voice
//                        change does
//
//   cmake --build --preset release --target VoiceStyleBenchmarks
//   build/release/bin/VoiceStyleBenchmarks

#include "VoxletCore/Models/VoiceStyle.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The text of one tensor, written the way the exporter writes it: values
// with a dozen significant digits, nested three deep.
void appendComponent(std::string& out, int rows, int columns, std::mt19937& random) {
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    out += "{\"data\": [[";
    char number[32];
    for (int r = 0; r < rows; ++r) {
        out += r == 0 ? "[" : ", [";
        for (int c = 0; c < columns; ++c) {
            std::snprintf(number, sizeof number, c == 0 ? "%.12g" : ", %.12g", value(random));
            out += number;
        }
        out += "]";
    }
    out += "]], \"dims\": [1, " + std::to_string(rows) + ", " + std::to_string(columns) + "], \"type\": \"float32\"}";
}

const std::string& styleText() {
    static const std::string text = [] {
        std::mt19937 random(7);
        std::string out = "{\"style_ttl\": ";
        appendComponent(out, 50, 256, random);
        out += ", \"style_dp\": ";
        appendComponent(out, 8, 16, random);
        return out + "}";
    }();
    return text;
}

fs::path styleFile() {
    static const fs::path path = [] {
        const char* base = std::getenv("TMPDIR");
        const fs::path file = fs::path(base && *base ? base : "/tmp") /
                              ("voxlet-voice-bench-" + std::to_string(::getpid()) + ".json");
        std::ofstream(file, std::ios::binary) << styleText();
        return file;
    }();
    return path;
}

void BM_VoiceStyleParse(benchmark::State& state) {
    const std::string& text = styleText();
    for (auto _ : state) benchmark::DoNotOptimize(voxlet::VoiceStyle::parse(text, "bench"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_VoiceStyleParse)->Unit(benchmark::kMillisecond);

void BM_VoiceStyleLoad(benchmark::State& state) {
    const fs::path file = styleFile();
    for (auto _ : state) benchmark::DoNotOptimize(voxlet::VoiceStyle::load("bench", file));
    state.counters["bytes"] = static_cast<double>(styleText().size());
}
BENCHMARK(BM_VoiceStyleLoad)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code error;
    fs::remove(styleFile(), error);
    return 0;
}
