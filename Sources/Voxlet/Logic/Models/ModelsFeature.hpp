/*
 * Declares the state, the messages and the reducer steps behind the page where the user picks a
 * speech model. User input arrives as View, the feature's own requests and results as Internal,
 * and direct edits of State fields as BindingAction, with one private handler for each of the
 * three. Selection work sends a generation number along with its messages, so that a late answer
 * can be told from a current one. The methods are const and the struct has no data members of its
 * own: whatever must outlive one action sits in State.
 */
#pragma once

#include "Voxlet/Logic/Composable/BindingAction.hpp"
#include "Voxlet/Logic/Composable/Describe.hpp"
#include "Voxlet/Logic/Composable/Effect.hpp"
#include "Voxlet/Logic/Composable/Reducer.hpp"
#include "Voxlet/Logic/Dependencies/DownloadProgressUpdate.hpp"
#include "Voxlet/Logic/Models/ModelInstallationState.hpp"
#include "Voxlet/Logic/Models/ModelManagerFeature.hpp"
#include "Voxlet/Logic/Models/TranscriptionSelection.hpp"

#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Models/ModelError.hpp"
#include "VoxletCore/Models/ModelState.hpp"
#include "VoxletCore/Foundation/TranscriptionEngineType.hpp"
#include "VoxletCore/Models/WhisperModel.hpp"
#include "VoxletCore/Recognition/TranscriptionEngining.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace voxlet {
// A forward declaration is enough here, since State::from takes the snapshot by reference; code
// that builds or reads one needs the full type.
struct SettingsSnapshot;

// Turns an error into text as one value, where the two types below are described field by field.
std::string describeValue(const ModelError& error);
// Lives in voxlet, the namespace of WhisperModel, so that argument-dependent lookup can find it:
// the template argument of std::type_identity adds that namespace to the search. The tag carries
// only the type, so no model object is needed to ask for its fields.
constexpr auto describedFields(std::type_identity<WhisperModel>) {
    return std::make_tuple(app::field<&WhisperModel::name>("name"), app::field<&WhisperModel::filename>("filename"));
}
// Found by the same lookup as the overload above, so it must also stay in the namespace of its
// type.
constexpr auto describedFields(std::type_identity<TranscriptionLanguage>) {
    return std::make_tuple(app::field<&TranscriptionLanguage::code>("code"),
                           app::field<&TranscriptionLanguage::name>("name"));
}
} // namespace voxlet

namespace voxlet::app {

// The Models page: which recognition engine and Whisper size the settings
// name, which sizes are on disk, the download a pick starts (the choice
// becomes the setting only once its files are there), and the Whisper
// options. Uses the container's ModelManagerClient, SettingsClient (through
// the setting writer) and CoreMLAvailabilityKey. A child of the settings window.
struct ModelsFeature {
    struct State {
        // The first five members mirror stored settings. The constants are only the starting
        // values of a State made without from().
        TranscriptionEngineType selectedTranscriptionEngine = Constants::Defaults::selectedTranscriptionEngine;
        bool enableCoreML = Constants::Defaults::enableCoreML;
        std::string selectedTranscriptionLanguage{Constants::Defaults::selectedTranscriptionLanguage};
        bool enableWhisperPrewarming = Constants::Defaults::enableWhisperPrewarming;
        std::string selectedWhisperModel{Constants::Defaults::selectedWhisperModel};
        std::vector<WhisperModel> availableWhisperModels;
        std::vector<TranscriptionLanguage> languages;
        // A size without an entry counts as not installed when picked, but
        // its row tells it apart (no download asked for).
        std::map<std::string, ModelInstallationState> installationStates;
        // At most one choice is in flight, whichever engine it belongs to. It is kept apart from
        // the selected engine and size, so the row in use stays active while another one
        // downloads.
        std::optional<TranscriptionSelection> pendingSelection; // being fetched, or failed
        // Read together with pendingSelection: the rows show a pending choice without an error as
        // downloading, and the same choice with an error as failed. Clearing one without the other
        // therefore changes the row's layout.
        std::optional<ModelError> downloadError;                // of the pending choice
        std::optional<std::string> downloadingModelID;          // a size name or "parakeet-v3"
        bool isDownloading = false;                             // the store's state is downloading
        bool parakeetDownloaded = false;
        // While this is false, parakeetDownloaded says nothing yet: the row shows that it is
        // checking, and no download is asked for.
        bool parakeetStatusLoaded = false;
        // Takes precedence over the progress inside modelState when the page works out its
        // fraction; that value counts only while this is empty.
        std::optional<DownloadProgressUpdate> downloadUpdate;
        ModelState modelState = ModelState::initializing();
        // Where the model files come from, as the store says when the page appears.
        std::string sourceInForce;
        std::vector<std::string> sourceWarnings; // of models not needed now
        // Raised (wrapping) whenever selection work starts or is abandoned;
        // a result carrying another value is stale and dropped.
        std::uint64_t targetingGeneration = 0;

