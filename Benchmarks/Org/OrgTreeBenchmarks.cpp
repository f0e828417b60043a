// Writing and reading the JSON tree form of a 100 000-node document (target:
// each under 100 ms; reading the tree from text and text to JSON under 50 ms),
// and the deep-tree operations.
//   cmake --build --preset release --target OrgTreeBenchmarks
//   build/release/bin/OrgTreeBenchmarks

#include <benchmark/benchmark.h>

#include <string>

#include "OrgCore/OrgCore.hpp"

using namespace voxlet::org;

namespace {

// A document shaped like real notes: headlines with a section of paragraphs
// and lists, paragraphs of text, emphasis, links and timestamps: 60 nodes a
// headline, 100 021 nodes in all.
OrgDocument largeDocument() {
    std::vector<OrgNode> headlines;
    for (int h = 0; h < 1667; ++h) {
        std::vector<OrgNode> elements;
        for (int p = 0; p < 6; ++p) {
            elements.push_back(OrgParagraph{
                .children = {OrgText{"Some text of paragraph " + std::to_string(p) + " "},
                             OrgBold{.children = {OrgText{"bold"}}, .postBlank = 1},
                             OrgLink{.linkType = OrgLinkType::regular,
                                     .pathType = "https",
                                     .path = "//example.org/" + std::to_string(h),
                                     .description = std::vector<OrgNode>{OrgText{"a link"}}},
                             OrgText{" and more text after it."}},
                .postBlank = 1});
        }
        std::vector<OrgItem> items;
        for (int i = 0; i < 4; ++i) {
            items.push_back(OrgItem{.bullet = "- ",
                                    .checkbox = OrgCheckbox::off,
                                    .children = {OrgParagraph{.children = {OrgText{"item"}}}}});
        }
        elements.push_back(OrgList{.kind = OrgListKind::unordered, .children = items});
        elements.push_back(OrgParagraph{
            .children = {OrgTimestamp{.kind = OrgTimestampKind::active, .start = OrgDate{2024, 1, 1, "Mon", 9, 0}}}});
        headlines.push_back(OrgHeadline{.level = 1,
                                        .trueLevel = 1,
                                        .todo = "TODO",
                                        .tags = {"work"},
                                        .title = {OrgText{"Headline " + std::to_string(h)}},
                                        .children = {OrgSection{.children = elements}}});
    }
    return OrgDocument{.children = headlines};
}

const OrgDocument& document() {
    static const OrgDocument value = largeDocument();
    return value;
}

// Builds the document before a benchmark's timing starts: the first to run
// (whichever a filter leaves first) would otherwise time its building too.
const OrgDocument& builtDocument() { return document(); }

void BM_CountNodes(benchmark::State& state) {
    (void)builtDocument();
    for (auto _ : state) benchmark::DoNotOptimize(document().walk().size());
    state.counters["nodes"] = static_cast<double>(document().walk().size());
}
BENCHMARK(BM_CountNodes)->Unit(benchmark::kMillisecond);

void BM_WriteTree(benchmark::State& state) {
    (void)builtDocument();
    for (auto _ : state) benchmark::DoNotOptimize(document().toJSON());
}
BENCHMARK(BM_WriteTree)->Unit(benchmark::kMillisecond);

// Straight to text, as org-parse writes it (no OrgJSON in between).
void BM_WriteTreeAsText(benchmark::State& state) {
    (void)builtDocument();
    for (auto _ : state) benchmark::DoNotOptimize(document().toJSONText());
}
BENCHMARK(BM_WriteTreeAsText)->Unit(benchmark::kMillisecond);

void BM_JSONToText(benchmark::State& state) {
    const OrgJSON json = document().toJSON();
    for (auto _ : state) benchmark::DoNotOptimize(json.toText());
}
BENCHMARK(BM_JSONToText)->Unit(benchmark::kMillisecond);

void BM_TextToJSON(benchmark::State& state) {
    const std::string text = document().toJSON().toText();
    for (auto _ : state) benchmark::DoNotOptimize(OrgJSON::fromText(text));
}
BENCHMARK(BM_TextToJSON)->Unit(benchmark::kMillisecond);

void BM_ReadTree(benchmark::State& state) {
    const OrgJSON json = document().toJSON();
    for (auto _ : state) benchmark::DoNotOptimize(OrgDocument::fromJSON(json));
}
BENCHMARK(BM_ReadTree)->Unit(benchmark::kMillisecond);

void BM_ReadTreeFromText(benchmark::State& state) {
    const std::string text = document().toJSON().toText();
    state.counters["bytes"] = static_cast<double>(text.size());
    for (auto _ : state) benchmark::DoNotOptimize(OrgDocument::fromJSONText(text));
}
BENCHMARK(BM_ReadTreeFromText)->Unit(benchmark::kMillisecond);

void BM_CompareTrees(benchmark::State& state) {
    const OrgDocument copy = OrgDocument::fromJSON(document().toJSON());
    for (auto _ : state) benchmark::DoNotOptimize(copy == document());
}
BENCHMARK(BM_CompareTrees)->Unit(benchmark::kMillisecond);

void BM_PlainText(benchmark::State& state) {
    (void)builtDocument();
    for (auto _ : state) benchmark::DoNotOptimize(plainText(document().children));
}
BENCHMARK(BM_PlainText)->Unit(benchmark::kMillisecond);

// A 100 000-deep chain: built, written, compared and released.
void BM_DeepChain(benchmark::State& state) {
    for (auto _ : state) {
        OrgNode node = OrgText{"x"};
        for (int i = 0; i < 100000; ++i) node = OrgBold{.children = {node}, .postBlank = 1};
        benchmark::DoNotOptimize(node.toJSON().toText().size());
    }
}
BENCHMARK(BM_DeepChain)->Unit(benchmark::kMillisecond);

// Hostile JSON text, each shape at 1 MB and at 4 MB: read (or refused) in
// time that grows with the size, not faster. The reader on simdjson and the
// fallback it leaves faults to both see these.
std::string hostileText(int shape, std::size_t bytes) {
    std::string out;
    switch (shape) {
    case 0:  // arrays nested to the limit, again and again
        while (out.size() < bytes) out += std::string(999, '[') + std::string(999, ']') + ",";
        return "[" + out + "0]";
    case 1:  // one string of escapes
        out = "\"";
        while (out.size() < bytes) out += "\\n\\u00e9\\ud83d\\ude00\\\"";
        return out + "\"";
    case 2:  // one object whose every member has the same key
        out = "{";
        while (out.size() < bytes) out += "\"k\":1,";
        return out + "\"k\":2}";
    case 3:  // many members in reverse key order
        out = "{";
        for (std::size_t i = 0; out.size() < bytes; ++i) out += "\"k" + std::to_string(1000000000 - i) + "\":0,";
        return out + "\"a\":0}";
    case 4:  // a fault at the very end: read once, then again by the fallback
        out = "[";
        while (out.size() < bytes) out += "{\"type\":\"text\",\"value\":\"abc\"},";
        return out + "]";
    default:  // long numbers, each given up by the one-pass reader
        out = "[";
        while (out.size() < bytes) out += "12345678901234567890123,";
        return out + "0]";
    }
}

void BM_HostileText(benchmark::State& state) {
    const std::string text = hostileText(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)) << 20);
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(OrgJSON::fromText(text));
        } catch (const OrgError&) {
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
// Arguments: shape (nested arrays, escapes, a repeated key, reversed keys, a
// fault at the end, long numbers), size in MB.
BENCHMARK(BM_HostileText)->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1, 4}})->Unit(benchmark::kMillisecond);

