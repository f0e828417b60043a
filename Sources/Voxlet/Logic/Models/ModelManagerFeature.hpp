#pragma once

#include "Voxlet/Logic/Composable/Describe.hpp"
#include "Voxlet/Logic/Composable/Effect.hpp"

#include "VoxletCore/Models/ModelState.hpp"

#include <string>
#include <variant>

namespace voxlet {
// The session's dumps show a model state by its case.
std::string describeValue(const ModelState& state);
} // namespace voxlet

namespace voxlet::app {

// Mirrors the core model state in the session's state, so Listen and Read
// can decide inside their reducers whether the speech models are ready. One
// long-running effect follows the model manager client's status stream.
struct ModelManagerFeature {
    struct State {
        ModelState status = ModelState::initializing();
        VOXLET_VALUE(State);
        static constexpr auto fields() { return std::make_tuple(field<&State::status>("status")); }
    };

    struct StatusChanged {
        ModelState status;
        VOXLET_VALUE(StatusChanged);
        static constexpr auto fields() { return std::make_tuple(field<&StatusChanged::status>("status")); }
    };
    struct StartObservationStreams {
        bool operator==(const StartObservationStreams&) const = default;
    };
    struct CancelObservationStreams {
        bool operator==(const CancelObservationStreams&) const = default;
    };
    using InternalAction = std::variant<StatusChanged, StartObservationStreams, CancelObservationStreams>;

    struct Internal {
        InternalAction action;
        VOXLET_VALUE(Internal);
        static constexpr auto fields() { return std::make_tuple(field<&Internal::action>("action")); }
    };
    using Action = std::variant<Internal>;

    enum class CancelID { modelStatusStream };

    // Uses the `ModelManagerClient` of the container.
    Effect<Action> reduce(State& state, const Action& action) const;
};

} // namespace voxlet::app
