// How a pick on the Models page becomes the setting: the files first, then
// the engine and size; stale results are told by their generation.
#include "Voxlet/Logic/Models/ModelsFeature.hpp"

#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Dependencies/ModelManagerClient.hpp"
#include "Voxlet/Logic/Dependencies/PersistedSetting.hpp"

#include "VoxletCore/Models/ParakeetModel.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/CancellationError.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/SwitchTo.hpp"

namespace voxlet::app {

namespace {

using Action = ModelsFeature::Action;
using Internal = ModelsFeature::Internal;
using State = ModelsFeature::State;
using concurrency::MainActor;
using concurrency::Task;

Effect<Action> sendInternal(Internal::Action action) {
    return Effect<Action>::send(ModelsFeature::internal(std::move(action)));
}

// A name that the last pass did not report reads as notInstalled, so picking it leads to a
// download rather than to an activation.
ModelInstallationState installationState(const State& state, const std::string& name) {
    const auto entry = state.installationStates.find(name);
    return entry == state.installationStates.end() ? ModelInstallationState::notInstalled : entry->second;
}

// Work stops; nothing is pending and nothing shows as fetched.
void clearWork(State& state) {
    // The generation is not touched here: callers raise it themselves, so that results of the work
    // being dropped no longer match.
    state.pendingSelection.reset();
    state.downloadError.reset();
    state.downloadingModelID.reset();
    state.downloadUpdate.reset();
    state.isDownloading = false;
}

// Gives the Parakeet download a name for downloadingModelID, which holds catalogue names. An empty
// catalogue falls back to the fixed name, so the field is still set.
std::string parakeetCatalogueName() {
    const auto& models = ParakeetModel::allModels();
    return models.empty() ? std::string("parakeet-v3") : models.front().name;
}

// Asks the client about the files again before the setting changes, since the installation state
// shown on the page may be out of date. The generation travels with the answer, and the reducer
// ignores it if another pick was made meanwhile.
Task<void> verifyInstalled(ModelManagerClient client, WhisperModel model, std::uint64_t generation,
                           Send<Action> send) {
    const auto artifacts = co_await client.whisperModelArtifacts(model);
    co_await concurrency::switchTo(MainActor::executor());
    if (concurrency::isCancelled()) co_return;
    // The main file alone decides: a size without its encoder is still activated.
    if (artifacts.hasBinary) {
        send(ModelsFeature::internal(Internal::ActivateWhisperSelection{model.name, generation}));
    } else {
        send(ModelsFeature::internal(Internal::WhisperSelectionMissing{std::move(model), generation}));
    }
}

// Carries no generation, because the answer describes the files and not a particular pick.
Task<void> checkParakeet(ModelManagerClient client, Send<Action> send) {
    const bool downloaded = co_await client.isParakeetDownloaded();
    co_await concurrency::switchTo(MainActor::executor());
    if (concurrency::isCancelled()) co_return;
    send(ModelsFeature::internal(Internal::ParakeetStatusChanged{downloaded}));
}

// Fetches the choice's files. A cancellation ends it silently; any failure
// comes back as a ModelError.
Task<void> downloadSelection(ModelManagerClient client, TranscriptionSelection selection,
                             std::optional<WhisperModel> model, std::uint64_t generation, Send<Action> send) {
    // Kept outside the try block because co_await is not allowed inside a catch handler, and
    // reporting the failure needs the hop to the main actor below.
    std::optional<ModelError> failure;
    try {
        if (!selection.isParakeet()) {
            // The model is empty when neither the page's list nor the catalogue lookup knew the
            // identifier. The throw lands in the ModelError handler below and comes back as a
            // normal failure.
            if (!model) throw ModelError::unknown(std::string(ModelsFeature::notInCatalogText));
            co_await client.ensureWhisperModel(*model);
            // Throws if the task was cancelled during the call before it, so a cancelled pick goes
            // no further.
            concurrency::checkCancellation();
            co_await client.refreshDownloadedModels();
            concurrency::checkCancellation();
            // A call that returned without throwing is not taken as proof: the pick succeeds only
            // when the main file is reported present after the refresh.
            const auto artifacts = co_await client.whisperModelArtifacts(*model);
            if (!artifacts.hasBinary) throw ModelError::unknown(std::string(ModelsFeature::stillMissingText));
        } else {
            co_await client.ensureParakeetModels();
            concurrency::checkCancellation();
            co_await client.refreshDownloadedModels();
            concurrency::checkCancellation();
            if (!co_await client.isParakeetDownloaded()) {
                throw ModelError::unknown(std::string(ModelsFeature::stillMissingText));
            }
        }
    } catch (const concurrency::CancellationError&) {
        // Placed ahead of the std::exception handler so that a cancellation is not turned into a
        // network error. Whoever cancelled has already put the state in order.
        co_return;
    } catch (const ModelError& error) {
        failure = error;
    } catch (const std::exception& error) {
        failure = ModelError::networkError(error.what());
    }
    co_await concurrency::switchTo(MainActor::executor());
    // Covers a cancel that came after the last check inside the try block or during the hop.
    if (concurrency::isCancelled()) co_return;
    if (failure) {
        send(ModelsFeature::internal(Internal::SelectionDownloadFailed{generation, std::move(*failure)}));
    } else {
        send(ModelsFeature::internal(Internal::SelectionDownloadFinished{generation}));
    }
}

} // namespace

// State takes the value that publishSetting returns, so the page and the stored setting stay in
// step.
void ModelsFeature::writeEngine(State& state, TranscriptionEngineType engine) const {
    state.selectedTranscriptionEngine = publishSetting(engine, &SettingsSnapshot::selectedTranscriptionEngine);
}

// The size is written before the engine, so the chosen size is already in place when the engine
// becomes Whisper.
void ModelsFeature::writeWhisperSelection(State& state, const std::string& modelID) const {
    state.selectedWhisperModel = publishSetting(modelID, &SettingsSnapshot::selectedWhisperModel);
    writeEngine(state, TranscriptionEngineType::whisper);
}

// Four situations are told apart: Whisper is active, a Whisper pick is pending over an active
// Parakeet, a Parakeet pick is pending, or nothing is pending. The engine is written here only
// when Parakeet's files are present; otherwise selectionDownloadFinished writes it later.
Effect<Action> ModelsFeature::selectParakeet(State& state) const {
    if (state.isWhisperActive()) {
        if (state.parakeetDownloaded) {
            // The store publishes a file only once its size and digest
            // passed, so files on disk are whole.
            state.targetingGeneration += 1;
            clearWork(state);
            writeEngine(state, TranscriptionEngineType::parakeet);
            // Ends a Whisper check or download that may still be running, as both use this ID.
            return Effect<Action>::merge(Effect<Action>::cancel(CancelID::modelSelection),
                                         sendInternal(Internal::RefreshInstallationStates{}));
        }
        return beginSelectionDownload(TranscriptionSelection::parakeet(), state);
    }
    // Parakeet is still the engine in force while a Whisper size is being fetched, so picking it
    // again just abandons that fetch. No setting needs writing.
    if (state.pendingSelection && !state.pendingSelection->isParakeet()) {
        state.targetingGeneration += 1;
        clearWork(state);
        return Effect<Action>::cancel(CancelID::modelSelection);
    }
    if (state.pendingSelection) {
        // A running Parakeet download is left alone on a second pick; a failed one is started
        // again.
        if (!state.downloadError) return Effect<Action>::none();
        return beginSelectionDownload(TranscriptionSelection::parakeet(), state);
    }
    if (state.parakeetDownloaded) return Effect<Action>::none();
    return beginSelectionDownload(TranscriptionSelection::parakeet(), state);
}

// Decides from the last known installation state whether the size is downloaded first, checked
// first, or put to use at once.
Effect<Action> ModelsFeature::selectWhisperModel(const WhisperModel& model, State& state) const {
    const auto current = installationState(state, model.name);
    const auto selection = TranscriptionSelection::whisper(model.name);
    if (state.pendingSelection == selection && !state.downloadError) return Effect<Action>::none();
    if (state.isWhisperActive() && state.selectedWhisperModel == model.name) {
        // Even the size in use can lack its main file or its encoder, and picking it again fetches
        // what is missing. In the other states there is nothing to do.
        if (current == ModelInstallationState::notInstalled || current == ModelInstallationState::updateAvailable) {
            return beginSelectionDownload(selection, state);
        }
        return Effect<Action>::none();
    }
    state.downloadError.reset();
    switch (current) {
    case ModelInstallationState::notInstalled:
    case ModelInstallationState::downloading: return beginSelectionDownload(selection, state);
    case ModelInstallationState::installedMetal:
    case ModelInstallationState::installedNeural: return verifyInstalledWhisperModel(model, state);
    case ModelInstallationState::updateAvailable: {
        // The main file is there: the size is usable at once, and its
        // encoder follows.
        writeWhisperSelection(state, model.name);
        // The settings are written already, so if this download fails the size stays selected.
        // RefreshLanguages is ignored unless Whisper is active, which the write above has ensured.
        auto download = beginSelectionDownload(selection, state);
        return Effect<Action>::merge(sendInternal(Internal::RefreshLanguages{}), std::move(download));
    }
    }
    return Effect<Action>::none();
}

Effect<Action> ModelsFeature::verifyInstalledWhisperModel(const WhisperModel& model, State& state) const {
    state.targetingGeneration += 1;
    const std::uint64_t generation = state.targetingGeneration;
    // Drops an earlier pending pick from the state; its task ends when the effect below starts
    // under the same ID.
    clearWork(state);
    auto client = dependency<ModelManagerClient>();
    return Effect<Action>::run([client, model, generation](Send<Action> send) {
               return verifyInstalled(client, model, generation, send);
           })
        .cancellable(CancelID::modelSelection, /*cancelInFlight*/ true);
}

Effect<Action> ModelsFeature::beginSelectionDownload(const TranscriptionSelection& selection, State& state) const {
    // Each download gets its own number. If a download started as 4 and another pick raises the
    // count to 5, a result still carrying 4 is ignored.
    state.targetingGeneration += 1;
    const std::uint64_t generation = state.targetingGeneration;
    state.pendingSelection = selection;
    state.downloadError.reset();
    std::optional<WhisperModel> model;
    if (const auto* id = selection.whisperModelID()) {
        state.downloadingModelID = *id;
        // The page's own list is searched first and the catalogue is the fallback. If both fail,
        // the download still starts and reports the failure itself.
        for (const auto& candidate : state.availableWhisperModels) {
            if (candidate.name == *id) {
                model = candidate;
                break;
            }
        }
        if (!model) model = WhisperModel::model(*id);
    } else {
        state.downloadingModelID = parakeetCatalogueName();
    }
    state.downloadUpdate.reset();
    auto client = dependency<ModelManagerClient>();
    auto download = Effect<Action>::run([client, selection, model, generation](Send<Action> send) {
                        return downloadSelection(client, selection, model, generation, send);
                    })
                        .cancellable(CancelID::modelSelection, /*cancelInFlight*/ true);
    // While the store is downloading already its next states start no pass,
    // so the row of the size now being fetched is marked here.
    if (state.isDownloading) return Effect<Action>::merge(sendInternal(Internal::RefreshInstallationStates{}), download);
    return download;
}

Effect<Action> ModelsFeature::cancelSelectionDownload(State& state) const {
    // A failed pick can be cancelled as well, which clears its error. With neither a pick nor an
    // error there is nothing to undo.
    if (!state.pendingSelection && !state.downloadError) return Effect<Action>::none();
    state.targetingGeneration += 1;
    clearWork(state);
    // Cancelling the task ends the awaited client call; the store's transfer
    // stops with it. No setting is written.
    return Effect<Action>::merge(Effect<Action>::cancel(CancelID::modelSelection),
                                 sendInternal(Internal::RefreshInstallationStates{}));
}

// The point where a downloaded pick becomes the setting. Until then the previous engine and size
// stay in force, except for updateAvailable, which is written when picked.
Effect<Action> ModelsFeature::selectionDownloadFinished(State& state, std::uint64_t generation) const {
    // A result counts only for the current generation, with its pick still pending and no error
    // shown.
    if (generation != state.targetingGeneration || !state.pendingSelection || state.downloadError) {
        return Effect<Action>::none();
    }
    // Copied out because the reset on the next line destroys the original.
    const TranscriptionSelection pending = *state.pendingSelection;
    state.pendingSelection.reset();
    state.downloadingModelID.reset();
    state.downloadUpdate.reset();
    state.isDownloading = false;
    if (const auto* id = pending.whisperModelID()) {
        writeWhisperSelection(state, *id);
        return Effect<Action>::merge(sendInternal(Internal::RefreshInstallationStates{}),
                                     sendInternal(Internal::RefreshLanguages{}));
    }
    writeEngine(state, TranscriptionEngineType::parakeet);
    auto client = dependency<ModelManagerClient>();
    // The Parakeet check has no cancel ID, so a later pick does not stop it.
    return Effect<Action>::merge(
        Effect<Action>::run([client](Send<Action> send) { return checkParakeet(client, send); }),
        sendInternal(Internal::RefreshInstallationStates{}));
}

Effect<Action> ModelsFeature::selectionDownloadFailed(State& state, std::uint64_t generation,
                                                      const ModelError& error) const {
    // Failures of an abandoned or replaced pick must not show up as the error of the current one.
    if (generation != state.targetingGeneration) return Effect<Action>::none();
    // The pending selection is kept on purpose of the retry: RetrySelectionDownload and a repeated
    // pick both read it together with this error.
    state.downloadError = error;
    state.downloadingModelID.reset();
    state.downloadUpdate.reset();
    state.isDownloading = false;
    return sendInternal(Internal::RefreshInstallationStates{});
}

} // namespace voxlet::app
