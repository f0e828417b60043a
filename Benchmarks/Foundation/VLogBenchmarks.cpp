// The logger's costs on the caller's side:
//   - a disabled debug line must cost under 50 ns (one read of the switch);
//   - 100 000 enabled lines must be written in under 1 s, and the caller
//     must not wait for the disk while submitting them.
//   build/release/bin/LoggingBenchmarks
#include "VoxletCore/Foundation/VLog.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using voxlet::VLog;
using voxlet::VLogCategory;
using voxlet::VLogLevel;
using voxlet::vlog;

fs::path scratchFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/voxlet-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

void DisabledDebugLine(benchmark::State& state) {
    const fs::path folder = scratchFolder();
    {
        VLog logger(folder, [] { return false; });
        for (auto _ : state) logger.log("AudioEngine: buffer appended", VLogLevel::debug, VLogCategory::app);
    }
    fs::remove_all(folder);
}
BENCHMARK(DisabledDebugLine);

void DisabledFormattedDebugLine(benchmark::State& state) {
    const fs::path folder = scratchFolder();
    {
        VLog logger(folder, [] { return false; });
        int frames = 0;
        for (auto _ : state) logger.log(VLogLevel::debug, VLogCategory::app, "AudioEngine: {} frames, level {:.2f}", ++frames, 0.5);
        benchmark::DoNotOptimize(frames);
    }
    fs::remove_all(folder);
}
BENCHMARK(DisabledFormattedDebugLine);

// With the reader every logger uses by default: the standard settings store
// (pointed at a scratch folder, so no user's settings are read).
void DisabledDebugLineWithTheSettingsStore(benchmark::State& state) {
    const fs::path folder = scratchFolder();
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    {
        VLog logger(folder);
        for (auto _ : state) logger.log("AudioEngine: buffer appended", VLogLevel::debug, VLogCategory::app);
    }
    fs::remove_all(folder);
}
BENCHMARK(DisabledDebugLineWithTheSettingsStore);

// Through the process-wide instance, as most call sites write it.
void DisabledDebugLineThroughShared(benchmark::State& state) {
    VLog::shared()->setDefaults([] { return false; });
    for (auto _ : state) vlog(VLogLevel::debug, "AudioEngine: buffer appended");
}
BENCHMARK(DisabledDebugLineThroughShared);

// 100 000 lines: "submit" is the time the caller spent, "written" the time
// until every line was on its way to disk (flush).
void HundredThousandLines(benchmark::State& state) {
    const std::string message(80, 'x');
    double submitSeconds = 0;
    double writtenSeconds = 0;
    for (auto _ : state) {
        const fs::path folder = scratchFolder();
        {
            VLog logger(folder, [] { return true; });
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < 100000; ++i) logger.log(message, VLogLevel::info, VLogCategory::app);
            const auto submitted = std::chrono::steady_clock::now();
            logger.flush();
            const auto written = std::chrono::steady_clock::now();
            submitSeconds += std::chrono::duration<double>(submitted - start).count();
            writtenSeconds += std::chrono::duration<double>(written - start).count();
        }
        fs::remove_all(folder);
    }
    state.counters["submit_s"] = benchmark::Counter(submitSeconds, benchmark::Counter::kAvgIterations);
    state.counters["written_s"] = benchmark::Counter(writtenSeconds, benchmark::Counter::kAvgIterations);
}
BENCHMARK(HundredThousandLines)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

BENCHMARK_MAIN();
