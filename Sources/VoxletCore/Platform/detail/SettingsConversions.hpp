#pragma once

// The settings store's conversions between the kinds of value, shared by the
// store's readings and its file.

#include "VoxletCore/Platform/SettingsStore.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace voxlet::settings_detail {

// A whole number that fits std::int64_t is held as one, whichever kind it came as.
SettingsStore::Value canonical(SettingsStore::Value value);
nlohmann::json jsonOf(const SettingsStore::Value& value);

// What a value reads as in each kind, by the conversions SettingsStore.hpp gives.
std::optional<std::string> textOf(const SettingsStore::Value& value);
double numberOf(const SettingsStore::Value& value);
std::int64_t integerOf(const SettingsStore::Value& value);
bool booleanOf(const SettingsStore::Value& value);
std::optional<std::uint64_t> unsignedOf(const SettingsStore::Value& value);

// The same conversions, refusing what has no value of the kind asked for:
// text that is no finite number (nor, for a Boolean, a truth word), a
// not-a-number as a Boolean.
std::optional<bool> convertedBoolean(const SettingsStore::Value& value);
std::optional<double> convertedNumber(const SettingsStore::Value& value);
std::optional<std::int64_t> convertedInteger(const SettingsStore::Value& value);

// What a message shows of a stored value: its JSON text, cut (on a character
// boundary) to at most 200 bytes.
std::string shortenedJSON(const nlohmann::json& item);

} // namespace voxlet::settings_detail
