/*
 * Keeps a copy of the core model state inside the session's state. StartObservationStreams starts
 * one cancellable effect that loops over the client's statuses and sends each back as
 * StatusChanged on the main actor, where the reducer stores it. The remaining internal action
 * cancels that effect by its ID. The dump text of a ModelState is built here too.
 */
#include "Voxlet/Logic/Models/ModelManagerFeature.hpp"

#include "Voxlet/Logic/Composable/ChildActionDefinition.hpp"
#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Dependencies/ModelManagerClient.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/SwitchTo.hpp"

#include <type_traits>

namespace voxlet {

std::string describeValue(const ModelState& state) {
    switch (state.kind()) {
    case ModelState::Kind::missing: {
        std::string text = "ModelState.missing([";
        // The separator goes before each path except the first, so two paths a and b give
        // ModelState.missing(["a", "b"]) and an empty list gives ModelState.missing([]).
        bool first = true;
        for (const auto& path : *state.missingPaths()) {
            text += (first ? "\"" : ", \"") + path + "\"";
            first = false;
        }
        return text + "])";
    }
    case ModelState::Kind::downloading: return fmt::format("ModelState.downloading({})", *state.downloadProgress());
    case ModelState::Kind::error: return "ModelState.error(" + state.modelError()->description() + ")";
    case ModelState::Kind::initializing: return "ModelState.initializing";
    case ModelState::Kind::ready: return "ModelState.ready";
    }
    return "ModelState";
}

} // namespace voxlet

namespace voxlet::app {

namespace {

using Action = ModelManagerFeature::Action;

concurrency::Task<void> observeStatus(ModelManagerClient client, Send<Action> send) {
    auto statuses = client.statusStream();
    while (auto status = co_await statuses.next()) {
        // Actions are sent from the main actor. The cancellation test follows the hop, because a
        // cancel can arrive while the hop is waiting and a late status must not be sent after it.
        co_await concurrency::switchTo(concurrency::MainActor::executor());
        if (concurrency::isCancelled()) co_return;
        send(ModelManagerFeature::Internal{ModelManagerFeature::StatusChanged{std::move(*status)}});
    }
}

} // namespace

Effect<Action> ModelManagerFeature::reduce(State& state, const Action& action) const {
    const auto& internal = std::get<Internal>(action).action;
    if (const auto* changed = std::get_if<StatusChanged>(&internal)) {
        // Observers of the mirror hear only real changes.
        if (!(state.status == changed->status)) state.status = changed->status;
        return Effect<Action>::none();
    }
    if (std::holds_alternative<StartObservationStreams>(internal)) {
        auto client = dependency<ModelManagerClient>();
        // A second start replaces the running loop instead of adding another, so one status is not
        // delivered twice.
        return Effect<Action>::run([client](Send<Action> send) { return observeStatus(client, send); })
            .cancellable(CancelID::modelStatusStream, /*cancelInFlight*/ true);
    }
    return Effect<Action>::cancel(CancelID::modelStatusStream);
}

// Equality and the dumps, from the field lists.
VOXLET_VALUE_DEFINITION(ModelManagerFeature::State)
VOXLET_VALUE_DEFINITION(ModelManagerFeature::StatusChanged)
VOXLET_VALUE_DEFINITION(ModelManagerFeature::Internal)

// The parents' cases that hold this feature's actions.
VOXLET_CHILD_ACTION(ModelManagerFeature)

} // namespace voxlet::app
