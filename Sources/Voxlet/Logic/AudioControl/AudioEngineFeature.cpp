#include "Voxlet/Logic/AudioControl/AudioEngineFeature.hpp"

#include <cmath>

namespace voxlet::app {

double AudioEngineFeature::normalizedPlaySpeed(double speed) {
    if (!std::isfinite(speed)) return 1.05;
    if (speed <= 0.5) return 0.5;
    if (speed > 2.0) return 2.0;
    return speed;
}

Effect<AudioEngineFeature::Action> AudioEngineFeature::reduce(State&, const Action&) const {
    return Effect<Action>::none();
}

} // namespace voxlet::app
