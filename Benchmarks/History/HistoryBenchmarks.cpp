// The history database at the size a long-time user reaches: 100 000 records
// of dictation length. Each repetition of save and search is one operation,
// so the median of the repetitions is the operation's p50.
//
//   build/release/bin/HistoryBenchmarks [--benchmark_filter=...]
//
// Loading all records and the search for a frequent word ("invoice", about
// 59 000 hits) run beside their anchors, bare SQLite reads of the same rows
// copied and sorted (targets: within 1.5 times); the first page of that
// search within 20 ms. The search is also set beside its FTS5 statement
// with each row copied into a record owning its columns (target: within 1.5
// times), the statement alone, stepped through without a copy, and the
// statement with each row's metadata read. The summary at the end prints
// them side by side.
//
// The database lives in $TMPDIR (or /tmp): a save's time is mostly the
// file system's fsync, so run it on the kind of disk users have.

#include "VoxletCore/Foundation/DatabaseManager.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Foundation/TranscriptionMetadata.hpp"
#include "VoxletCore/Platform/DatabaseQueue.hpp"

#include "Concurrency/TaskHandle.hpp"
#include "Concurrency/BlockingWait.hpp"

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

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
    // The database is filled before the first repetition's timing starts:
    // the figure is of saves alone.
    manager();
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

// Milliseconds of each repetition, by row, for the side-by-side summary.
std::map<std::string, std::vector<double>> timings;

double elapsedMs(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_SearchFrequentWord(benchmark::State& state) {
    manager();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto found = await(manager().search("invoice"));
        timings["search"].push_back(elapsedMs(start));
        benchmark::DoNotOptimize(found);
        state.counters["found"] = static_cast<double>(found.size());
    }
}
BENCHMARK(BM_SearchFrequentWord)->Iterations(1)->Repetitions(20)->MeasureProcessCPUTime()->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// The first page of the same search, newest first.
void BM_SearchFrequentWordFirstPage(benchmark::State& state) {
    manager();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto page = await(manager().searchPage("invoice", 0, 50));
        timings["search first page"].push_back(elapsedMs(start));
        benchmark::DoNotOptimize(page);
        state.counters["records"] = static_cast<double>(page.size());
    }
}
BENCHMARK(BM_SearchFrequentWordFirstPage)->Iterations(1)->Repetitions(20)->MeasureProcessCPUTime()->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

void BM_FetchAll(benchmark::State& state) {
    manager();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto all = await(manager().fetchAll());
        timings["load all"].push_back(elapsedMs(start));
        benchmark::DoNotOptimize(all);
        state.counters["records"] = static_cast<double>(all.size());
    }
}
BENCHMARK(BM_FetchAll)->Iterations(1)->Repetitions(10)->MeasureProcessCPUTime()->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// The anchors: the same rows read with bare SQLite on a connection of the
// same file, each column copied into a string and the rows sorted newest
// first, with nothing decoded.
struct BareRow {
    std::string id, rawText, processedText, createdAt, metadata;
};

std::string columnText(sqlite3_stmt* statement, int column) {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
    return bytes ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))) : std::string();
}

std::vector<BareRow> bareRead(sqlite3* db, const char* sql, const char* match) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    if (match) sqlite3_bind_text(statement, 1, match, -1, SQLITE_STATIC);
    std::vector<BareRow> rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        rows.push_back({columnText(statement, 0), columnText(statement, 1), columnText(statement, 2),
                        columnText(statement, 3), columnText(statement, 4)});
    }
    sqlite3_finalize(statement);
    std::stable_sort(rows.begin(), rows.end(),
                     [](const BareRow& a, const BareRow& b) { return b.createdAt < a.createdAt; });
    return rows;
}

sqlite3* bareConnection() {
    static sqlite3* db = [] {
        manager();
        sqlite3* opened = nullptr;
        sqlite3_open_v2(filledDatabase().c_str(), &opened, SQLITE_OPEN_READONLY, nullptr);
        return opened;
    }();
    return db;
}

void BM_FetchAll_bare(benchmark::State& state) {
    sqlite3* db = bareConnection();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto rows = bareRead(db, "SELECT id, rawText, processedText, createdAt, metadata FROM transcriptions", nullptr);
        timings["load all, bare"].push_back(elapsedMs(start));
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_FetchAll_bare)->Name("BM_FetchAll/bare-sqlite-read-copy-sort")->Iterations(1)->Repetitions(10)->MeasureProcessCPUTime()->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

constexpr const char* frequentWordStatement =
    "SELECT t.id, t.rawText, t.processedText, t.createdAt, t.metadata FROM transcriptions t "
    "JOIN transcriptions_fts ON transcriptions_fts.rowid = t.rowid "
    "WHERE transcriptions_fts MATCH ?";

