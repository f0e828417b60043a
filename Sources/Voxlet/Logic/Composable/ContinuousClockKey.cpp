/*
 * Supplies the clocks: liveValue builds one on its first call and shares it with later callers,
 * while testValue builds a fresh one per call.
 */
#include "Voxlet/Logic/Composable/ContinuousClockKey.hpp"

#include "Concurrency/ContinuousClock.hpp"
#include "Concurrency/ImmediateClock.hpp"

namespace voxlet::app {

ContinuousClockKey::Value ContinuousClockKey::liveValue() {
    static const auto clock = std::make_shared<concurrency::ContinuousClock>();
    return clock;
}

ContinuousClockKey::Value ContinuousClockKey::testValue() {
    return std::make_shared<concurrency::ImmediateClock>();
}

} // namespace voxlet::app
