// The Org parser's throughput on three realistic 1 MB documents made by
// Tools/org-bench-doc (its own, one shaped as a manual, a notes file) and on
// any files named, each beside a memchr pass in the same minute; the peer
// parser (uniorg-parse under node) on the first; the time of adversarial
// inputs. Run it in the release preset:
//   scripts/install-org-peer.sh && build/release/bin/OrgParserBenchmark [FILE.org ...]
// A change meant to keep the output as it was is checked with
//   Benchmarks/OrgParser/compare-builds.py OLD/bin/org-parse build/release/bin/org-parse
#include "OrgBenchDocument.hpp"
#include "OrgCore/OrgCore.hpp"
#include "OrgCore/Parser/OrgParser.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using voxlet::org::OrgError;

double secondsOf(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Parses until `budget` seconds have gone by (at least three times): seconds
// per parse. Freeing the tree is not part of parsing and is not timed.
double timePerParse(const std::string& text, double budget) {
    voxlet::org::parseOrgDocument(text);  // warm-up
    int runs = 0;
    double total = 0;
    while (runs < 3 || total < budget) {
        std::optional<voxlet::org::OrgDocument> document;
        total += secondsOf([&] { document = voxlet::org::parseOrgDocument(text); });
        ++runs;
    }
    return total / runs;
}

// The anchor: one memchr pass over the same bytes, finding every line feed,
// until `budget` seconds have gone by: seconds per pass.
double timePerMemchrPass(const std::string& text, double budget) {
    int runs = 0;
    double total = 0;
    std::size_t lines = 0;
    while (runs < 3 || total < budget) {
        total += secondsOf([&] {
            const char* p = text.data();
            const char* end = p + text.size();
            while (const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
                ++lines;
                p = static_cast<const char*>(found) + 1;
            }
        });
        ++runs;
    }
    if (lines == 0) std::printf("(no line feeds)\n");
    return total / runs;
}

// The best of `runs` parses, refusals included, in milliseconds.
double bestMilliseconds(const std::string& text, int runs = 3) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        best = std::min(best, secondsOf([&] {
            try {
                (void)voxlet::org::parseOrgDocument(text);
            } catch (const OrgError&) {
            }
        }));
    }
    return best * 1000;
}

std::string repeat(const std::string& unit, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += unit;
    return out;
}

// A word of lower-case letters for a number (a, b, ..., z, ba, bb, ...).
std::string letters(std::size_t i) {
    std::string w;
    do {
        w.insert(w.begin(), static_cast<char>('a' + i % 26));
        i /= 26;
    } while (i > 0);
    return w;
}

// Radio-link shapes, grown to about `bytes`.
// Blanks: a target mixing space-runs with tabs, and lines of tabs it almost
// matches (one such line and target make 93 bytes).
std::string radioBlanks(std::size_t bytes) {
    std::string target = "<<<x";
    for (int i = 0; i < 16; ++i) target += " \t";
    std::string out = target + "z>>>\n\n";
    return out + repeat("x" + std::string(48, '\t') + "y\n", bytes - out.size());
}
// One target of n words and the same words in a paragraph.
std::string radioWords(std::size_t bytes) {
    const std::string words = repeat("a ", bytes / 2 - 4);
    return "<<<" + words.substr(0, words.size() - 1) + ">>>\n\n" + words + "\n";
}
// Targets sharing their first letter, then every one of them in text.
std::string radioSharedFirstLetter(std::size_t bytes) {
    std::string targets, text;
    for (std::size_t i = 0; targets.size() + text.size() < bytes; ++i) {
        targets += "<<<q" + letters(i) + ">>> ";
        text += "q" + letters(i) + " ";
    }
    return targets + "\n\n" + text + "\n";
}
// Many targets and as many words, each word one of the targets.
std::string radioManyTargets(std::size_t bytes) {
    std::string targets, text;
    for (std::size_t i = 0; targets.size() + text.size() < bytes; ++i) {
        targets += "<<<" + letters(i + 26 * 26) + ">>> ";
        text += letters((i * 7919) % (i + 1) + 26 * 26) + " ";
    }
    return targets + "\n\n" + text + "\n";
}

// The document with some of its words spelled with other scalars, so the
// parse reads a copy of the text instead of its bytes: one byte per scalar
// (accented letters), two (Greek and CJK) or four (emoji).
std::string respelled(const std::string& text, std::string_view word, std::string_view other) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    const std::string from = " " + std::string(word) + " ";
    const std::string to = " " + std::string(other);  // the space after stays in the text
    std::size_t at = 0;
    for (std::size_t hit = text.find(from); hit != std::string::npos; hit = text.find(from, at)) {
        out.append(text, at, hit - at).append(to);
        at = hit + from.size() - 1;
    }
    return out.append(text, at);
}

