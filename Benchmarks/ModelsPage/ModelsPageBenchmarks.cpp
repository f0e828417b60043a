/*
 * Times two pieces of work behind the Models page: asking a newly built engine for its languages,
 * and deriving the labels, hints and actions of the page's rows. The first builds its engine
 * inside the timed loop, so construction and destruction count. The second fills in its page state
 * once, before the loop, so only the presentation and the queries on it are timed.
 */
#include "Voxlet/Logic/Models/ModelsRowPresentation.hpp"

#include "VoxletCore/Platform/RealShellCommandProvider.hpp"
#include "VoxletCore/Recognition/WhisperCliEngine.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>

namespace {

using namespace voxlet;
using namespace voxlet::app;

// What getAvailableLanguages("whisper") does per call: a throw-away engine
// over a fresh shell provider, asked for whisper.cpp's language table.
void BM_WhisperLanguagesOfAThrowAwayEngine(benchmark::State& state) {
    for (auto _ : state) {
        // The path callback returns an empty optional, so the engine is given no path.
        WhisperCliEngine engine(std::make_shared<RealShellCommandProvider>(),
                                [] { return std::optional<std::filesystem::path>(); }, nullptr);
        auto languages = engine.getAvailableLanguages();
        benchmark::DoNotOptimize(languages);
    }
}
BENCHMARK(BM_WhisperLanguagesOfAThrowAwayEngine)->Unit(benchmark::kMicrosecond);

// Everything the page's rows show, for every row of a page with More sizes
// open, a download under way and a few sizes installed.
void BM_RowsOfAWholePage(benchmark::State& state) {
    ModelsFeature::State page;
    page.selectedTranscriptionEngine = TranscriptionEngineType::whisper;
    page.selectedWhisperModel = "large-v3-turbo";
    page.availableWhisperModels = WhisperModel::allModels();
    // Gives every size an entry first; the line for "tiny" must follow, or this loop would
    // overwrite it.
    for (const auto& model : page.availableWhisperModels) page.installationStates[model.name] = ModelInstallationState::notInstalled;
    page.installationStates["tiny"] = ModelInstallationState::installedMetal;
    page.pendingSelection = TranscriptionSelection::whisper("medium");
    // The values agree: 0.42 of 1.53 GB is about 643 MB.
    page.downloadUpdate = DownloadProgressUpdate{0.42, "643.2 MB of 1.53 GB", "12 MB/s"};
    page.parakeetStatusLoaded = true;
    for (auto _ : state) {
        const ModelsRowPresentation rows(page, false);
        std::size_t total = 0;
        auto visit = [&](const TranscriptionSelection& selection) {
            const auto descriptor = rows.descriptor(selection);
            // Adding up the lengths, plus 1 for a row with an action, makes the total depend on
            // each result, so the compiler can't drop the calls.
            total += ModelsRowPresentation::accessibilityLabel(descriptor).size() +
                     rows.accessibilityHint(selection).size() + (rows.rowAction(selection) ? 1 : 0);
        };
        visit(TranscriptionSelection::parakeet());
        for (const auto& model : rows.primaryWhisperModels()) visit(TranscriptionSelection::whisper(model.name));
        for (const auto& model : rows.moreSizesWhisperModels()) visit(TranscriptionSelection::whisper(model.name));
        total += rows.downloadDetail().size();
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_RowsOfAWholePage)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