void BM_SearchFrequentWord_bare(benchmark::State& state) {
    sqlite3* db = bareConnection();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto rows = bareRead(db, frequentWordStatement, "\"invoice\"");
        timings["search, bare"].push_back(elapsedMs(start));
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_SearchFrequentWord_bare)->Name("BM_SearchFrequentWord/bare-fts5")->Iterations(1)->Repetitions(20)->MeasureProcessCPUTime()->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// Steps through the rows of the FTS5 statement for the frequent word, each
// row handed to `row`, nothing copied; the milliseconds go to `timing`.
template <class Row>
void stepFrequentWordRows(benchmark::State& state, const char* timing, Row row) {
    sqlite3* db = bareConnection();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, frequentWordStatement, -1, &statement, nullptr);
        sqlite3_bind_text(statement, 1, "\"invoice\"", -1, SQLITE_STATIC);
        std::size_t seen = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) seen += row(statement);
        sqlite3_finalize(statement);
        timings[timing].push_back(elapsedMs(start));
        benchmark::DoNotOptimize(seen);
    }
}

// The FTS5 statement alone: its rows stepped through and each column's bytes
// looked at.
void BM_SearchFrequentWord_statement(benchmark::State& state) {
    stepFrequentWordRows(state, "search, statement", [](sqlite3_stmt* statement) {
        std::size_t bytes = 0;
        for (int column = 0; column < 5; ++column) {
            benchmark::DoNotOptimize(sqlite3_column_blob(statement, column));
            bytes += static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
        }
        return bytes;
    });
}
BENCHMARK(BM_SearchFrequentWord_statement)->Name("BM_SearchFrequentWord/bare-fts5-statement")->Iterations(1)->Repetitions(20)->MeasureProcessCPUTime()->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// The FTS5 statement with each row's metadata read (as the search reads it)
// and nothing else: what the metadata alone adds to the statement.
void BM_SearchFrequentWord_statementAndMetadata(benchmark::State& state) {
    stepFrequentWordRows(state, "search, statement + metadata", [](sqlite3_stmt* statement) {
        for (int column = 0; column < 4; ++column) benchmark::DoNotOptimize(sqlite3_column_blob(statement, column));
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 4));
        const auto metadata = TranscriptionMetadata::fromJSONText(
            std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, 4))));
        return std::size_t{metadata.traceID.has_value()};
    });
}
BENCHMARK(BM_SearchFrequentWord_statementAndMetadata)->Name("BM_SearchFrequentWord/bare-fts5-statement-metadata")->Iterations(1)->Repetitions(20)->MeasureProcessCPUTime()->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// The anchor of the search's target: the same FTS5 statement with each row
// copied as the search must copy it, into a record that owns its five
// columns (nothing decoded, nothing sorted).
void BM_SearchFrequentWord_statementAndCopies(benchmark::State& state) {
    std::vector<BareRow> rows;
    stepFrequentWordRows(state, "search, statement + copies", [&rows](sqlite3_stmt* statement) {
        rows.push_back({columnText(statement, 0), columnText(statement, 1), columnText(statement, 2),
                        columnText(statement, 3), columnText(statement, 4)});
        return std::size_t{1};
    });
    benchmark::DoNotOptimize(rows);
}
BENCHMARK(BM_SearchFrequentWord_statementAndCopies)->Name("BM_SearchFrequentWord/bare-fts5-statement-copies")->Iterations(1)->Repetitions(20)->MeasureProcessCPUTime()->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// Median, lowest and highest of a row's repetitions.
struct Spread {
    double median = 0, low = 0, high = 0;
};
Spread spreadOf(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

void printSummary() {
    auto row = [](const char* name, const char* anchorName, double target) {
        const auto measured = spreadOf(timings[name]);
        if (timings[name].empty()) return;
        if (!anchorName || timings[anchorName].empty()) {
            std::printf("  %-20s %8.1f ms (%.1f-%.1f)%31s target %.0f ms\n", name, measured.median, measured.low,
                        measured.high, "", target);
            return;
        }
        const auto anchor = spreadOf(timings[anchorName]);
        std::printf("  %-20s %8.1f ms (%.1f-%.1f)  %-18s %6.1f ms (%.1f-%.1f)  %.2fx", name, measured.median,
                    measured.low, measured.high, anchorName, anchor.median, anchor.low, anchor.high,
                    measured.median / anchor.median);
        if (target > 0) std::printf(" (target %.1fx)", target);
        std::printf("\n");
    };
    std::printf("\nHistory of %d records, median (lowest-highest) of the repetitions, beside its anchor:\n",
                recordCount);
    row("load all", "load all, bare", 1.5);
    row("search", "search, bare", 1.5);
    row("search", "search, statement + copies", 1.5);
    row("search", "search, statement", 0);
    // No target: how much of the search's time over its statement the
    // metadata takes.
    row("search, statement + metadata", "search, statement", 0);
    row("search first page", nullptr, 20);
}

} // namespace

int main(int argc, char** argv) {
    // Warnings only: the benchmark measures the history, not the logger.
    VLog::shared()->setDefaults([] { return false; });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    fs::remove_all(benchmarkFolder());
}
