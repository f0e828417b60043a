/*
 * Runs the Models page: settings bound to its controls, the picks made on it, and what is known of
 * the files on disk. Appearing fills the model list, then starts the status and progress streams
 * and a first installation pass. Free coroutines ask the client off the reducer and send their
 * answers back on the main actor as internal actions, so State changes only inside reduce. Picks
 * go to selection methods, whose results carry a generation that is compared with the current one.
 * Refreshes that can overlap share a cancel ID, so the newest replaces the older.
 */
#include "Voxlet/Logic/Models/ModelsFeature.hpp"

#include "Voxlet/Logic/Composable/ChildActionDefinition.hpp"
#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Dependencies/ModelManagerClient.hpp"
#include "Voxlet/Logic/Models/CoreMLAvailabilityKey.hpp"
#include "Voxlet/Logic/Dependencies/PersistedSetting.hpp"

#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"

#include "VoxletCore/Recognition/TranscriptionLanguagePolicy.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/SwitchTo.hpp"

#include <cmath>
#include <optional>

namespace voxlet {

std::string describeValue(const ModelError& error) { return "ModelError(" + error.description() + ")"; }

} // namespace voxlet

namespace voxlet::app {

std::string describeValue(ModelInstallationState state) {
    switch (state) {
    case ModelInstallationState::notInstalled: return "notInstalled";
    case ModelInstallationState::installedMetal: return "installedMetal";
    case ModelInstallationState::installedNeural: return "installedNeural";
    case ModelInstallationState::updateAvailable: return "updateAvailable";
    case ModelInstallationState::downloading: return "downloading";
    }
    // Reached only by a value outside the enumerators, as each of them returns above.
    return "ModelInstallationState";
}

// A Whisper pick shows its identifier in quotes, for example whisper(modelID: "x"), while Parakeet
// has none to show.
std::string describeValue(const TranscriptionSelection& selection) {
    if (const auto* id = selection.whisperModelID()) return "whisper(modelID: \"" + *id + "\")";
    return "parakeet";
}

namespace {

using Action = ModelsFeature::Action;
using Internal = ModelsFeature::Internal;
using concurrency::MainActor;
using concurrency::Task;

// Free coroutines, so each frame owns the client it calls.
Task<void> refreshParakeetStatus(ModelManagerClient client, Send<Action> send) {
    const bool downloaded = co_await client.isParakeetDownloaded();
    co_await concurrency::switchTo(MainActor::executor());
    // Tested after the hop, so an answer that arrives once the task is cancelled is dropped.
    if (concurrency::isCancelled()) co_return;
    send(ModelsFeature::internal(Internal::ParakeetStatusChanged{downloaded}));
}

// The store publishes a download's fraction for every chunk it writes (some
// hundreds a second over the loopback). The page shows whole percents, so a
// fraction within the percent last sent is dropped here, before the main
// actor; any other state is sent as it comes.
Task<void> observeModelStatusStream(ModelManagerClient client, Send<Action> send) {
    auto statuses = client.statusStream();
    std::optional<long> sentPercent; // of the last downloading state sent
    while (auto status = co_await statuses.next()) {
        // A non-null pointer means the state carries a download fraction.
        if (const double* progress = status->downloadProgress()) {
            // Fractions 0.421 and 0.424 both round to 42, so the second is skipped, while 0.426
            // rounds to 43 and is sent. A fraction that is not finite maps to -1, because lround
            // gives no defined result for it; a run of such values is sent once.
            const long percent = std::isfinite(*progress) ? std::lround(*progress * 100.0) : -1;
            if (sentPercent == percent) continue;
            sentPercent = percent;
        } else {
            // Forgets the last percent, so the next download's first fraction is sent even when it
            // rounds to the same number.
            sentPercent.reset();
        }
        co_await concurrency::switchTo(MainActor::executor());
        if (concurrency::isCancelled()) co_return;
        send(ModelsFeature::internal(Internal::ModelStateChanged{std::move(*status)}));
    }
}

// Unlike the status loop, this one forwards each update without thinning them out.
Task<void> observeDownloadProgressStream(ModelManagerClient client, Send<Action> send) {
    auto updates = client.downloadProgressStream();
    while (auto update = co_await updates.next()) {
        co_await concurrency::switchTo(MainActor::executor());
        if (concurrency::isCancelled()) co_return;
        send(ModelsFeature::internal(Internal::DownloadProgressUpdated{std::move(*update)}));
    }
}

Task<void> queryLanguages(ModelManagerClient client, Send<Action> send) {
    // Always the Whisper engine's list: only Whisper lets the user choose.
    const TranscriptionEngineType whisper = TranscriptionEngineType::whisper;
    // The client takes the engine's raw string as its identifier, not the enum-like type.
    const auto languages = co_await client.getAvailableLanguages(std::string(whisper.rawValue()));
    co_await concurrency::switchTo(MainActor::executor());
    if (concurrency::isCancelled()) co_return;
    std::vector<ModelsFeature::LanguageInfo> infos;
    infos.reserve(languages.size());
    for (const auto& language : languages) infos.push_back({language.code, language.name});
    send(ModelsFeature::internal(Internal::LanguagesUpdated{std::move(infos)}));
}

// What one pass needs, copied out of State inside the reducer. The coroutine can then work away
// from the main actor without reading state that may change under it.
struct InstallationSnapshot {
    std::vector<WhisperModel> models;
    bool isDownloading = false;
    std::optional<std::string> downloadingModelID;
    bool encoderSwitchOn = false; // the Core ML switch, and a system that can use it
};

// Works out one installation state per model and reports them together. Models are asked about one
// after another, so a cancelled pass stops after the current one.
Task<void> installationPass(ModelManagerClient client, InstallationSnapshot snapshot, Send<Action> send) {
    std::map<std::string, ModelInstallationState> states;
    for (const auto& model : snapshot.models) {
        ModelInstallationState state = ModelInstallationState::notInstalled;
        // The size being fetched is marked without asking about its files, so its row shows the
        // download whatever is already on disk. Both conditions are needed: a name left set while
        // nothing downloads does not count.
        if (snapshot.isDownloading && snapshot.downloadingModelID == model.name) {
            state = ModelInstallationState::downloading;
        } else {
            const auto artifacts = co_await client.whisperModelArtifacts(model);
            // The main file is tested first, so an encoder on its own does not make a size
            // installed.
            if (!artifacts.hasBinary) {
                state = ModelInstallationState::notInstalled;
            } else if (!snapshot.encoderSwitchOn) {
                state = ModelInstallationState::installedMetal;
            } else {
                // With the switch on, a main file without its encoder gives updateAvailable. The
                // same files with the switch off give installedMetal, so flipping the switch
                // changes the result without any file changing.
                state = artifacts.hasCoreML ? ModelInstallationState::installedNeural
                                            : ModelInstallationState::updateAvailable;
            }
        }
        states[model.name] = state;
        // A newer pass cancels this one through their shared ID, and stopping here saves the
        // remaining client calls.
        if (concurrency::isCancelled()) co_return;
    }
    co_await concurrency::switchTo(MainActor::executor());
    if (concurrency::isCancelled()) co_return;
    // Sent as one complete map, so the page does not show a mix of old and new results from a
    // half-finished pass.
    send(ModelsFeature::internal(Internal::InstallationStatesRefreshed{std::move(states)}));
}

Effect<Action> sendInternal(Internal::Action action) { return Effect<Action>::send(ModelsFeature::internal(std::move(action))); }

// Runs without a cancel ID, so starting another check does not stop this one. The client is taken
// from the container here, in the reducer, and copied into the effect.
Effect<Action> parakeetCheck() {
    auto client = dependency<ModelManagerClient>();
    return Effect<Action>::run([client](Send<Action> send) { return refreshParakeetStatus(client, send); });
}

} // namespace

// Copies only the persisted choices. The model list, installation states and download fields keep
// their defaults until the page appears and its first actions fill them.
ModelsFeature::State ModelsFeature::State::from(const SettingsSnapshot& settings) {
    State state;
    state.selectedTranscriptionEngine = settings.selectedTranscriptionEngine;
    state.enableCoreML = settings.enableCoreML;
    state.selectedTranscriptionLanguage = settings.selectedTranscriptionLanguage;
    state.enableWhisperPrewarming = settings.enableWhisperPrewarming;
    state.selectedWhisperModel = settings.selectedWhisperModel;
    return state;
}

Reducer<ModelsFeature::State, Action> ModelsFeature::body() {
    // The binding reducer is listed first because reduceBinding expects the new value to be in
    // State already when it publishes it.
    return combine<State, Action>({bindingReducer<State, Action>(), reducer(ModelsFeature{})});
}

// Sorts an action by its source. The final std::get relies on Internal being the only alternative
// left and would throw for another one.
Effect<Action> ModelsFeature::reduce(State& state, const Action& action) const {
    if (const auto* binding = std::get_if<BindingAction<State>>(&action)) return reduceBinding(state, *binding);
    if (const auto* view = std::get_if<View>(&action)) return reduceView(state, view->action);
    return reduceInternal(state, std::get<Internal>(action).action);
}

// Follows up a change made by a control: the field already holds the new value, and this writes it
// through to the settings and starts whatever depends on it.
Effect<Action> ModelsFeature::reduceBinding(State& state, const BindingAction<State>& binding) const {
    if (binding.sets(&State::selectedTranscriptionEngine)) {
        state.selectedTranscriptionEngine =
            publishSetting(state.selectedTranscriptionEngine, &SettingsSnapshot::selectedTranscriptionEngine);
        // Only Whisper has a language list to load; switching to Parakeet leaves the old list in
        // place.
        return state.isWhisperActive() ? sendInternal(Internal::RefreshLanguages{}) : Effect<Action>::none();
    }
    if (binding.sets(&State::enableCoreML)) {
        state.enableCoreML = publishSetting(state.enableCoreML, &SettingsSnapshot::enableCoreML);
        // The switch decides between installedMetal and the two encoder states, so the rows must
        // be worked out again.
        return sendInternal(Internal::RefreshInstallationStates{});
    }
    if (binding.sets(&State::selectedTranscriptionLanguage)) {
        state.selectedTranscriptionLanguage =
            publishSetting(state.selectedTranscriptionLanguage, &SettingsSnapshot::selectedTranscriptionLanguage);
    } else if (binding.sets(&State::enableWhisperPrewarming)) {
        state.enableWhisperPrewarming =
            publishSetting(state.enableWhisperPrewarming, &SettingsSnapshot::enableWhisperPrewarming);
    } else if (binding.sets(&State::selectedWhisperModel)) {
        state.selectedWhisperModel =
            publishSetting(state.selectedWhisperModel, &SettingsSnapshot::selectedWhisperModel);
    }
    // The language, prewarming and size bindings end here: they are stored, but no refresh
    // follows. Fields without a setting pass through unchanged.
    return Effect<Action>::none();
}

Effect<Action> ModelsFeature::reduceView(State& state, const View::Action& action) const {
    return std::visit(
        [&](const auto& a) -> Effect<Action> {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, View::OnAppear>) {
                // The order matters: the first action fills availableWhisperModels, and the
                // installation pass started by the second takes its models from that list.
                // Reversed, the pass could run over an empty list.
                return Effect<Action>::concatenate(sendInternal(Internal::PrepareTransientModelsUIState{}),
                                                   sendInternal(Internal::StartSettingsObservation{}));
            } else if constexpr (std::is_same_v<A, View::OnDisappear>) {
                // Stops only the two streams. A selection download has its own ID and goes on
                // after the page is gone.
                return Effect<Action>::merge(Effect<Action>::cancel(CancelID::modelStatusStream),
                                             Effect<Action>::cancel(CancelID::modelDownloadProgressStream));
            } else if constexpr (std::is_same_v<A, View::SelectParakeet>) {
                return selectParakeet(state);
            } else if constexpr (std::is_same_v<A, View::SelectWhisperModel>) {
                return selectWhisperModel(a.model, state);
            } else if constexpr (std::is_same_v<A, View::CancelSelectionDownload>) {
                return cancelSelectionDownload(state);
            } else if constexpr (std::is_same_v<A, View::RetrySelectionDownload>) {
                // A failed download leaves its pick pending, which is what makes a retry possible.
                // Without one there is nothing to repeat.
                if (!state.pendingSelection) return Effect<Action>::none();
                // A copy is passed because beginSelectionDownload assigns to
                // state.pendingSelection, which a reference would alias.
                const TranscriptionSelection pending = *state.pendingSelection;
                return beginSelectionDownload(pending, state);
            } else {
                // Dismisses the error together with its pick, so a later retry finds nothing.
                // Settings keep their values.
                state.downloadError.reset();
                state.pendingSelection.reset();
                return Effect<Action>::none();
            }
        },
        action);
}

