// 1 000 back-to-back assignments of a setting, until the settings file holds
// the last one (target: under 50 ms).
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

fs::path scratchFolder() {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp overwrites the six X's in place, so this string itself becomes the folder's path; an
    // unset or empty TMPDIR means /tmp.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/voxlet-settings-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
}

void playSpeedAssignmentsWithPersistence(benchmark::State& state) {
    const fs::path folder = scratchFolder();
    {
        // The inner block lets go of config and store before the folder under them is removed.
        auto store = voxlet::SettingsStore::open(folder / "settings.json");
        auto config =
            voxlet::Config::make(store, std::nullopt, /*isMockMode=*/true, voxlet::Constants::App::isRunningTests());
        const auto assignments = state.range(0);
        for (auto _ : state) {
            for (std::int64_t i = 0; i < assignments; ++i) {
                // Neighbouring values always differ, so no assignment repeats the one before: i =
                // 149 gives 1.99, i = 150 is back at 0.5, and a run of 1000 ends on 1.49.
                config->playSpeed = 0.5 + static_cast<double>(i % 150) / 100.0;
            }
            // Inside the timed loop, so the wait for the file counts towards each iteration.
            if (!store->synchronize()) state.SkipWithError("the settings file could not be written");
        }
        state.SetItemsProcessed(state.iterations() * assignments);
    }
    fs::remove_all(folder);
}

} // namespace

BENCHMARK(playSpeedAssignmentsWithPersistence)->Arg(1000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
