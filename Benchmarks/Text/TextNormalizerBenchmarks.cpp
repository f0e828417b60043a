// Normalize + chunk over realistic Markdown, Org, HTML and plain text of 1 KB,
// 100 KB and 1 MB, each beside the bare parse of the same text in the same
// run (cmark-gfm to HTML, gumbo, our Org parser; a copy of the bytes for plain
// text); then the hostile shapes, the golden documents and the largest fuzz
// inputs, each at about 100 KB.
//   cmake --build --preset release --target TextNormalizerBenchmarks
//   build/release/bin/TextNormalizerBenchmarks
#include "OrgCore/Parser/OrgParser.hpp"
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

const fs::path kSource = VOXLET_BENCH_SOURCE_DIR;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string golden(const char* name) { return readFile(kSource / "Tests/VoxletCore/Text/golden" / name); }

std::string repeatedTo(const std::string& piece, std::size_t bytes) {
    std::string text;
    text.reserve(bytes + piece.size());
    while (text.size() < bytes) text += piece;
    return text;
}

std::string bodyOf(const std::string& html) {
    const std::size_t open = html.find("<body>");
    const std::size_t close = html.rfind("</body>");
    if (open == std::string::npos || close == std::string::npos) return html;
    return html.substr(open + 6, close - open - 6);
}

enum Format { markdown, org, html, plain };

std::string document(Format format, std::size_t bytes) {
    switch (format) {
    case markdown:
        return repeatedTo(golden("readme.md") + "\n" + golden("recipe.md") + "\n" + golden("code-heavy.md") + "\n" +
                              golden("changelog.md") + "\n",
                          bytes);
    case org: {
        const std::string agenda = golden("agenda.org");
        const std::string header = agenda.substr(0, agenda.find("\n* ") + 1);
        const std::string body = agenda.substr(header.size()) + "\n" + golden("notes.org") + "\n";
        return header + repeatedTo(body, bytes);
    }
    case html:
        return "<!DOCTYPE html>\n<html><head><title>x</title><style>.ad{display:none}</style></head><body>\n" +
               repeatedTo(bodyOf(golden("news.html")) + golden("blog.html") + bodyOf(golden("wiki.html")), bytes) +
               "</body></html>\n";
    case plain:
        return repeatedTo(golden("email.txt") + "\n" + golden("transcript-like.txt") + "\n" + golden("legal.txt") + "\n",
                          bytes);
    }
    return {};
}

const std::string& cached(Format format, std::size_t kilobytes) {
    static std::map<std::pair<int, std::size_t>, std::string> documents;
    auto& text = documents[{format, kilobytes}];
    if (text.empty()) text = document(format, kilobytes * 1024);
    return text;
}

void normalizeAndChunk(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        std::string speech = voxlet::TextNormalizer::normalize(text);
        benchmark::DoNotOptimize(voxlet::chunkText(speech, 300));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void bareParse(benchmark::State& state, Format format, const std::string& text) {
    cmark_gfm_core_extensions_ensure_registered();
    for (auto _ : state) {
        switch (format) {
        case markdown: {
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
        case org:
            benchmark::DoNotOptimize(voxlet::org::parseOrgDocument(text));
            break;
        case html: {
            GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, text.data(), text.size());
            benchmark::DoNotOptimize(output);
            gumbo_destroy_output(&kGumboDefaultOptions, output);
            break;
        }
        case plain: {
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
    normalizeAndChunk(state, cached(static_cast<Format>(state.range(0)), static_cast<std::size_t>(state.range(1))));
}
void BM_BareParse(benchmark::State& state) {
    const auto format = static_cast<Format>(state.range(0));
    bareParse(state, format, cached(format, static_cast<std::size_t>(state.range(1))));
}
// Arguments: format (0 Markdown, 1 Org, 2 HTML, 3 plain), size in KB.
BENCHMARK(BM_NormalizeAndChunk)->ArgsProduct({{0, 1, 2, 3}, {1, 100, 1024}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareParse)->ArgsProduct({{0, 1, 2, 3}, {1, 100, 1024}})->Unit(benchmark::kMillisecond);

// Shapes that make this cmark-gfm build, gumbo or a backtracking pattern slow.
std::map<std::string, std::string> hostileShapes() {
    constexpr std::size_t size = 100 * 1024;
    std::string unclosedBold = "<div>";
    return {
        {"image-brackets", "# T\n\n" + repeatedTo("![[]()", size)},
        {"wide-pipe-header", "|" + repeatedTo(" a |", size) + "\n|---|\n"},
        {"unclosed-div", repeatedTo("<div>", size)},
        {"unclosed-b", unclosedBold + repeatedTo("<b>", size)},
        {"blank-lines-bang", "!" + repeatedTo("\n", size) + "!"},
        {"nested-quotes", repeatedTo(">", size) + " x"},
        {"nested-lists", "# T\n\n" + repeatedTo("- ", size) + "x"},
        {"open-brackets", repeatedTo("[", size)},
        {"backtick-runs", repeatedTo("`x``y```z", size)},
        {"comment-openers", repeatedTo("<!--", size)},
        {"nuls", repeatedTo(std::string("a\0b", 3), size)},
        {"sloppy-html", "<table>" + repeatedTo("<tr><td>a<td>b<li>c<p>d", size)},
        {"lt-run", repeatedTo("<", size)},
        {"stars", repeatedTo("*", size)},
        {"org-headlines", repeatedTo("* H :t:\n** S :u:\n", size)},
        {"aligned-almost-table", repeatedTo("**  **\n---  ---\n", size)},
        {"pipe-run", repeatedTo("a | b\n", size)},
    };
}

void BM_Hostile(benchmark::State& state, const std::string& text) { normalizeAndChunk(state, text); }

// The golden documents, each repeated to 100 KB.
void BM_Golden(benchmark::State& state, const std::string& text) { normalizeAndChunk(state, text); }

void registerShapes() {
    for (const auto& [name, text] : hostileShapes()) {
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
