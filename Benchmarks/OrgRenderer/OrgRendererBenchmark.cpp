// The Org renderer's throughput on the parser benchmark's realistic 1 MB
// document, side by side with parsing the same text in the same run, and the
// time of hostile trees. Run it in the release preset:
//   build/release/bin/OrgRendererBenchmark
#include "OrgBenchDocument.hpp"
#include "OrgCore/OrgCore.hpp"
#include "OrgCore/Parser/OrgParser.hpp"
#include "OrgCore/Renderer/OrgRenderer.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using namespace voxlet::org;

// The clock is steady, so a change of the system time cannot bend a result. An exception from
// `work` leaves without a time, which is why renderOrRefuse catches refusals inside the timed
// call.
double secondsOf(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `work` until `budget` seconds have gone by (at least three times, after
// one warm-up): seconds per run.
double timePerRun(const std::function<void()>& work, double budget) {
    work();
    int runs = 0;
    double total = 0;
    // Both conditions count: with a budget of 3 s, work of 10 ms is repeated about 300 times,
    // while work of 2 s still gets its three runs and takes 6 s.
    while (runs < 3 || total < budget) {
        total += secondsOf(work);
        ++runs;
    }
    return total / runs;
}

// Keeps the fastest run and needs no warm-up, since a slow first run drops out of the minimum by
// itself. The start value of 1e9 s only has to exceed a real run.
double bestMilliseconds(const std::function<void()>& work, int runs = 3) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) best = std::min(best, secondsOf(work));
    return best * 1000;
}

OrgJSON node(std::string type, std::initializer_list<OrgJSONObject::value_type> members) {
    OrgJSONObject object(members);
    // Set last and with replacement, so the `type` argument wins even if the members hold a "type"
    // of their own.
    object.insert_or_assign("type", OrgJSON::string(std::move(type)));
    return OrgJSON::object(std::move(object));
}

// A root with postBlank 0, so that blank lines are asked for only by the children. The case that
// tests the root's own postBlank calls node directly instead.
OrgJSON documentOf(OrgJSON::Array children) {
    return node("document", {{"children", OrgJSON::array(std::move(children))}, {"postBlank", OrgJSON::int_(0)}});
}

OrgJSON text(std::string value) { return node("text", {{"value", OrgJSON::string(std::move(value))}}); }

OrgJSON paragraph(OrgJSON::Array objects) {
    return node("paragraph", {{"children", OrgJSON::array(std::move(objects))}, {"postBlank", OrgJSON::int_(0)}});
}

// A refusal is a valid outcome and its time counts like that of a finished render. Only OrgError
// is taken as one; another exception would end the benchmark.
void renderOrRefuse(const OrgJSON& tree) {
    try {
        (void)renderOrg(tree);
    } catch (const OrgError&) {
    }
}

// Finds the folder of the running program through the /proc link, so that org-parse and org-render
// are found beside it from whatever directory the benchmark is started. If the link cannot be
// read, the current directory is used.
std::filesystem::path binFolder() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path(".") : self.parent_path();
}

// Best of five wall times, each including the start of the shell and of the programs. A non-zero
// status is reported on stderr but its time still enters the minimum, so a printed failure makes
// the figure meaningless.
double commandSeconds(const std::string& command) {
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        best = std::min(best, secondsOf([&] {
            if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
        }));
    }
    return best;
}

} // namespace

