// A slider drag through the setting writer: 60 play-speed values in a row
// into a Config on a real settings file. Reported per burst: the main
// thread's time per assignment (mean and worst; target at most 16 ms) and
// the time from the last assignment until the file holds the last value
// (target within 1 s), beside a bare write-and-fsync of the same file; and
// the writer's text comparison on hostile text.
// Run from the release build:  build/release/bin/SettingBurstBenchmarks
#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"
#include "Voxlet/Logic/Dependencies/PersistedSetting.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Concurrency/MainActor.hpp"

#include <nlohmann/json.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int burstLength = 60;

fs::path scratchFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/voxlet-burst-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
}

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool fileHolds(const fs::path& file, double speed) {
    const auto parsed = nlohmann::json::parse(readText(file), nullptr, /*allow_exceptions=*/false);
    return parsed.is_object() && parsed.contains("playSpeed") && parsed["playSpeed"].is_number() &&
           parsed["playSpeed"].get<double>() == speed;
}

double microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void sliderBurst(benchmark::State& state) {
    const fs::path folder = scratchFolder();
    const fs::path file = folder / "settings.json";
    {
        auto main = voxlet::concurrency::MainActor::installManual();
        auto store = voxlet::SettingsStore::open(file);
        auto config =
            voxlet::Config::make(store, std::nullopt, /*isMockMode=*/true, voxlet::Constants::App::isRunningTests());
        voxlet::app::DependencyValues values(voxlet::app::DependencyContext::test);
        values.set<voxlet::app::SettingsClient>(voxlet::app::SettingsClient::live(config));
        voxlet::app::DependencyValues::Scope scope(values);
        store->synchronize();

        double totalAssignment = 0;
        double worstAssignment = 0;
        double totalToDisk = 0;
        double worstToDisk = 0;
        std::int64_t bursts = 0;
        for (auto _ : state) {
            // Each burst drags the other way, so every value is new.
            const bool up = bursts % 2 == 0;
            double last = 0;
            Clock::time_point lastAssigned;
            for (int step = 0; step < burstLength; ++step) {
                const double value = up ? 0.5 + 0.025 * step : 1.975 - 0.025 * step;
                const auto before = Clock::now();
                last = voxlet::app::publishSetting(value, &voxlet::SettingsSnapshot::playSpeed);
                lastAssigned = Clock::now();
                const double spent = microseconds(lastAssigned - before);
                totalAssignment += spent;
                worstAssignment = std::max(worstAssignment, spent);
            }
            // The background writer alone: no synchronize here.
            while (!fileHolds(file, last)) std::this_thread::sleep_for(std::chrono::microseconds(100));
            const double toDisk = microseconds(Clock::now() - lastAssigned);
            totalToDisk += toDisk;
            worstToDisk = std::max(worstToDisk, toDisk);
            // The reported time of a burst is how long its last value took to reach the disk.
            state.SetIterationTime(toDisk / 1e6);
            ++bursts;
        }
        state.counters["assign_mean_us"] = totalAssignment / static_cast<double>(bursts * burstLength);
        state.counters["assign_worst_us"] = worstAssignment;
        state.counters["to_disk_mean_ms"] = totalToDisk / static_cast<double>(bursts) / 1000.0;
        state.counters["to_disk_worst_ms"] = worstToDisk / 1000.0;
    }
    fs::remove_all(folder);
}

// The same file's text written in place and flushed, nothing else.
void bareWriteAndFsync(benchmark::State& state) {
    const fs::path folder = scratchFolder();
    const fs::path file = folder / "settings.json";
    std::string text;
    {
        auto store = voxlet::SettingsStore::open(file);
        auto config =
            voxlet::Config::make(store, std::nullopt, /*isMockMode=*/true, voxlet::Constants::App::isRunningTests());
        store->synchronize();
        text = readText(file);
    }
    for (auto _ : state) {
        const int descriptor = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (descriptor < 0 || ::write(descriptor, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
            ::fsync(descriptor) != 0) {
            state.SkipWithError("the file could not be written");
        }
        if (descriptor >= 0) ::close(descriptor);
    }
    state.counters["bytes"] = static_cast<double>(text.size());
    fs::remove_all(folder);
}

// The writer's text comparison on hostile text: a value of N pairs of
// combining marks out of canonical order against its reordered twin. Linear
// in N (a canonical reordering of the whole run would be quadratic).
void hostileTextComparison(benchmark::State& state) {
    std::string hostile = "a";
    std::string reordered = "a";
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        hostile += "\u0301\u0316";
        reordered += "\u0316\u0301";
    }
    for (auto _ : state) benchmark::DoNotOptimize(voxlet::app::isSameSettingValue(hostile, reordered));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(hostile.size() + reordered.size()));
}

} // namespace

BENCHMARK(hostileTextComparison)->RangeMultiplier(4)->Range(10000, 160000)->Unit(benchmark::kMillisecond);
BENCHMARK(sliderBurst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(bareWriteAndFsync)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
