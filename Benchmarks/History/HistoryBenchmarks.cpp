// The history database at the size a long-time user reaches: 100 000 records
// of dictation length. Each repetition of save and search is one operation,
// so the median of the repetitions is the operation's p50.
//
//   build/release/bin/HistoryBenchmarks [--benchmark_filter=...]
//
// The database lives in $TMPDIR (or /tmp): a save's time is mostly the
// file system's fsync, so run it on the kind of disk users have.

#include "VoxletCore/Foundation/DatabaseManager.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Platform/DatabaseQueue.hpp"

#include "Concurrency/TaskHandle.hpp"
#include "Concurrency/BlockingWait.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <unistd.h>

namespace {

using namespace voxlet;
namespace fs = std::filesystem;

constexpr int recordCount = 100000;

// Runs an operation of an actor to its end from this thread.
template <class T>
T await(concurrency::Task<T> task) {
    return concurrency::blockingWait(std::move(task));
}

const std::vector<std::string>& vocabulary() {
    static const std::vector<std::string> words = [] {
        std::vector<std::string> list = {
            "the", "a", "meeting", "tomorrow", "please", "send", "report", "project", "call", "email", "budget",
            "team", "review", "draft", "notes", "client", "schedule", "update", "deadline", "invoice", "design",
            "feature", "release", "bug", "fix", "test", "server", "weekend", "dinner", "groceries", "remember",
            "doctor", "appointment", "kids", "school", "flight", "hotel", "booking", "presentation", "slides"};
        std::mt19937 random(7);
        // A long tail of rarer words, as real speech has.
        for (int i = 0; i < 5000; ++i) {
            std::string word;
            int length = 4 + static_cast<int>(random() % 7);
            for (int j = 0; j < length; ++j) word += static_cast<char>('a' + random() % 26);
            list.push_back(word);
        }
        return list;
    }();
    return words;
}

// 20 to 80 words, mostly common ones.
std::string dictation(std::mt19937& random) {
    const auto& words = vocabulary();
    std::string text;
    int count = 20 + static_cast<int>(random() % 61);
    for (int i = 0; i < count; ++i) {
        bool common = random() % 4 != 0;
        const auto& word = words[common ? random() % 40 : 40 + random() % (words.size() - 40)];
        if (!text.empty()) text += ' ';
        text += word;
    }
    return text;
}

TranscriptionRecord makeRecord(std::mt19937& random, int index) {
    TranscriptionMetadata metadata;
    metadata.engine = "parakeet";
    metadata.modelIdentifier = "Parakeet TDT 0.6B v3";
    metadata.audioDuration = 5.0 + index % 30;
    metadata.processingDuration = 0.4;
    metadata.languageCode = "en";
    metadata.traceID = UUID::random().uuidString();
    std::string raw = dictation(random);
    std::string processed = raw + ".";
    processed[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(processed[0])));
    return TranscriptionRecord(UUID::random(), raw, processed,
                               std::chrono::system_clock::time_point(std::chrono::seconds(1700000000 + index * 60)),
                               metadata);
}

fs::path benchmarkFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return fs::path(tmp && *tmp ? tmp : "/tmp") / ("voxlet-history-bench-" + std::to_string(getpid()));
}

// One database of 100 000 records per run, filled in one transaction.
const std::string& filledDatabase() {
    static const std::string path = [] {
        fs::path folder = benchmarkFolder();
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::string file = (folder / "history.db").string();
        { DatabaseManager create(file); }
        DatabaseQueue queue(file);
        std::mt19937 random(42);
        queue.write([&](SQLiteConnection& db) {
            auto insert = db.prepare("INSERT INTO transcriptions VALUES (?1, ?2, ?3, ?4, ?5)");
            for (int i = 0; i < recordCount; ++i) {
                insert.reset();
                makeRecord(random, i).bindRow(insert, 1);
                insert.run();
            }
        });
        return file;
    }();
    return path;
}

DatabaseManager& manager() {
    static DatabaseManager instance(filledDatabase());
    return instance;
}

void BM_Save(benchmark::State& state) {
    std::mt19937 random(static_cast<unsigned>(state.thread_index() + 1000));
    for (auto _ : state) {
        state.PauseTiming();
        auto record = makeRecord(random, recordCount + static_cast<int>(random() % 1000));
        state.ResumeTiming();
        await(manager().save(std::move(record)));
    }
}
BENCHMARK(BM_Save)->Iterations(1)->Repetitions(200)->MeasureProcessCPUTime()->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

void BM_SearchCommonAndRareWords(benchmark::State& state) {
    manager();
    std::mt19937 random(3);
    const auto& words = vocabulary();
    for (auto _ : state) {
        std::string query = words[40 + random() % (words.size() - 40)] + " " + words[40 + random() % (words.size() - 40)];
        auto found = await(manager().search(query));
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_SearchCommonAndRareWords)
    ->Iterations(1)
    ->Repetitions(200)
    ->MeasureProcessCPUTime()->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void BM_SearchFrequentWord(benchmark::State& state) {
    manager();
    for (auto _ : state) {
        auto found = await(manager().search("invoice"));
        benchmark::DoNotOptimize(found);
        state.counters["found"] = static_cast<double>(found.size());
    }
}
BENCHMARK(BM_SearchFrequentWord)->Iterations(1)->Repetitions(20)->MeasureProcessCPUTime()->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

void BM_FetchAll(benchmark::State& state) {
    manager();
    for (auto _ : state) {
        auto all = await(manager().fetchAll());
        benchmark::DoNotOptimize(all);
        state.counters["records"] = static_cast<double>(all.size());
    }
}
BENCHMARK(BM_FetchAll)->Iterations(1)->Repetitions(10)->MeasureProcessCPUTime()->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Warnings only: the benchmark measures the history, not the logger.
    VLog::shared()->setDefaults([] { return false; });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(benchmarkFolder());
}
