// Normalize + chunk over realistic Markdown, Org, HTML and plain text of 1 KB,
// 100 KB and 1 MB, each beside the bare parse of the same text in the same
// run (cmark-gfm to HTML, gumbo, our Org parser; a copy of the bytes for plain
// text), and the 1 MB Org text showing the radio target syntax; then the
// hostile shapes, the golden documents and the largest fuzz
// inputs, each at about 100 KB. The reader's own preparation (its options
// and chunk length, the path a reading takes) over the whole of the 1 MB
// Markdown text and of a 1 MB manual-shaped Org text (Tools/org-bench-doc),
// each beside its bare parse: rows BM_ReaderPreparation and BM_BareParse of
// markdown/1024 and org-manual/1024 (targets: within 2 times).
//   cmake --build --preset release --target TextNormalizerBenchmarks
//   build/release/bin/TextNormalizerBenchmarks
#include "OrgBenchDocument.hpp"
#include "TextBenchmarkDocuments.hpp"

#include "OrgCore/Parser/OrgParser.hpp"
#include "VoxletCore/Foundation/TTSLanguagePolicy.hpp"
#include "VoxletCore/Text/SpeechChunking.hpp"
#include "VoxletCore/Text/TextNormalizer.hpp"

#include <benchmark/benchmark.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <gumbo.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using voxlet::bench::readFile;
using voxlet::bench::repeatedTo;
using voxlet::bench::TextFormat;

const fs::path& kSource = voxlet::bench::benchSourceDir();

const std::string& cached(TextFormat format, std::size_t kilobytes) {
    static std::map<std::pair<TextFormat, std::size_t>, std::string> documents;
    auto& text = documents[{format, kilobytes}];
    if (text.empty()) text = voxlet::bench::textDocument(format, kilobytes * 1024);
    return text;
}