int main() {
    const std::string document = bench::makeOrgBenchDocument(1'000'000);
    const double inputMB = static_cast<double>(document.size()) / 1e6;
    const OrgDocument parsed = parseOrgDocument(document);
    // Built once and kept, so that timing renderOrg(tree) leaves out both parsing and the
    // conversion to JSON.
    const OrgJSON tree = parsed.toJSON();
    const std::string rendered = renderOrg(tree);
    const double outputMB = static_cast<double>(rendered.size()) / 1e6;
    // The round trip compares trees, not text: the renderer may spell something differently from
    // the input as long as it parses back to an equal tree. The output can therefore differ in
    // size, and rendering rates use outputMB.
    std::printf("document: %zu bytes; rendered back: %zu bytes; round trip %s\n", document.size(), rendered.size(),
                parseOrgDocument(rendered).toJSON() == tree ? "holds" : "DIFFERS");

    const double parseSeconds = timePerRun([&] { (void)parseOrgDocument(document); }, 3.0);
    const double renderSeconds = timePerRun([&] { (void)renderOrg(tree); }, 3.0);
    const double documentSeconds = timePerRun([&] { (void)renderOrg(parsed); }, 3.0);
    std::printf("\n%-44s %9.2f ms %8.2f MB/s of Org text read\n", "parseOrgDocument", parseSeconds * 1000,
                inputMB / parseSeconds);
    std::printf("%-44s %9.2f ms %8.2f MB/s of Org text written: %s, %s\n", "renderOrg(OrgJSON held in memory)",
                renderSeconds * 1000, outputMB / renderSeconds,
                renderSeconds <= parseSeconds ? "at least as fast as parsing" : "SLOWER THAN PARSING",
                outputMB / renderSeconds >= 50 ? "over 50 MB/s" : "UNDER 50 MB/s");
    // The toJSON share is not timed by itself but is the difference of two means: 12 ms for the
    // document and 9 ms for the held tree give 3 ms. Noise in either mean goes straight into it.
    std::printf("%-44s %9.2f ms %8.2f MB/s (toJSON %.2f ms)\n", "renderOrg(OrgDocument) = toJSON + render",
                documentSeconds * 1000, outputMB / documentSeconds, (documentSeconds - renderSeconds) * 1000);

    const auto file = std::filesystem::temp_directory_path() / "voxlet-org-render-bench.org";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a tool opens it.
    std::ofstream(file, std::ios::binary) << document;
    const std::string bin = binFolder().string();
    const std::string parseCommand = "'" + bin + "/org-parse' '" + file.string() + "'";
    const double parseTool = commandSeconds(parseCommand + " > /dev/null");
    // The two tools run at the same time, so the difference from parseTool is the wall time the
    // second one adds, not its own full running time.
    const double pipeTool = commandSeconds(parseCommand + " | '" + bin + "/org-render' > /dev/null");
    std::printf("\n%-44s %9.2f ms\n", "org-parse x.org", parseTool * 1000);
    std::printf("%-44s %9.2f ms (org-render adds %.2f ms: JSON reading and rendering)\n",
                "org-parse x.org | org-render", pipeTool * 1000, (pipeTool - parseTool) * 1000);
    std::filesystem::remove(file);

    // Hostile trees: every one must be refused or written in near-linear time.
    struct Hostile {
        const char* name;
        OrgJSON tree;
    };
    OrgJSON deep = text("x");
    // Each pass wraps the tree so far in one more bold node, so the nesting grows from the inside
    // out without recursion here.
    for (int i = 0; i < 100000; ++i) {
        deep = node("bold", {{"children", OrgJSON::array({deep})}, {"postBlank", OrgJSON::int_(0)}});
    }
    OrgJSON deep500 = text("x");
    for (int i = 0; i < 500; ++i) {
        deep500 = node("bold", {{"children", OrgJSON::array({deep500})}, {"postBlank", OrgJSON::int_(0)}});
    }
    // A tiny node with a huge demand: the 100 000 copies used below ask for 10^11 blank lines
    // together.
    const OrgJSON blankRule = node("horizontal-rule", {{"postBlank", OrgJSON::int_(1000000)}});
    const OrgJSON cell = node("table-cell", {{"children", OrgJSON::array({text("cell")})}, {"postBlank", OrgJSON::int_(0)}});
    const OrgJSON row = node("table-row", {{"kind", OrgJSON::string("standard")},
                                           {"children", OrgJSON::array(OrgJSON::Array(10, cell))},
                                           {"postBlank", OrgJSON::int_(0)}});
    // 100 000 rows of 10 cells make a million cells, each holding a text node.
    const OrgJSON table = node("table", {{"children", OrgJSON::array(OrgJSON::Array(100000, row))},
                                         {"tblfm", OrgJSON()}, {"postBlank", OrgJSON::int_(0)}});
    const OrgJSON reference = node("citation-reference", {{"prefix", OrgJSON()}, {"key", OrgJSON::string("k")},
                                                          {"suffix", OrgJSON()}, {"postBlank", OrgJSON::int_(0)}});
    const OrgJSON citation = node("citation", {{"style", OrgJSON()}, {"prefix", OrgJSON()},
                                               {"children", OrgJSON::array(OrgJSON::Array(1000000, reference))},
                                               {"suffix", OrgJSON()}, {"postBlank", OrgJSON::int_(0)}});
    const OrgJSON block = node("src-block", {{"language", OrgJSON()}, {"switches", OrgJSON()}, {"params", OrgJSON()},
                                             {"value", OrgJSON::string([] {
                                                  std::string v;
                                                  // Even lines are "#+end_src" and odd ones "* h", 250
                                                  // 000 of each. Written bare, the first would close
                                                  // the block early and the second would start a
                                                  // headline, so every line needs escaping.
                                                  for (int i = 0; i < 500000; ++i) v += i % 2 ? "* h\n" : "#+end_src\n";
                                                  return v;
                                              }())},
                                             {"postBlank", OrgJSON::int_(0)}});
    const Hostile hostile[] = {
        {"bold 100 000 levels deep (refused)", documentOf({paragraph({deep})})},
        {"bold 500 levels deep", documentOf({paragraph({deep500})})},
        {"100 000 rules of a million blank lines (refused)", documentOf(OrgJSON::Array(100000, blankRule))},
        {"table of 100 000 rows, 10 columns", documentOf({table})},
        {"citation of a million references", documentOf({paragraph({citation})})},
        {"source block of 500 000 lines to escape", documentOf({block})},
        {"a billion blank lines after the document (refused)",
         node("document", {{"children", OrgJSON::array({})}, {"postBlank", OrgJSON::int_(1'000'000'000)}})},
    };
    std::printf("\nhostile trees (best of three):\n");
    for (const auto& h : hostile) {
        // No limit is checked here; the times are printed for the reader to judge.
        std::printf("  %-50s %9.2f ms\n", h.name, bestMilliseconds([&] { renderOrRefuse(h.tree); }));
    }
    return 0;
}