// Handles what effects send back and what other branches request. The last branch takes the one
// alternative not named above it, so a new internal action needs its own branch before it.
Effect<Action> ModelsFeature::reduceInternal(State& state, const Internal::Action& action) const {
    return std::visit(
        [&](const auto& a) -> Effect<Action> {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, Internal::PrepareTransientModelsUIState>) {
                // Filled again each time the page appears; later passes and downloads read this
                // list.
                state.availableWhisperModels = WhisperModel::allModels();
                state.sourceInForce = dependency<ModelManagerClient>().sourceInForce();
                state.sourceWarnings = dependency<ModelManagerClient>().sourceWarnings();
                return parakeetCheck();
            } else if constexpr (std::is_same_v<A, Internal::StartSettingsObservation>) {
                auto client = dependency<ModelManagerClient>();
                // The streams run for as long as the page is shown, so they are merged with the
                // refreshes rather than queued. Within the concatenation, the installation states
                // are requested before the languages. Appearing again replaces both streams, as
                // their IDs cancel what is in flight.
                return Effect<Action>::merge(
                    Effect<Action>::concatenate(sendInternal(Internal::RefreshInstallationStates{}),
                                                sendInternal(Internal::RefreshLanguages{})),
                    Effect<Action>::run([client](Send<Action> send) { return observeModelStatusStream(client, send); })
                        .cancellable(CancelID::modelStatusStream, /*cancelInFlight*/ true),
                    Effect<Action>::run(
                        [client](Send<Action> send) { return observeDownloadProgressStream(client, send); })
                        .cancellable(CancelID::modelDownloadProgressStream, /*cancelInFlight*/ true));
            } else if constexpr (std::is_same_v<A, Internal::RefreshLanguages>) {
                // Callers may request this without checking the engine; with Parakeet active the
                // request ends here.
                if (!state.isWhisperActive()) return Effect<Action>::none();
                auto client = dependency<ModelManagerClient>();
                return Effect<Action>::run([client](Send<Action> send) { return queryLanguages(client, send); })
                    .cancellable(CancelID::languageRefresh, /*cancelInFlight*/ true);
            } else if constexpr (std::is_same_v<A, Internal::LanguagesUpdated>) {
                // The engine may have changed while the query was running, and a Whisper list must
                // not then alter the language setting.
                if (!state.isWhisperActive()) return Effect<Action>::none();
                std::vector<TranscriptionLanguage> languages;
                std::vector<std::string> codes;
                for (const auto& info : a.languages) {
                    languages.push_back({info.code, info.name});
                    codes.push_back(info.code);
                }
                state.languages = std::move(languages);
                // The stored language may be absent from the new list, so the policy picks the
                // code to use from the stored one and the codes on offer.
                const std::string resolved =
                    TranscriptionLanguagePolicy::resolvedCode(state.selectedTranscriptionLanguage, codes);
                // Published only when the policy changed the code, so an unchanged choice causes
                // no write.
                if (resolved != state.selectedTranscriptionLanguage) {
                    state.selectedTranscriptionLanguage =
                        publishSetting(resolved, &SettingsSnapshot::selectedTranscriptionLanguage);
                }
                return Effect<Action>::none();
            } else if constexpr (std::is_same_v<A, Internal::ModelStateChanged>) {
                // Stored before the early return below, so the shown progress moves on even when
                // no pass is started.
                state.modelState = a.state;
                if (a.state.kind() == ModelState::Kind::downloading) {
                    // A download's progress changes no file on disk: the pass
                    // runs when one starts (its row shows it) and again when
                    // it ends, not for every fraction.
                    if (state.isDownloading) return Effect<Action>::none();
                    // Set before the refresh is sent, since the pass copies this flag to decide
                    // whether a row shows as downloading.
                    state.isDownloading = true;
                    return sendInternal(Internal::RefreshInstallationStates{});
                }
                // Any state other than downloading ends the shown transfer, errors included. The
                // pending selection stays, because its own finished or failed action settles it.
                state.isDownloading = false;
                state.downloadingModelID.reset();
                // Files may have changed, so both kinds are looked up again: Parakeet through its
                // single check, then the Whisper sizes through a pass.
                return Effect<Action>::concatenate(parakeetCheck(), sendInternal(Internal::RefreshInstallationStates{}));
            } else if constexpr (std::is_same_v<A, Internal::DownloadProgressUpdated>) {
                state.downloadUpdate = a.update;
                return Effect<Action>::none();
            } else if constexpr (std::is_same_v<A, Internal::ParakeetStatusChanged>) {
                state.parakeetDownloaded = a.downloaded;
                // Lets the page tell "not downloaded" from "not asked yet", as parakeetDownloaded
                // alone cannot. It is not reset here once set.
                state.parakeetStatusLoaded = true;
                return Effect<Action>::none();
            } else if constexpr (std::is_same_v<A, Internal::RefreshInstallationStates>) {
                auto client = dependency<ModelManagerClient>();
                // The dependency is something to call and may be empty. It is tested before the
                // call in the snapshot below, and an empty one counts as no Core ML.
                const auto coreMLAvailable = dependency<CoreMLAvailabilityKey>();
                InstallationSnapshot snapshot{state.availableWhisperModels, state.isDownloading,
                                              state.downloadingModelID,
                                              state.enableCoreML && coreMLAvailable && coreMLAvailable()};
                // A new request cancels the running pass, so an older snapshot does not overwrite
                // the result of a newer one.
                return Effect<Action>::run([client, snapshot](Send<Action> send) {
                           return installationPass(client, snapshot, send);
                       })
                    .cancellable(CancelID::installationStateRefresh, /*cancelInFlight*/ true);
            } else if constexpr (std::is_same_v<A, Internal::InstallationStatesRefreshed>) {
                // Replaces the whole map, so models that are no longer listed drop out.
                state.installationStates = a.states;
                return Effect<Action>::none();
            } else if constexpr (std::is_same_v<A, Internal::ActivateWhisperSelection>) {
                // The check ran while the user could pick something else. If verification began as
                // 7 and another pick made the count 8, this answer is ignored and no setting is
                // written.
                if (a.generation != state.targetingGeneration) return Effect<Action>::none();
                writeWhisperSelection(state, a.modelID);
                // Sent after the write, because the refresh is ignored while Parakeet is the
                // engine.
                return sendInternal(Internal::RefreshLanguages{});
            } else if constexpr (std::is_same_v<A, Internal::WhisperSelectionMissing>) {
                if (a.generation != state.targetingGeneration) return Effect<Action>::none();
                // The files turned out to be missing, so the pick continues as a download. That
                // raises the generation once more, from 7 to 8 for example, and the finished check
                // can no longer match.
                return beginSelectionDownload(TranscriptionSelection::whisper(a.model.name), state);
            } else if constexpr (std::is_same_v<A, Internal::SelectionDownloadFinished>) {
                return selectionDownloadFinished(state, a.generation);
            } else {
                // Only SelectionDownloadFailed is left here. The generation is passed on, as that
                // method does the comparison itself.
                return selectionDownloadFailed(state, a.generation, a.error);
            }
        },
        action);
}

