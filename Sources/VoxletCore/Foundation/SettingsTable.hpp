#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/HUDPosition.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace voxlet {

class SettingsStore;

// How the settings are read from the settings store and corrected: the keys,
// defaults, bounds, steps and choices of the settings that have them, and
// the readings of the others. One table, used by Config when it loads and
// assigns, and by the pages that build their state from the store itself,
// so the two never disagree.
//
// Every reading takes a stored value that cannot become the setting's type
// (a list or an object; for a Boolean text such as "yes please" or "nan";
// for a number text that is no number) as missing: the default applies, and
// `report`, when given, hears one message that names the key and the value.
namespace SettingsTable {

using UnreadableValueReport = std::function<void(std::string_view message)>;

// A floating-point setting held within bounds. Assignment: a value that is
// not finite gives the default, at most the lower bound gives the lower
// bound, above the upper bound the upper bound. Loading: a missing stored
// value, or a stored 0, gives the default; any other value the assignment's
// rule.
struct VOXLET_CORE_EXPORT BoundedNumber {
    std::string_view key;
    double defaultValue;
    double lowerBound;
    double upperBound;

    double clamped(double value) const noexcept;
    double loaded(const SettingsStore& store, const UnreadableValueReport& report = {}) const;
};

// An integer setting snapped to the quality steps 2, 8 and 10. Assignment:
// below 5 gives 2, 5 to 9 give 8, 10 and more give 10. Loading: a missing
// stored value, or one of 0 or less, gives the default; any other value the
// assignment's rule.
struct VOXLET_CORE_EXPORT QualitySteps {
    std::string_view key;
    std::int64_t defaultValue;

    static std::int64_t snapped(std::int64_t steps) noexcept;
    std::int64_t loaded(const SettingsStore& store, const UnreadableValueReport& report = {}) const;
};

// A text setting of a few accepted values, matched exactly (letter case
// included). Loading keeps an accepted stored text and gives the default for
// anything else; assignment keeps any text.
struct VOXLET_CORE_EXPORT TextChoice {
    std::string_view key;
    std::string_view defaultValue;
    bool (*accepts)(std::string_view text);

    std::string loaded(const SettingsStore& store, const UnreadableValueReport& report = {}) const;
};

inline constexpr BoundedNumber playSpeed{Constants::UserDefaults::playSpeed, Constants::Defaults::playSpeed,
                                         Constants::Audio::minPlaySpeed, Constants::Audio::maxPlaySpeed};
inline constexpr BoundedNumber recordingTimeout{Constants::UserDefaults::recordingTimeout,
                                                Constants::Defaults::recordingTimeout,
                                                Constants::Audio::minRecordingTimeout,
                                                Constants::Audio::maxRecordingTimeout};
inline constexpr QualitySteps diffusionSteps{Constants::UserDefaults::diffusionSteps, Constants::Defaults::diffusionSteps};
inline constexpr TextChoice hudPosition{Constants::UserDefaults::hudPosition, Constants::Defaults::hudPosition,
                                        [](std::string_view text) { return HUDPosition::fromRawValue(text).has_value(); }};

// The other settings' readings, by the same rule for a value of the wrong
// type. A Boolean: the stored value's Boolean reading, the default when there
// is none. A text: the stored value's text reading. An unsigned whole number
// (the modifier flags): the stored value when it is one, else the default
// (also for a negative, fractional or text value).
VOXLET_CORE_EXPORT bool loadedBoolean(const SettingsStore& store, std::string_view key, bool defaultValue,
                                      const UnreadableValueReport& report = {});
VOXLET_CORE_EXPORT std::string loadedText(const SettingsStore& store, std::string_view key,
                                          std::string_view defaultValue, const UnreadableValueReport& report = {});
VOXLET_CORE_EXPORT std::uint64_t loadedUnsigned(const SettingsStore& store, std::string_view key,
                                                std::uint64_t defaultValue, const UnreadableValueReport& report = {});

} // namespace SettingsTable

} // namespace voxlet