void normalizeAndChunk(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        std::string speech = voxlet::TextNormalizer::normalize(text);
        benchmark::DoNotOptimize(voxlet::chunkText(speech, 300));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void bareParse(benchmark::State& state, TextFormat format, const std::string& text) {
    cmark_gfm_core_extensions_ensure_registered();
    for (auto _ : state) {
        switch (format) {
        case TextFormat::markdown: {
            cmark_parser* parser = cmark_parser_new(CMARK_OPT_SOURCEPOS | CMARK_OPT_SMART);
            for (const char* name : {"table", "strikethrough", "tasklist"}) {
                cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
            }
            cmark_parser_feed(parser, text.data(), text.size());
            cmark_node* root = cmark_parser_finish(parser);
            char* rendered = cmark_render_html(root, CMARK_OPT_DEFAULT, cmark_parser_get_syntax_extensions(parser));
            benchmark::DoNotOptimize(rendered);
            free(rendered);  // NOLINT: cmark allocates with malloc
            cmark_node_free(root);
            cmark_parser_free(parser);
            break;
        }
        case TextFormat::org:
            benchmark::DoNotOptimize(voxlet::org::parseOrgDocument(text));
            break;
        case TextFormat::html: {
            GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, text.data(), text.size());
            benchmark::DoNotOptimize(output);
            gumbo_destroy_output(&kGumboDefaultOptions, output);
            break;
        }
        case TextFormat::plain: {
            std::string copy = text;
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
            break;
        }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_NormalizeAndChunk(benchmark::State& state) {
    normalizeAndChunk(state, cached(static_cast<TextFormat>(state.range(0)), static_cast<std::size_t>(state.range(1))));
}
void BM_BareParse(benchmark::State& state) {
    const auto format = static_cast<TextFormat>(state.range(0));
    bareParse(state, format, cached(format, static_cast<std::size_t>(state.range(1))));
}
// Arguments: format (0 Markdown, 1 Org, 2 HTML, 3 plain), size in KB.
BENCHMARK(BM_NormalizeAndChunk)->ArgsProduct({{0, 1, 2, 3}, {1, 100, 1024}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareParse)->ArgsProduct({{0, 1, 2, 3}, {1, 100, 1024}})->Unit(benchmark::kMillisecond);

// What a reading does with its text before the first chunk is spoken: the
// normalisation with the options a reading takes by default, then chunks of
// the length English readings use.
void readerPreparation(benchmark::State& state, const std::string& text) {
    const voxlet::TextNormalizer::NormalizeOptions options{};
    const int maxLength = voxlet::TTSLanguagePolicy::maxChunkLength("en");
    for (auto _ : state) {
        voxlet::TextNormalizer::NormalizePath path = voxlet::TextNormalizer::NormalizePath::fallback;
        std::string speech = voxlet::TextNormalizer::normalize(text, options, &path);
        benchmark::DoNotOptimize(voxlet::chunkText(speech, maxLength));
        state.SetLabel(std::string(voxlet::TextNormalizer::normalizePathName(path)));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_Hostile(benchmark::State& state, const std::string& text) { normalizeAndChunk(state, text); }

// The golden documents, each repeated to 100 KB.
void BM_Golden(benchmark::State& state, const std::string& text) { normalizeAndChunk(state, text); }

void registerShapes() {
    // The 1 MB Org document with the radio target syntax shown in an example
    // block, as a manual that documents it has: "<<<" but no target.
    const std::string& org = cached(TextFormat::org, 1024);
    const std::size_t body = org.find("\n* ") + 1;
    const std::string showingRadioSyntax =
        org.substr(0, body) + "#+begin_example\n<<<My Target>>>\n#+end_example\n" + org.substr(body);
    benchmark::RegisterBenchmark("BM_NormalizeAndChunk/org-showing-radio-syntax/1024", normalizeAndChunk,
                                 showingRadioSyntax)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_BareParse/org-showing-radio-syntax/1024", bareParse, TextFormat::org,
                                 showingRadioSyntax)
        ->Unit(benchmark::kMillisecond);
    static const std::string manual = voxlet::org::bench::makeOrgManualDocument(1024 * 1024);
    benchmark::RegisterBenchmark("BM_ReaderPreparation/markdown/1024", readerPreparation,
                                 cached(TextFormat::markdown, 1024))
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ReaderPreparation/org-manual/1024", readerPreparation, manual)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_BareParse/org-manual/1024", bareParse, TextFormat::org, manual)
        ->Unit(benchmark::kMillisecond);
    for (const auto& [name, text] : voxlet::bench::hostileTexts(100 * 1024)) {
        benchmark::RegisterBenchmark(("BM_Hostile/" + name).c_str(), BM_Hostile, text)->Unit(benchmark::kMillisecond);
    }
    for (const auto& entry : fs::directory_iterator(kSource / "Tests/VoxletCore/Text/golden")) {
        if (!entry.is_regular_file() || entry.path().filename() == "README") continue;
        benchmark::RegisterBenchmark(("BM_Golden/" + entry.path().filename().string()).c_str(), BM_Golden,
                                     repeatedTo(readFile(entry.path()) + "\n\n", 100 * 1024))
            ->Unit(benchmark::kMillisecond);
    }
    // The largest inputs of the fuzz corpus, each repeated to 100 KB.
    std::vector<fs::path> corpus;
    for (const auto& entry : fs::directory_iterator(kSource / "Tests/VoxletCore/Text/Fuzz/corpus")) {
        if (entry.is_regular_file()) corpus.push_back(entry.path());
    }
    std::sort(corpus.begin(), corpus.end(), [](const fs::path& a, const fs::path& b) {
        return fs::file_size(a) > fs::file_size(b);
    });
    if (corpus.size() > 100) corpus.resize(100);
    for (const fs::path& path : corpus) {
        const std::string text = readFile(path);
        benchmark::RegisterBenchmark(("BM_FuzzInput/" + path.filename().string()).c_str(), BM_Hostile,
                                     text.size() >= 100 * 1024 ? text : repeatedTo(text, 100 * 1024))
            ->Unit(benchmark::kMillisecond);
    }
}

} // namespace

int main(int argc, char** argv) {
    registerShapes();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