// Equality and the dumps, from the field lists.
VOXLET_VALUE_DEFINITION(ModelsFeature::State)
VOXLET_VALUE_DEFINITION(ModelsFeature::LanguageInfo)
VOXLET_VALUE_DEFINITION(ModelsFeature::View::SelectWhisperModel)
VOXLET_VALUE_DEFINITION(ModelsFeature::View)
VOXLET_VALUE_DEFINITION(ModelsFeature::Internal::LanguagesUpdated)
VOXLET_VALUE_DEFINITION(ModelsFeature::Internal::ModelStateChanged)
VOXLET_VALUE_DEFINITION(ModelsFeature::Internal::DownloadProgressUpdated)
VOXLET_VALUE_DEFINITION(ModelsFeature::Internal::ParakeetStatusChanged)
VOXLET_VALUE_DEFINITION(ModelsFeature::Internal::InstallationStatesRefreshed)
VOXLET_VALUE_DEFINITION(ModelsFeature::Internal::ActivateWhisperSelection)
VOXLET_VALUE_DEFINITION(ModelsFeature::Internal::WhisperSelectionMissing)
VOXLET_VALUE_DEFINITION(ModelsFeature::Internal::SelectionDownloadFinished)
VOXLET_VALUE_DEFINITION(ModelsFeature::Internal)

// The parents' cases that hold this feature's actions.
VOXLET_CHILD_ACTION(ModelsFeature)

} // namespace voxlet::app