// Hostile tree text read straight into a tree, each shape at 1 MB and at
// 4 MB: read (or refused) in time that grows with the size, not faster. The
// straight reader gives up on what it does not read itself, and the text is
// read again through OrgJSON: these shapes see both.
std::string hostileTreeText(int shape, std::size_t bytes) {
    std::string out = "{\"children\":[";
    std::string node;
    switch (shape) {
    case 0: {  // bold nested near the text depth limit, again and again
        for (int i = 0; i < 490; ++i) node += "{\"children\":[";
        node += "{\"type\":\"text\",\"value\":\"x\"}";
        for (int i = 0; i < 490; ++i) node += "],\"postBlank\":0,\"type\":\"bold\"}";
        break;
    }
    case 1:  // many members before the type, each of them unknown
        node = "{";
        for (int i = 0; i < 1000; ++i) node += "\"k" + std::to_string(i) + "\":[1,2,3],";
        node += "\"type\":\"text\",\"value\":\"x\"}";
        break;
    default:  // well-formed nodes, a fault at the very end
        node = "{\"type\":\"text\",\"value\":\"abc\"}";
        break;
    }
    while (out.size() < bytes) out += node + ",";
    out.pop_back();
    out += shape == 2 ? "],\"postBlank\":-1,\"type\":\"document\"}" : "],\"postBlank\":0,\"type\":\"document\"}";
    return out;
}

void BM_HostileTreeText(benchmark::State& state) {
    const std::string text =
        hostileTreeText(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)) << 20);
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(OrgDocument::fromJSONText(text));
        } catch (const OrgError&) {
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
// Arguments: shape (bold near the depth limit, unknown members, a fault at the
// end), size in MB.
BENCHMARK(BM_HostileTreeText)->ArgsProduct({{0, 1, 2}, {1, 4}})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
