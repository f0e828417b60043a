// Speech chunking over prose of 1 KB, 100 KB and 1 MB, and over shapes that
// would make a backtracking matcher or a per-piece rescan go quadratic.
//   cmake --build --preset release --target TextBenchmarks
//   build/release/bin/TextBenchmarks

#include <benchmark/benchmark.h>

#include <string>

#include "VoxletCore/Text/SpeechChunking.hpp"

namespace {

// Prose with paragraphs, abbreviations, clauses, long comma-laden sentences
// and a little non-ASCII, repeated to `bytes`.
std::string prose(std::size_t bytes) {
    static const std::string paragraph =
        "Dr. Smith arrived at the station a little after nine. He sat down, opened his paper and read the "
        "news; nothing much had happened overnight, except for the storm. The café on the corner was "
        "already busy, with people queuing for coffee, tea, pastries, sandwiches and, for the brave, the "
        "famous breakfast special that nobody had ever managed to finish in one sitting. Was it worth it? "
        "Perhaps… It costs 5 vs. 6 etc. today, i.e. a bargain.\n\n";
    std::string text;
    text.reserve(bytes + paragraph.size());
    while (text.size() < bytes) text += paragraph;
    text.resize(bytes);
    return text;
}

std::string repeated(const std::string& piece, std::size_t bytes) {
    std::string text;
    text.reserve(bytes + piece.size());
    while (text.size() < bytes) text += piece;
    return text;
}

void chunk(benchmark::State& state, const std::string& text, int maxLen) {
    for (auto _ : state) benchmark::DoNotOptimize(voxlet::chunkText(text, maxLen));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_Prose(benchmark::State& state) {
    static const std::string text1K = prose(1024);
    static const std::string text100K = prose(100 * 1024);
    static const std::string text1M = prose(1024 * 1024);
    const std::string& text = state.range(0) == 1 ? text1K : state.range(0) == 100 ? text100K : text1M;
    chunk(state, text, static_cast<int>(state.range(1)));
}
BENCHMARK(BM_Prose)->ArgsProduct({{1, 100, 1024}, {300, 120}})->Unit(benchmark::kMillisecond);

void BM_OneLongWord(benchmark::State& state) {
    static const std::string text(100 * 1024, 'w');
    chunk(state, text, 300);
}
BENCHMARK(BM_OneLongWord)->Unit(benchmark::kMillisecond);

void BM_Punctuation(benchmark::State& state) {
    static const std::string marks = repeated(".,;!?", 100 * 1024);
    static const std::string stops = repeated(". ", 100 * 1024);
    chunk(state, state.range(0) == 0 ? marks : stops, 300);
}
BENCHMARK(BM_Punctuation)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ShortLines(benchmark::State& state) {
    static const std::string lines = repeated("a line\n", 7 * 100000);
    static const std::string paragraphs = repeated("a line\n\n", 8 * 100000);
    chunk(state, state.range(0) == 0 ? lines : paragraphs, 300);
}
BENCHMARK(BM_ShortLines)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Abbreviations(benchmark::State& state) {
    static const std::string text = repeated("Dr. ", 100 * 1024);
    chunk(state, text, 300);
}
BENCHMARK(BM_Abbreviations)->Unit(benchmark::kMillisecond);

void BM_BlankRuns(benchmark::State& state) {
    static const std::string text = "a\n" + std::string(100 * 1024, ' ') + "b" + repeated("\n \t", 100 * 1024) + "c";
    chunk(state, text, 300);
}
BENCHMARK(BM_BlankRuns)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