std::filesystem::path peerFolder() {
    // The dependency cache this build was configured with, unless overridden.
    const char* deps = std::getenv("VOXLET_DEPS");
    return std::filesystem::path(deps ? deps : VOXLET_DEPS_DIR) / "uniorg-parse-3.2.2";
}

// The peer's MB/s on the file, or a negative value when it could not run.
double peerMegabytesPerSecond(const std::filesystem::path& file) {
    const auto folder = peerFolder();
    if (!std::filesystem::exists(folder / ".complete")) {
        std::printf("peer: not installed (run scripts/install-org-peer.sh)\n");
        return -1;
    }
    const std::string command = "node '" VOXLET_BENCH_SOURCE_DIR "/peer-parse.mjs' '" + folder.string() + "' '" +
                                file.string() + "' 10";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::string output;
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe)) output += buf;
    if (pclose(pipe) != 0) {
        std::printf("peer: failed: %s\n", output.c_str());
        return -1;
    }
    const std::string key = "\"megabytesPerSecond\":";
    const auto at = output.find(key);
    return at == std::string::npos ? -1 : std::strtod(output.c_str() + at + key.size(), nullptr);
}

// One document's parse rate beside a memchr pass over the same bytes, the
// two taken in turn three times so that both see the same load: the median
// of each and its spread.
void reportRate(const char* name, const std::string& text, double& medianRate) {
    const double megabytes = static_cast<double>(text.size()) / 1e6;
    std::vector<double> ours, anchor;
    for (int round = 0; round < 3; ++round) {
        ours.push_back(megabytes / timePerParse(text, 1.0));
        anchor.push_back(megabytes / timePerMemchrPass(text, 0.3));
    }
    std::sort(ours.begin(), ours.end());
    std::sort(anchor.begin(), anchor.end());
    medianRate = ours[1];
    const double share = 100.0 * ours[1] / anchor[1];
    std::printf("%-22s %8zu bytes %8.2f MB/s (%.2f-%.2f)  memchr %8.0f MB/s (%.0f-%.0f)  %.2f %% of it  "
                "(target 100 MB/s and 2.5 %%: %s)\n",
                name, text.size(), ours[1], ours[0], ours[2], anchor[1], anchor[0], anchor[2], share,
                ours[1] >= 100 && share >= 2.5 ? "met" : "NOT MET");
}

