#include "Voxlet/Logic/Voices/VoicesFeature.hpp"

#include "Voxlet/Logic/Composable/ChildActionDefinition.hpp"
#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Dependencies/ModelManagerClient.hpp"
#include "Voxlet/Logic/Dependencies/PersistedSetting.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"

#include "VoxletCore/Foundation/TTSLanguagePolicy.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/SwitchTo.hpp"

namespace voxlet::app {

namespace {

using Action = VoicesFeature::Action;
using State = VoicesFeature::State;

enum class CancelID { voiceCatalog, voiceFilter };

// Free coroutines, so each frame owns the client it calls.
concurrency::Task<void> followCatalog(ModelManagerClient client, Send<Action> send) {
    auto lists = client.voices();
    while (auto list = co_await lists.next()) {
        co_await concurrency::switchTo(concurrency::MainActor::executor());
        // A list that arrives after a newer subscription took over is dropped.
        if (concurrency::isCancelled()) co_return;
        send(VoicesFeature::internal(VoicesFeature::Internal::VoicesUpdated{std::move(*list)}));
    }
}

concurrency::Task<void> filterCatalog(ModelManagerClient client, std::string query) {
    co_await client.filterVoices(std::move(query), std::nullopt);
}

concurrency::Task<void> fetchStyle(ModelManagerClient client, VoiceInfo voice) {
    co_await client.ensureModelParams(std::move(voice));
}

bool isPreviewing(const State& state, const VoiceInfo& voice) {
    return state.isPreviewPlaying && state.previewVoiceID == voice.name;
}

Effect<Action> reactToBinding(State& state, const BindingAction<State>& binding) {
    if (binding.sets(&State::searchQuery)) {
        // The model manager narrows its one list; the result comes back
        // through the catalogue subscription.
        auto client = dependency<ModelManagerClient>();
        return Effect<Action>::run([client, query = state.searchQuery](Send<Action>) {
                   return filterCatalog(client, query);
               })
            .cancellable(CancelID::voiceFilter, /*cancelInFlight*/ true);
    }
    if (binding.sets(&State::selectedTTSLanguage)) {
        state.selectedTTSLanguage = publishSetting(TTSLanguagePolicy::normalized(state.selectedTTSLanguage),
                                                   &SettingsSnapshot::selectedTTSLanguage);
    }
    return Effect<Action>::none();
}

Effect<Action> reactToView(State& state, const VoicesFeature::ViewAction& view) {
    using View = VoicesFeature::View;
    using Delegate = VoicesFeature::Delegate;
    if (const auto* tapped = std::get_if<View::PreviewTapped>(&view)) {
        if (isPreviewing(state, tapped->voice)) return Effect<Action>::send(VoicesFeature::delegate(Delegate::PreviewStopRequested{}));
        return Effect<Action>::send(VoicesFeature::delegate(Delegate::PreviewSpeakRequested{
            TTSLanguagePolicy::previewPhrase(state.selectedTTSLanguage), tapped->voice.name}));
    }
    if (const auto* tapped = std::get_if<View::SelectTapped>(&view)) {
        state.selectedVoiceID = publishSetting(tapped->voice.name, &SettingsSnapshot::selectedVoiceID);
        auto client = dependency<ModelManagerClient>();
        return Effect<Action>::run([client, voice = tapped->voice](Send<Action>) { return fetchStyle(client, voice); });
    }
    if (std::holds_alternative<View::MenuSubscribeToVoiceCatalog>(view)) {
        auto client = dependency<ModelManagerClient>();
        return Effect<Action>::merge(
            Effect<Action>::cancel(CancelID::voiceCatalog),
            Effect<Action>::run([client](Send<Action> send) { return followCatalog(client, send); })
                .cancellable(CancelID::voiceCatalog, /*cancelInFlight*/ true));
    }
    if (std::holds_alternative<View::OnDisappear>(view) && state.isPreviewPlaying) {
        return Effect<Action>::send(VoicesFeature::delegate(Delegate::PreviewStopRequested{}));
    }
    return Effect<Action>::none();
}

} // namespace

VoicesFeature::State VoicesFeature::State::initial() {
    const SettingsSnapshot settings = dependency<SettingsClient>().snapshot();
    State state;
    state.selectedVoiceID = settings.selectedVoiceID;
    state.selectedTTSLanguage = settings.selectedTTSLanguage;
    return state;
}

Effect<Action> VoicesFeature::reduce(State& state, const Action& action) const {
    if (const auto* binding = std::get_if<BindingAction<State>>(&action)) {
        binding->apply(state);
        return reactToBinding(state, *binding);
    }
    if (const auto* view = std::get_if<View>(&action)) return reactToView(state, view->action);
    if (const auto* internal = std::get_if<Internal>(&action)) {
        if (const auto* updated = std::get_if<Internal::VoicesUpdated>(&internal->action)) {
            state.voices = updated->list;
        } else {
            const auto& changed = std::get<Internal::SessionPreviewStateChanged>(internal->action);
            state.previewVoiceID = changed.previewVoiceID;
            state.isPreviewPlaying = changed.isPreviewPlaying;
        }
    }
    return Effect<Action>::none();
}

// Equality and the dumps, from the field lists.
VOXLET_VALUE_DEFINITION(VoicesFeature::State)
VOXLET_VALUE_DEFINITION(VoicesFeature::View::PreviewTapped)
VOXLET_VALUE_DEFINITION(VoicesFeature::View::SelectTapped)
VOXLET_VALUE_DEFINITION(VoicesFeature::View)
VOXLET_VALUE_DEFINITION(VoicesFeature::Internal::VoicesUpdated)
VOXLET_VALUE_DEFINITION(VoicesFeature::Internal::SessionPreviewStateChanged)
VOXLET_VALUE_DEFINITION(VoicesFeature::Internal)
VOXLET_VALUE_DEFINITION(VoicesFeature::Delegate::PreviewSpeakRequested)
VOXLET_VALUE_DEFINITION(VoicesFeature::Delegate)

// The parents' cases that hold this feature's actions.
VOXLET_CHILD_ACTION(VoicesFeature)

} // namespace voxlet::app