        // The five settings as the settings hold them (SettingsTable::read
        // of a store, or a snapshot of the container's).
        static State from(const SettingsSnapshot& settings);

        // Tells what the settings name, not whether the files are there. The row presentation
        // treats any other engine as Parakeet.
        bool isWhisperActive() const { return selectedTranscriptionEngine == TranscriptionEngineType::whisper; }

        VOXLET_VALUE(State);
        // Pairs each member with its text name, in the order of declaration. A member added to
        // State needs an entry here too, or its description leaves it out.
        static constexpr auto fields() {
            return std::make_tuple(
                field<&State::selectedTranscriptionEngine>("selectedTranscriptionEngine"),
                field<&State::enableCoreML>("enableCoreML"),
                field<&State::selectedTranscriptionLanguage>("selectedTranscriptionLanguage"),
                field<&State::enableWhisperPrewarming>("enableWhisperPrewarming"),
                field<&State::selectedWhisperModel>("selectedWhisperModel"),
                field<&State::availableWhisperModels>("availableWhisperModels"),
                field<&State::languages>("languages"), field<&State::installationStates>("installationStates"),
                field<&State::pendingSelection>("pendingSelection"), field<&State::downloadError>("downloadError"),
                field<&State::downloadingModelID>("downloadingModelID"), field<&State::isDownloading>("isDownloading"),
                field<&State::parakeetDownloaded>("parakeetDownloaded"),
                field<&State::parakeetStatusLoaded>("parakeetStatusLoaded"),
                field<&State::downloadUpdate>("downloadUpdate"), field<&State::modelState>("modelState"),
                field<&State::sourceInForce>("sourceInForce"), field<&State::sourceWarnings>("sourceWarnings"),
                field<&State::targetingGeneration>("targetingGeneration"));
        }
    };

    // Carries languages inside LanguagesUpdated. State::languages holds TranscriptionLanguage
    // instead, so the code and name have to be carried over into that type.
    struct LanguageInfo {
        std::string code;
        std::string name;
        VOXLET_VALUE(LanguageInfo);
        static constexpr auto fields() {
            return std::make_tuple(field<&LanguageInfo::code>("code"), field<&LanguageInfo::name>("name"));
        }
    };

    // What the page reports. The alternatives sit in a variant of their own, which keeps the outer
    // Action at three cases and lets reduceView handle them without seeing internal messages.
    struct View {
        // Empty, yet it needs its own operator==: comparing two std::variant values requires that
        // every alternative can be compared.
        struct OnAppear {
            bool operator==(const OnAppear&) const = default;
        };
        struct OnDisappear {
            bool operator==(const OnDisappear&) const = default;
        };
        struct SelectParakeet {
            bool operator==(const SelectParakeet&) const = default;
        };
        // Carries the whole model and not just its name, because selectWhisperModel and
        // verifyInstalledWhisperModel both take a WhisperModel.
        struct SelectWhisperModel {
            WhisperModel model;
            VOXLET_VALUE(SelectWhisperModel);
            static constexpr auto fields() { return std::make_tuple(field<&SelectWhisperModel::model>("model")); }
        };
        struct CancelSelectionDownload {
            bool operator==(const CancelSelectionDownload&) const = default;
        };
        // Names no model, so the choice to repeat has to come from the state, where a failed
        // choice stays in pendingSelection.
        struct RetrySelectionDownload {
            bool operator==(const RetrySelectionDownload&) const = default;
        };
        struct DismissSelectionError {
            bool operator==(const DismissSelectionError&) const = default;
        };
        using Action = std::variant<OnAppear, OnDisappear, SelectParakeet, SelectWhisperModel, CancelSelectionDownload,
                                    RetrySelectionDownload, DismissSelectionError>;

