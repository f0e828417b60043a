#include "Voxlet/Logic/Updates/UpdatesFeature.hpp"

#include "Voxlet/Logic/Composable/ChildActionDefinition.hpp"
#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Dependencies/PersistedSetting.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"
#include "Voxlet/Logic/Dependencies/UpdatesClient.hpp"

namespace voxlet::app {

namespace {

concurrency::Task<void> checkNow(UpdatesClient client) {
    client.checkForUpdates();
    co_return;
}

} // namespace

UpdatesFeature::State UpdatesFeature::State::initial() {
    const SettingsSnapshot settings = dependency<SettingsClient>().snapshot();
    State state;
    state.automaticallyChecksForUpdates = settings.automaticallyChecksForUpdates;
    state.automaticallyDownloadsUpdates = settings.automaticallyDownloadsUpdates;
    const auto updates = dependency<UpdatesClient>();
    state.hasReleaseFeed = updates.hasReleaseFeed && updates.hasReleaseFeed();
    return state;
}

Effect<UpdatesFeature::Action> UpdatesFeature::reduce(State& state, const Action& action) const {
    if (const auto* binding = std::get_if<BindingAction<State>>(&action)) {
        binding->apply(state);
        if (binding->sets(&State::automaticallyChecksForUpdates)) {
            state.automaticallyChecksForUpdates =
                publishSetting(state.automaticallyChecksForUpdates, &SettingsSnapshot::automaticallyChecksForUpdates);
            // No automatic downloads without automatic checks; switching
            // checks on again leaves downloads as they are.
            if (!state.automaticallyChecksForUpdates) {
                state.automaticallyDownloadsUpdates =
                    publishSetting(false, &SettingsSnapshot::automaticallyDownloadsUpdates);
            }
        } else if (binding->sets(&State::automaticallyDownloadsUpdates)) {
            state.automaticallyDownloadsUpdates =
                publishSetting(state.automaticallyDownloadsUpdates, &SettingsSnapshot::automaticallyDownloadsUpdates);
        }
        return Effect<Action>::none();
    }
    // The only view action: check now.
    auto client = dependency<UpdatesClient>();
    return Effect<Action>::run([client](Send<Action>) { return checkNow(client); });
}

// Equality and the dumps, from the field lists.
VOXLET_VALUE_DEFINITION(UpdatesFeature::State)
VOXLET_VALUE_DEFINITION(UpdatesFeature::View)

// The parents' cases that hold this feature's actions.
VOXLET_CHILD_ACTION(UpdatesFeature)

} // namespace voxlet::app
