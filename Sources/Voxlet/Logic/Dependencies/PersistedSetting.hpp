#pragma once

#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Dependencies/ConfigKey.hpp"

#include "VoxletCore/Foundation/Config.hpp"

#include "Concurrency/MainActor.hpp"

#include <cstdint>
#include <string>
#include <utility>

namespace voxlet {
class SettingsStore;
}

namespace voxlet::app {

// Whether the setting writer takes two values as the same: Booleans and
// integers by value, floating-point numbers by IEEE equality (so a NaN
// equals nothing and is always written), texts by canonical equivalence (a
// precomposed "é" equals "e" with a combining accent; text with a run of
// more than 30 combining marks, which no language writes, by its bytes, so a
// hostile value costs linear time).
bool isSameSettingValue(bool a, bool b);
bool isSameSettingValue(std::int64_t a, std::int64_t b);
bool isSameSettingValue(double a, double b);
bool isSameSettingValue(const std::string& a, const std::string& b);

// The one way a settings page writes a preference into Config: reads the
// setting with `read`, calls `assign` only when `value` differs from it (an
// equal value writes nothing and notifies nobody), and hands back what Config
// holds afterwards, which its setter may have corrected (a play speed of 3
// comes back as 2). The page keeps the result, never `value` itself.
// Synchronous, on the main actor only (a call from elsewhere stops a debug
// build); Config is the container's `ConfigKey`.
template <typename T, typename Assign, typename Read>
T publishSetting(T value, Assign&& assign, Read&& read) {
    concurrency::MainActor::assertIsolated("publishSetting");
    const auto config = dependency<ConfigKey>();
    if (!isSameSettingValue(T(read(*config)), value)) assign(*config, std::move(value));
    return read(*config);
}

// The same for one setting of Config: publishSetting(true, &Config::enableHistory).
template <typename T>
T publishSetting(T value, Config::Setting<T> Config::*setting) {
    return publishSetting(
        std::move(value), [setting](Config& config, T assigned) { (config.*setting).set(std::move(assigned)); },
        [setting](Config& config) { return (config.*setting).get(); });
}

// The readers a page's state starts from, straight from a settings store,
// by the same table of keys, defaults and bounds that Config loads with: a
// missing, out-of-range or wrongly typed stored value gives the default or
// the clamped value. They never fail and never write.
namespace PersistedSetting {
// Seconds: 300 when missing, 0 or not finite; else within 10 to 600.
double recordingTimeout(const SettingsStore& defaults);
// A rate: 1.05 when missing, 0 or not finite; else within 0.5 to 2.0.
double playSpeed(const SettingsStore& defaults);
// 8 when missing or at most 0; else snapped to 2, 8 or 10.
std::int64_t diffusionSteps(const SettingsStore& defaults);
// "top" or "bottom" exactly as stored; "top" for anything else.
std::string hudPosition(const SettingsStore& defaults);
} // namespace PersistedSetting

} // namespace voxlet::app
