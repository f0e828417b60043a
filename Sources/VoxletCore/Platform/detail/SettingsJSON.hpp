#pragma once

// The settings store's reading of JSON values, for the core's own files that
// take settings from JSON (nlohmann::json is a private dependency).

#include "VoxletCore/Platform/SettingsStore.hpp"

#include <nlohmann/json.hpp>

#include <optional>

namespace voxlet::detail {

// A JSON value as a stored value, by the rule the store reads its own file
// with; none for kinds the store does not hold (null, arrays, objects).
std::optional<SettingsStore::Value> settingsValueOf(const nlohmann::json& item);

} // namespace voxlet::detail
