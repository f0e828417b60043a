#pragma once

#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"

#include "VoxletCore/Foundation/SettingsTable.hpp"

#include "Concurrency/MainActor.hpp"

#include <cstdint>
#include <string>
#include <utility>

namespace voxlet::app {

// Whether the setting writer takes two values as the same: Booleans,
// integers and the engine by value, floating-point numbers by IEEE equality
// (so a NaN equals nothing and is always written), texts by canonical
// equivalence (a precomposed "é" equals "e" with a combining accent; text
// with a run of more than 30 combining marks, which no language writes, by
// its bytes, so a hostile value costs linear time).
bool isSameSettingValue(bool a, bool b);
bool isSameSettingValue(std::int64_t a, std::int64_t b);
bool isSameSettingValue(std::uint64_t a, std::uint64_t b);
bool isSameSettingValue(double a, double b);
bool isSameSettingValue(const std::string& a, const std::string& b);
bool isSameSettingValue(TranscriptionEngineType a, TranscriptionEngineType b);

// The one way a setting is written: reads it with `read`, calls `assign`
// only when `value` differs from it (an equal value writes nothing and
// notifies nobody), and hands back a second reading, which the setter may
// have corrected (a play speed of 3 comes back as 2). Synchronous, on the
// main actor only (a call from elsewhere stops a debug build). The settings
// client's live write does this for each setting it is given.
template <typename T, typename Assign, typename Read>
T publishSetting(T value, Assign&& assign, Read&& read) {
    concurrency::MainActor::assertIsolated("publishSetting");
    if (!isSameSettingValue(T(read()), value)) assign(std::move(value));
    return read();
}

// A page's write of one setting, through the container's SettingsClient:
// publishSetting(true, &SettingsSnapshot::enableHistory). The page keeps the
// result, never `value` itself.
template <typename T>
T publishSetting(T value, T SettingsSnapshot::*setting) {
    concurrency::MainActor::assertIsolated("publishSetting");
    return *(dependency<SettingsClient>().write(SettingsChange::of(setting, std::move(value))).*
             SettingsChange::fieldFor(setting));
}

} // namespace voxlet::app