std::string readWholeFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// Arguments: Org files to measure as well, beside the three made here (the
// benchmark's own document, one shaped as a manual, a notes file).
int main(int argc, char** argv) {
    const std::string document = voxlet::org::bench::makeOrgBenchDocument(1'000'000);
    const auto file = std::filesystem::temp_directory_path() / "voxlet-org-bench.org";
    std::ofstream(file, std::ios::binary) << document;

    std::printf("document: %zu bytes, %zu lines\n", document.size(),
                static_cast<std::size_t>(std::count(document.begin(), document.end(), '\n')));
    double ours = 0, rate = 0;
    reportRate("bench (org-bench-doc)", document, ours);
    reportRate("manual (org-bench-doc)", voxlet::org::bench::makeOrgManualDocument(1'000'000), rate);
    reportRate("notes (org-bench-doc)", voxlet::org::bench::makeOrgNotesDocument(1'000'000), rate);
    for (int i = 1; i < argc; ++i) reportRate(argv[i], readWholeFile(argv[i]), rate);
    const struct {
        const char* name;
        std::string text;
    } spellings[] = {
        {"with accented words (1-byte units)", respelled(respelled(document, "the", "th\u00e9"), "and", "\u00e0nd")},
        {"with Greek and CJK words (2-byte units)", respelled(respelled(document, "the", "\u03a3\u03c3"), "and", "\u65e5")},
        {"with emoji words (4-byte units)", respelled(document, "the", "\U0001F642")},
    };
    for (const auto& spelling : spellings) {
        const double rate = static_cast<double>(spelling.text.size()) / 1e6 / timePerParse(spelling.text, 1.0);
        std::printf("  %-40s %8.2f MB/s\n", spelling.name, rate);
    }
    const double peer = peerMegabytesPerSecond(file);
    if (peer > 0) {
        std::printf("uniorg-parse:      %8.2f MB/s\n", peer);
        const double ratio = ours / peer;
        std::printf("ratio:             %8.1fx (target 100x, floor 10x): %s\n", ratio,
                    ratio >= 100 ? "met" : ratio >= 10 ? "above the floor" : "BELOW THE FLOOR");
    }

    struct Adversary {
        const char* name;
        std::string text;
        double limitMs;
    };
    const std::size_t k100 = 100 * 1000;
    std::string nestedList;
    for (int i = 0; i < 100000; ++i) nestedList += std::string(static_cast<std::size_t>(i % 200), ' ') + "- x\n";
    const Adversary adversaries[] = {
        {"unclosed emphasis markers", repeat("*a /b _c +d =e ~f ", k100), 50},
        {"begin lines without end", repeat("#+begin_x\n", k100), 50},
        {"footnotes without closer", repeat("[fn:x: ", k100), 50},
        {"citations without closer", repeat("[cite: @a ", k100), 50},
        {"display math without closer", repeat("$$ a ", k100), 50},
        {"brackets without closer", repeat("[[a ", k100), 50},
        {"closed bracket links on one line", repeat("[[a]] ", k100), 50},
        {"timestamps without closer", repeat("<2024-01-01 ", k100), 50},
        {"angle links without closer", repeat("<https:x ", k100), 50},
        {"macros and snippets without closer", repeat("{{{m( @@b: ", k100), 50},
        {"latex environments without end", repeat("\\begin{x}\n", k100), 50},
        {"drawers without end", repeat(":D:\n", k100), 50},
        {"affiliated lines before a blank", repeat("#+NAME: x\n", k100) + "\n", 50},
        {"diary sexps without paren", repeat("<%%(", k100) + ">", 50},
        {"inline calls without closer", repeat("src_", k100), 50},
        {"plain links of punctuation", repeat("https:,,,,,,,,", k100), 50},
        // Against the skip of plain text, which looks closely near each colon
        // and at letters that may start an inline call.
        {"colons between short words", repeat("ab:cd ", k100), 50},
        {"a colon after every long word", repeat("abcdefghij:x ", k100), 50},
        {"call and source leads without objects", repeat("c s call_x src_y ", k100), 50},
        {"colons among tabs and blanks", repeat("\t: \t:\t ", k100), 50},
        // Against the sixteen-byte rounds: a "ca" or "sr" pair in every one.
        {"call and source pairs in every word", repeat("scar cart sra ", k100), 50},
        // The same in two-byte units, eight a round.
        {"call and source pairs among CJK", repeat("\u65e5ca\u65e5sr\u65e5*x* ", k100), 50},
        // Against the lead test of paragraph lines: every line opens with a
        // scalar an element may open with, after blanks or tabs, and forms
        // none, so each is given every line test.
        {"paragraph lines opening with element leads",
         repeat("word\ncall x\n\tCLOCK x\n #x\n#+x\n 9 x\n-x\n\t+x\n:x:y\n\\x\n%x\n[x\n", k100), 50},
        {"100 000 list items, nesting by indentation", nestedList, 0},
        {"one 10 MB line", repeat("word *bold* [[link]] <2024-01-01> ", 10'000'000), 0},
    };
    // Radio links: each shape at 80 KB and at four times that, whose time
    // should grow about four times, never more than five.
    struct RadioShape {
        const char* name;
        std::string (*make)(std::size_t bytes);
    };
    const RadioShape radioShapes[] = {
        {"radio: blank runs against tabs", radioBlanks},
        {"radio: one target of many words", radioWords},
        {"radio: targets sharing a first letter", radioSharedFirstLetter},
        {"radio: many targets, many words", radioManyTargets},
    };
    std::printf("\nradio links (best of seven, 80 KB and 320 KB):\n");
    for (const auto& shape : radioShapes) {
        const std::string small = shape.make(80'000);
        const std::string large = shape.make(320'000);
        const double smallMs = bestMilliseconds(small, 7);
        const double largeMs = bestMilliseconds(large, 7);
        const double growth = largeMs / std::max(smallMs, 1e-3);
        std::printf("  %-44s %9zu bytes %9.2f ms %s; %9zu bytes %9.2f ms, %5.1fx %s\n", shape.name, small.size(),
                    smallMs, smallMs <= 100 ? "ok" : "OVER 100 ms", large.size(), largeMs, growth,
                    growth <= 5 ? "ok" : "OVER 5x");
    }

    std::printf("\nadversarial inputs (best of three):\n");
    for (const auto& a : adversaries) {
        const double ms = bestMilliseconds(a.text);
        const char* verdict = a.limitMs > 0 ? (ms <= a.limitMs ? "ok" : "OVER 50 ms") : "";
        std::printf("  %-44s %9zu bytes %9.2f ms %s\n", a.name, a.text.size(), ms, verdict);
    }
    return 0;
}
