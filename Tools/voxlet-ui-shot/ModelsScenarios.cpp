// The Models page in fixture states, over a store that holds its state and
// does nothing with what the page sends.
#include "Scenarios.hpp"

#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/Models/ModelsFeature.hpp"
#include "Voxlet/UI/Models/ModelsSettingsView.hpp"

namespace voxlet::tools {

namespace {

using namespace voxlet::app;
using State = ModelsFeature::State;
using Installation = ModelInstallationState;

State shown(const char* engine) {
    State state;
    state.selectedTranscriptionEngine = TranscriptionEngineType::fromPersisted(engine);
    state.selectedWhisperModel = "large-v3-turbo";
    state.availableWhisperModels = WhisperModel::allModels();
    for (const auto& model : state.availableWhisperModels) state.installationStates[model.name] = Installation::notInstalled;
    state.installationStates["large-v3-turbo"] = Installation::installedMetal;
    state.parakeetStatusLoaded = true;
    state.parakeetDownloaded = true;
    state.languages = {{"auto", "Auto-Detect"}, {"en", "English"}, {"de", "German"}, {"fr", "French"}};
    state.modelState = ModelState::ready();
    return state;
}

std::unique_ptr<QWidget> page(State state) {
    ModelsSettingsView::ModelsStore store(
        std::move(state), [](State&, const ModelsFeature::Action&) { return Effect<ModelsFeature::Action>::none(); });
    auto view = std::make_unique<ModelsSettingsView>(store, CoreMLAvailability::systemPredicate());
    view->setReduceMotion(true); // the gallery shows end states
    view->setFixedSize(520, 1100); // the gallery's page width
    return view;
}

} // namespace

std::vector<Scenario> modelsPageScenarios() {
    return {
        {"models-parakeet-active", "The Models page with Parakeet in use and one Whisper size on disk",
         [] { return page(shown("parakeet")); }, {}},
        {"models-whisper-missing", "Whisper in use while its size's files are missing: Active, and Download",
         [] {
             State state = shown("whisper");
             state.installationStates["large-v3-turbo"] = Installation::notInstalled;
             return page(std::move(state));
         },
         {}},
        {"models-downloading", "A Whisper size downloading for the page at 42 %",
         [] {
             State state = shown("parakeet");
             state.pendingSelection = TranscriptionSelection::whisper("medium");
             state.downloadingModelID = "medium";
             state.isDownloading = true;
             state.modelState = ModelState::downloading(0.42);
             state.downloadUpdate = DownloadProgressUpdate{0.42, "643.2 MB of 1.53 GB", "12.4 MB/s"};
             return page(std::move(state));
         },
         {}},
        {"models-download-error", "A failed download of the pending size, with Try Again and Dismiss",
         [] {
             State state = shown("parakeet");
             state.pendingSelection = TranscriptionSelection::whisper("large-v2");
             state.downloadError = ModelError::networkError("The network connection was lost.");
             return page(std::move(state));
         },
         {}},
        {"models-more-sizes", "More sizes open, with an installed Tiny promoted into the main list",
         [] {
             State state = shown("whisper");
             state.installationStates["tiny"] = Installation::installedMetal;
             return page(std::move(state));
         },
         [](QWidget& widget) { static_cast<ModelsSettingsView&>(widget).setShowMoreSizes(true); }},
    };
}

} // namespace voxlet::tools