        // A View made without a value holds OnAppear, the first alternative, so reordering the
        // list above changes that default.
        Action action;
        VOXLET_VALUE(View);
        static constexpr auto fields() { return std::make_tuple(field<&View::action>("action")); }
    };

    // Messages the feature addresses to itself: requests for work, such as RefreshLanguages, and
    // the results that come back, such as LanguagesUpdated. Results travel as actions because an
    // effect has no State to write to; only a reducer step does.
    struct Internal {
        struct PrepareTransientModelsUIState {
            bool operator==(const PrepareTransientModelsUIState&) const = default;
        };
        struct StartSettingsObservation {
            bool operator==(const StartSettingsObservation&) const = default;
        };
        struct RefreshLanguages {
            bool operator==(const RefreshLanguages&) const = default;
        };
        struct LanguagesUpdated {
            std::vector<LanguageInfo> languages;
            VOXLET_VALUE(LanguagesUpdated);
            static constexpr auto fields() { return std::make_tuple(field<&LanguagesUpdated::languages>("languages")); }
        };
        struct ModelStateChanged {
            ModelState state;
            VOXLET_VALUE(ModelStateChanged);
            static constexpr auto fields() { return std::make_tuple(field<&ModelStateChanged::state>("state")); }
        };
        struct DownloadProgressUpdated {
            DownloadProgressUpdate update;
            VOXLET_VALUE(DownloadProgressUpdated);
            static constexpr auto fields() {
                return std::make_tuple(field<&DownloadProgressUpdated::update>("update"));
            }
        };
        struct ParakeetStatusChanged {
            bool downloaded;
            VOXLET_VALUE(ParakeetStatusChanged);
            static constexpr auto fields() {
                return std::make_tuple(field<&ParakeetStatusChanged::downloaded>("downloaded"));
            }
        };
        struct RefreshInstallationStates {
            bool operator==(const RefreshInstallationStates&) const = default;
        };
        // Brings a map keyed by size name, the same shape as State::installationStates. A size
        // missing from it is not the same as one marked notInstalled: only the latter makes an
        // active row ask for a download.
        struct InstallationStatesRefreshed {
            std::map<std::string, ModelInstallationState> states;
            VOXLET_VALUE(InstallationStatesRefreshed);
            static constexpr auto fields() {
                return std::make_tuple(field<&InstallationStatesRefreshed::states>("states"));
            }
        };
        // Needs only the name, as writeWhisperSelection takes nothing more, whereas
        // WhisperSelectionMissing carries the full model.
        struct ActivateWhisperSelection {
            std::string modelID;
            // Held against State::targetingGeneration: a message that carries 4 after the counter
            // has moved on to 5 belongs to an abandoned choice. Without the check, an old answer
            // could overwrite a newer pick.
            std::uint64_t generation;
            VOXLET_VALUE(ActivateWhisperSelection);
            static constexpr auto fields() {
                return std::make_tuple(field<&ActivateWhisperSelection::modelID>("modelID"),
                                       field<&ActivateWhisperSelection::generation>("generation"));
            }
        };
        struct WhisperSelectionMissing {
            WhisperModel model;
            std::uint64_t generation;
            VOXLET_VALUE(WhisperSelectionMissing);
            static constexpr auto fields() {
                return std::make_tuple(field<&WhisperSelectionMissing::model>("model"),
                                       field<&WhisperSelectionMissing::generation>("generation"));
            }
        };
        // Says which run ended but not which model it fetched; that has to be read from the
        // pending choice, which is why the generation must match first.
        struct SelectionDownloadFinished {
            std::uint64_t generation;
            VOXLET_VALUE(SelectionDownloadFinished);
            static constexpr auto fields() {
                return std::make_tuple(field<&SelectionDownloadFinished::generation>("generation"));
            }
        };
        struct SelectionDownloadFailed {
            std::uint64_t generation;
            ModelError error;
            bool operator==(const SelectionDownloadFailed&) const = default;
            // ModelError has no default value, so the member count cannot be
            // checked: the fields are written by hand.
            friend void describeFields(FieldWriter& out, const SelectionDownloadFailed& failed) {
                // Keep these names in step with the members by hand; a member added to the struct
                // but not here would be missing from the description without an error.
                out.field("generation", failed.generation).field("error", failed.error);
            }
        };
        using Action = std::variant<PrepareTransientModelsUIState, StartSettingsObservation, RefreshLanguages,
                                    LanguagesUpdated, ModelStateChanged, DownloadProgressUpdated,
                                    ParakeetStatusChanged, RefreshInstallationStates, InstallationStatesRefreshed,
                                    ActivateWhisperSelection, WhisperSelectionMissing, SelectionDownloadFinished,
                                    SelectionDownloadFailed>;

