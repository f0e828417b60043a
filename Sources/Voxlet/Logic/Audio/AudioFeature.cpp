/*
 * Keeps the Audio page's device lists, default devices and ducking switch in step with the device
 * client and the settings. Appearing starts one cancellable observation: it reads both defaults,
 * asks for a refresh, then follows the input and output lists side by side. What it learns comes
 * back as internal actions, which only write state. Picking a device writes the new default into
 * the state at once and passes it to the client in an effect, and the observation later overwrites
 * it with what the client reports.
 */
#include "Voxlet/Logic/Audio/AudioFeature.hpp"

#include "Voxlet/Logic/Composable/ChildActionDefinition.hpp"
#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Dependencies/AudioDeviceClient.hpp"
#include "Voxlet/Logic/Dependencies/PersistedSetting.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"

#include "VoxletCore/Foundation/Constants.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/SwitchTo.hpp"

namespace voxlet::app {

namespace {

using Action = AudioFeature::Action;
using State = AudioFeature::State;
using Internal = AudioFeature::Internal;
using View = AudioFeature::View;

// The key the observation runs under. Appearing and disappearing must use the same one, or leaving
// the page would not stop the streams.
enum class CancelID { deviceObservation };

// Free coroutines, so each frame owns the client it calls.
concurrency::Task<void> hydrate(AudioDeviceClient client, Send<Action> send) {
    const auto input = co_await client.getDefaultInputDeviceID();
    const auto output = co_await client.getDefaultOutputDeviceID();
    // The reads may resume elsewhere, and actions are sent on the main actor.
    co_await concurrency::switchTo(concurrency::MainActor::executor());
    // Asked after the switch, because the page may have gone while the reads or the switch were
    // pending; nothing is sent then.
    if (concurrency::isCancelled()) co_return;
    send(AudioFeature::internal(Internal::AppearanceHydrated{input, output}));
    client.refreshDevices();
}

// Every list, then the default of its direction read again: a default
// changed outside the program, or by this page, arrives this way.
concurrency::Task<void> followDevices(AudioDeviceClient client, bool input, Send<Action> send) {
    auto lists = input ? client.inputDevices() : client.outputDevices();
    // An empty optional marks the end of the stream and ends the loop, and with it this half of
    // the observation.
    while (auto list = co_await lists.next()) {
        co_await concurrency::switchTo(concurrency::MainActor::executor());
        if (concurrency::isCancelled()) co_return;
        if (input) {
            send(AudioFeature::internal(Internal::InputDevicesUpdated{std::move(*list)}));
        } else {
            send(AudioFeature::internal(Internal::OutputDevicesUpdated{std::move(*list)}));
        }
        auto read = input ? client.getDefaultInputDeviceID() : client.getDefaultOutputDeviceID();
        const auto id = co_await std::move(read);
        co_await concurrency::switchTo(concurrency::MainActor::executor());
        // Asked a second time because the read above suspends. A cancellation in between drops the
        // default, though the list before it has already been sent.
        if (concurrency::isCancelled()) co_return;
        if (input) {
            send(AudioFeature::internal(Internal::DefaultInputUpdated{id}));
        } else {
            send(AudioFeature::internal(Internal::DefaultOutputUpdated{id}));
        }
    }
}

// The refresh has to follow the change: it is what brings new lists, and with each list
// `followDevices` reads the default again and so confirms or reverts the mark.
concurrency::Task<void> setDefault(AudioDeviceClient client, bool input, std::uint32_t id) {
    if (input) {
        client.setInputDevice(id);
    } else {
        client.setOutputDevice(id);
    }
    client.refreshDevices();
    co_return;
}

concurrency::Task<void> refresh(AudioDeviceClient client) {
    client.refreshDevices();
    // Nothing is awaited here; `co_return` is what makes the function a coroutine that can return
    // a `Task`.
    co_return;
}

// The defaults first, then one refresh, then both lists followed at once
// until both streams end.
Effect<Action> observation() {
    // Looked up once and copied into the three effects, so the defaults and both lists come from
    // the same client.
    auto client = dependency<AudioDeviceClient>();
    return Effect<Action>::concatenate(
        Effect<Action>::run([client](Send<Action> send) { return hydrate(client, send); }),
        Effect<Action>::merge(
            Effect<Action>::run([client](Send<Action> send) { return followDevices(client, true, send); }),
            Effect<Action>::run([client](Send<Action> send) { return followDevices(client, false, send); })));
}

// A pick shows before the server has agreed. With default input 40, picking 52 sets
// `defaultInputID` to 52 right away; if the server stays at 40, the read after the next input list
// sends `DefaultInputUpdated` with 40 and the mark moves back.
Effect<Action> reactToView(State& state, const AudioFeature::ViewAction& view) {
    if (const auto* set = std::get_if<View::SetInputDevice>(&view)) {
        // The mark moves now; the server follows a moment later.
        state.defaultInputID = set->id;
        auto client = dependency<AudioDeviceClient>();
        return Effect<Action>::run([client, id = set->id](Send<Action>) { return setDefault(client, true, id); });
    }
    if (const auto* set = std::get_if<View::SetOutputDevice>(&view)) {
        state.defaultOutputID = set->id;
        auto client = dependency<AudioDeviceClient>();
        return Effect<Action>::run([client, id = set->id](Send<Action>) { return setDefault(client, false, id); });
    }
    // `cancelInFlight` ends an observation already running under the key, so appearing twice does
    // not leave two sets of streams sending the same updates.
    if (std::holds_alternative<View::OnAppear>(view)) {
        return Effect<Action>::merge(Effect<Action>::cancel(CancelID::deviceObservation),
                                     observation().cancellable(CancelID::deviceObservation, /*cancelInFlight*/ true));
    }
    if (std::holds_alternative<View::OnDisappear>(view)) return Effect<Action>::cancel(CancelID::deviceObservation);
    // What remains is `RefreshDevicesRequested`; a new view case would also land here unless it is
    // tested above.
    auto client = dependency<AudioDeviceClient>();
    return Effect<Action>::run([client](Send<Action>) { return refresh(client); });
}

// Writes what the observation reported and starts nothing, so an update from the client cannot set
// off another request.
void reactToInternal(State& state, const AudioFeature::InternalAction& internal) {
    std::visit(
        [&state](const auto& action) {
            using A = std::decay_t<decltype(action)>;
            if constexpr (std::is_same_v<A, Internal::AppearanceHydrated>) {
                state.defaultInputID = action.defaultInputID;
                state.defaultOutputID = action.defaultOutputID;
            } else if constexpr (std::is_same_v<A, Internal::InputDevicesUpdated>) {
                // The list is replaced whole, and the default is not checked against it. Until the
                // read that follows, `defaultInputID` may name a device no longer listed.
                state.inputDevices = action.list;
            } else if constexpr (std::is_same_v<A, Internal::OutputDevicesUpdated>) {
                state.outputDevices = action.list;
            } else if constexpr (std::is_same_v<A, Internal::DefaultInputUpdated>) {
                state.defaultInputID = action.id;
            } else {
                // Takes `DefaultOutputUpdated`. A new internal case without an `id` fails to
                // compile here instead of being ignored.
                state.defaultOutputID = action.id;
            }
        },
        internal);
}

} // namespace

// Only the switch is read here. The lists stay empty and both defaults 0 until the observation
// fills them.
State State::initial() {
    State state;
    state.isInterruptionEnabled = dependency<SettingsClient>().snapshot().isInterruptionEnabled;
    return state;
}

Effect<Action> AudioFeature::reduce(State& state, const Action& action) const {
    if (const auto* binding = std::get_if<BindingAction<State>>(&action)) {
        binding->apply(state);
        // The tab is a binding as well, but it lives in the state alone; only the switch is
        // published to the settings.
        if (binding->sets(&State::isInterruptionEnabled)) {
            // The state takes the value `publishSetting` returns, which replaces the one the
            // binding has just applied.
            state.isInterruptionEnabled =
                publishSetting(state.isInterruptionEnabled, &SettingsSnapshot::isInterruptionEnabled);
        }
        return Effect<Action>::none();
    }
    if (const auto* view = std::get_if<View>(&action)) return reactToView(state, view->action);
    // Bindings and view actions have returned above, so `Internal` is the only case left and
    // `std::get` finds it.
    reactToInternal(state, std::get<Internal>(action).action);
    return Effect<Action>::none();
}

// Equality and the dumps, from the field lists.
VOXLET_VALUE_DEFINITION(AudioFeature::State)
VOXLET_VALUE_DEFINITION(AudioFeature::View::SetInputDevice)
VOXLET_VALUE_DEFINITION(AudioFeature::View::SetOutputDevice)
VOXLET_VALUE_DEFINITION(AudioFeature::View)
VOXLET_VALUE_DEFINITION(AudioFeature::Internal::AppearanceHydrated)
VOXLET_VALUE_DEFINITION(AudioFeature::Internal::InputDevicesUpdated)
VOXLET_VALUE_DEFINITION(AudioFeature::Internal::OutputDevicesUpdated)
VOXLET_VALUE_DEFINITION(AudioFeature::Internal::DefaultInputUpdated)
VOXLET_VALUE_DEFINITION(AudioFeature::Internal::DefaultOutputUpdated)
VOXLET_VALUE_DEFINITION(AudioFeature::Internal)

// The parents' cases that hold this feature's actions.
VOXLET_CHILD_ACTION(AudioFeature)

} // namespace voxlet::app