        // PrepareTransientModelsUIState comes first in the variant and is therefore the default
        // value.
        Action action;
        VOXLET_VALUE(Internal);
        static constexpr auto fields() { return std::make_tuple(field<&Internal::action>("action")); }
    };

    using Action = std::variant<BindingAction<State>, View, Internal>;

    // Takes the inner variant by value, so a caller can pass a bare alternative such as
    // View::OnAppear{} and gets it wrapped twice, first in View and then in Action.
    static Action view(View::Action action) { return Action(View{std::move(action)}); }
    static Action internal(Internal::Action action) { return Action(Internal{std::move(action)}); }

    // Keys by which running effects are told apart for cancelling. Selection has a single key for
    // both engines, in line with the single pendingSelection.
    enum class CancelID { modelStatusStream, modelDownloadProgressStream, languageRefresh, installationStateRefresh,
                          modelSelection };

    // The two texts of the flow's own failures (as ModelError::unknown).
    static constexpr std::string_view notInCatalogText = "The selected Whisper model is not in the catalog.";
    static constexpr std::string_view stillMissingText = "The model files are still missing after the download.";

    // The binding step, then reduce().
    static Reducer<State, Action> body();
    // Changes to the page go straight into state, while work that takes time is returned as an
    // effect and answers through a later action.
    Effect<Action> reduce(State& state, const Action& action) const;

private:
    Effect<Action> reduceBinding(State& state, const BindingAction<State>& binding) const;
    Effect<Action> reduceView(State& state, const View::Action& action) const;
    Effect<Action> reduceInternal(State& state, const Internal::Action& action) const;

    // The selection flow (ModelsFeature+Selection.cpp).
    Effect<Action> selectParakeet(State& state) const;
    Effect<Action> selectWhisperModel(const WhisperModel& model, State& state) const;
    // Takes a TranscriptionSelection and not a WhisperModel, so one download path can serve
    // Parakeet and the Whisper sizes alike.
    Effect<Action> beginSelectionDownload(const TranscriptionSelection& selection, State& state) const;
    // Hands back an effect, so the answer may arrive after the user has picked something else;
    // that is what the generation in the internal messages is for.
    Effect<Action> verifyInstalledWhisperModel(const WhisperModel& model, State& state) const;
    Effect<Action> cancelSelectionDownload(State& state) const;
    Effect<Action> selectionDownloadFinished(State& state, std::uint64_t generation) const;
    // Gets the generation apart from the error, so that the failure of an abandoned download can
    // be told from that of the current one before the state is touched.
    Effect<Action> selectionDownloadFailed(State& state, std::uint64_t generation, const ModelError& error) const;
    // Writes the size, then "whisper", keeping what the settings hand back.
    void writeWhisperSelection(State& state, const std::string& modelID) const;
    // Takes no size, as Parakeet has none to store. On the Whisper path the engine is written
    // after the size, so once the settings say "whisper" the new size is already in place.
    void writeEngine(State& state, TranscriptionEngineType engine) const;
};

} // namespace voxlet::app
