#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Foundation/HUDPosition.hpp"
#include "VoxletCore/Foundation/TTSLanguagePolicy.hpp"
#include "VoxletCore/Foundation/TranscriptionEngineType.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace voxlet {

// Every setting of the system, declared once. One line a setting:
//
//   X(name, key, Rule, default..., bounds or choice)
//
// `name` is the setting's name in Config, in SettingsSnapshot and in
// SettingsChange (and of its key and default in Constants); `key` is where
// the settings store keeps it; `Rule` (below) gives its type, how a stored
// value is read and how an assignment is corrected, and the rest are the
// rule's own values. The order is the order in which Config loads them.
//
// Everything else is made from this list: Config's members, their loading
// and the writes back, the snapshot and the change the program's settings
// client hands around, the pages' readings, and the keys and defaults in
// Constants. A new setting is one more line here.
#define VOXLET_SETTINGS(X)                                                                                         \
    X(selectedVoiceID, "selectedVoiceID", Text, "M1")                                                              \
    X(selectedTTSLanguage, "selectedTTSLanguage", NormalisedText, "en", &TTSLanguagePolicy::normalized)            \
    X(selectedTranscriptionEngine, "selectedTranscriptionEngine", EngineChoice, TranscriptionEngineType::parakeet) \
    X(selectedTranscriptionLanguage, "selectedTranscriptionLanguage", Text, "auto")                                \
    X(selectedWhisperModel, "selectedWhisperModel", Text, "large-v3-turbo", /*under tests*/ "tiny")                \
    X(hasCompletedSetup, "hasCompletedSetup", Flag, false)                                                         \
    X(playSpeed, "playSpeed", BoundedNumber, 1.05, 0.5, 2.0)                                                       \
    X(enableSmartPunctuation, "enableSmartPunctuation", Flag, true)                                                \
    X(enableMojibakeFix, "enableMojibakeFix", Flag, true)                                                          \
    X(ignoreMarkdownLinkDestinations, "ignoreMarkdownLinkDestinations", Flag, false)                               \
    X(readHotkeyKey, "readHotkeyKey", Text, "6")                                                                   \
    X(readHotkeyModifiers, "readHotkeyModifiers", ModifierFlags, 1048576 /* Command */)                            \
    X(listenHotkeyKey, "listenHotkeyKey", Text, "5")                                                               \
    X(listenHotkeyModifiers, "listenHotkeyModifiers", ModifierFlags, 1048576)                                      \
    X(recordingTimeout, "recordingTimeout", BoundedNumber, 300.0, 10.0, 600.0)                                     \
    X(diffusionSteps, "diffusionSteps", QualitySteps, 8)                                                           \
    X(isInterruptionEnabled, "isInterruptionEnabled", Flag, true)                                                  \
    X(enableSoundFeedback, "enableSoundFeedback", Flag, true)                                                      \
    X(enableVisualAlerts, "enableVisualAlerts", Flag, true)                                                        \
    X(hudPosition, "hudPosition", TextChoice, "top", &SettingsTable::isHUDPosition)                                \
    X(repeatBackToMe, "repeatBackToMe", Flag, false)                                                               \
    X(insertTranscriptIntoActiveField, "insertTranscriptIntoActiveField", Flag, true)                              \
    X(enableCoreML, "enableCoreML", Flag, false)                                                                   \
    X(enableWhisperPrewarming, "enableWhisperPrewarming", Flag, true)                                              \
    X(enableHistory, "enableHistory", Flag, true)                                                                  \
    X(automaticallyChecksForUpdates, "SUAutomaticallyChecksForUpdates", Flag, true)                                \
    X(automaticallyDownloadsUpdates, "SUAutomaticallyDownloadsUpdates", Flag, false)                               \
    X(modelsBaseURL, "modelsBaseURL", Text, "")                                                                    \
    X(publishersURL, "publishersURL", Text, "")                                                                    \
    X(enableDebugLogging, "enableDebugLogging", Flag, false)

// The rules the settings are read and corrected by. Every reading takes a
// stored value that cannot become the setting's type (a list or an object;
// for a Boolean text such as "yes please" or "nan"; for a number text that
// is no number) as missing: the default applies, and `report`, when given,
// hears one message that names the key and the value. Readings never write.
//
// Each rule has its `Value` type, its `key`, `defaultFor(underTests)` (the
// default; under tests the test default where the rule has one), and
// `loaded(store, report, underTests)`; a rule that corrects assignments has
// `corrected(value)`, which Config applies to every value assigned.
namespace SettingsTable {

using UnreadableValueReport = std::function<void(std::string_view message)>;

// A Boolean: the stored value's Boolean reading, the default when there is none.
struct VOXLET_CORE_EXPORT Flag {
    using Value = bool;
    std::string_view key;
    bool defaultValue;

    constexpr bool defaultFor(bool /*underTests*/) const noexcept { return defaultValue; }
    bool loaded(const SettingsStore& store, const UnreadableValueReport& report = {}, bool underTests = false) const;
};

// A text: the stored value's text reading. A test run's default, when
// given, replaces the default under tests.
struct VOXLET_CORE_EXPORT Text {
    using Value = std::string;
    std::string_view key;
    std::string_view defaultValue;
    std::optional<std::string_view> defaultUnderTests = std::nullopt;

    std::string defaultFor(bool underTests) const;
    std::string loaded(const SettingsStore& store, const UnreadableValueReport& report = {},
                       bool underTests = false) const;
};

// A text put in its normal form by `normalise`, when loaded and when
// assigned.
struct VOXLET_CORE_EXPORT NormalisedText {
    using Value = std::string;
    std::string_view key;
    std::string_view defaultValue;
    std::string (*normalise)(std::string_view text);

    std::string defaultFor(bool /*underTests*/) const { return std::string(defaultValue); }
    std::string corrected(const std::string& text) const { return normalise(text); }
    std::string loaded(const SettingsStore& store, const UnreadableValueReport& report = {},
                       bool underTests = false) const;
};

// The recognition engine, stored as its raw text and read by
// TranscriptionEngineType::fromPersisted ("whisper" is Whisper, every other
// text Parakeet).
struct VOXLET_CORE_EXPORT EngineChoice {
    using Value = TranscriptionEngineType;
    std::string_view key;
    TranscriptionEngineType defaultValue;

    constexpr TranscriptionEngineType defaultFor(bool /*underTests*/) const noexcept { return defaultValue; }
    TranscriptionEngineType loaded(const SettingsStore& store, const UnreadableValueReport& report = {},
                                   bool underTests = false) const;
};

// An unsigned whole number (the modifier flags): the stored value when it is
// one, else the default (also for a negative, fractional or text value).
struct VOXLET_CORE_EXPORT ModifierFlags {
    using Value = std::uint64_t;
    std::string_view key;
    std::uint64_t defaultValue;

    constexpr std::uint64_t defaultFor(bool /*underTests*/) const noexcept { return defaultValue; }
    std::uint64_t loaded(const SettingsStore& store, const UnreadableValueReport& report = {},
                         bool underTests = false) const;
};

// A floating-point setting held within bounds. Assignment: a value that is
// not finite gives the default, at most the lower bound gives the lower
// bound, above the upper bound the upper bound. Loading: a missing stored
// value, or a stored 0, gives the default; any other value the assignment's
// rule.
struct VOXLET_CORE_EXPORT BoundedNumber {
    using Value = double;
    std::string_view key;
    double defaultValue;
    double lowerBound;
    double upperBound;

    constexpr double defaultFor(bool /*underTests*/) const noexcept { return defaultValue; }
    double clamped(double value) const noexcept;
    double corrected(const double& value) const noexcept { return clamped(value); }
    double loaded(const SettingsStore& store, const UnreadableValueReport& report = {}, bool underTests = false) const;
};

// An integer setting snapped to the quality steps 2, 8 and 10. Assignment:
// below 5 gives 2, 5 to 9 give 8, 10 and more give 10. Loading: a missing
// stored value, or one of 0 or less, gives the default; any other value the
// assignment's rule.
struct VOXLET_CORE_EXPORT QualitySteps {
    using Value = std::int64_t;
    std::string_view key;
    std::int64_t defaultValue;

    constexpr std::int64_t defaultFor(bool /*underTests*/) const noexcept { return defaultValue; }
    static std::int64_t snapped(std::int64_t steps) noexcept;
    std::int64_t corrected(const std::int64_t& steps) const noexcept { return snapped(steps); }
    std::int64_t loaded(const SettingsStore& store, const UnreadableValueReport& report = {},
                        bool underTests = false) const;
};

// A text setting of a few accepted values, matched exactly (letter case
// included). Loading keeps an accepted stored text and gives the default for
// anything else; assignment keeps any text.
struct VOXLET_CORE_EXPORT TextChoice {
    using Value = std::string;
    std::string_view key;
    std::string_view defaultValue;
    bool (*accepts)(std::string_view text);

    std::string defaultFor(bool /*underTests*/) const { return std::string(defaultValue); }
    std::string loaded(const SettingsStore& store, const UnreadableValueReport& report = {},
                       bool underTests = false) const;
};

// The overlay's positions, "top" and "bottom".
constexpr bool isHUDPosition(std::string_view text) noexcept { return HUDPosition::fromRawValue(text).has_value(); }

// The entries, one per line of the list: SettingsTable::playSpeed.clamped(x),
// SettingsTable::hudPosition.key.
#define VOXLET_SETTING_ENTRY(name, key, Rule, ...) inline constexpr Rule name{key, __VA_ARGS__};
VOXLET_SETTINGS(VOXLET_SETTING_ENTRY)
#undef VOXLET_SETTING_ENTRY

// The correction an assignment of `entry`'s setting applies, as Config's
// settings take it; none for a rule that corrects nothing.
template <const auto& entry>
constexpr auto correctionOf() {
    using Value = typename std::remove_cvref_t<decltype(entry)>::Value;
    if constexpr (requires(const Value& value) { entry.corrected(value); }) {
        return +[](const Value& value) -> Value { return entry.corrected(value); };
    } else {
        return static_cast<Value (*)(const Value&)>(nullptr);
    }
}

} // namespace SettingsTable

// The form a setting's value takes in the settings store: itself, the
// engine as its raw text.
inline SettingsStore::Value storedForm(bool value) { return value; }
inline SettingsStore::Value storedForm(std::int64_t value) { return value; }
inline SettingsStore::Value storedForm(std::uint64_t value) { return value; }
inline SettingsStore::Value storedForm(double value) { return value; }
inline SettingsStore::Value storedForm(const std::string& value) { return value; }
inline SettingsStore::Value storedForm(TranscriptionEngineType engine) { return std::string(engine.rawValue()); }

// Every setting's value at one moment: what the settings client hands the
// features (Config::snapshot), and what a settings store reads as
// (SettingsTable's `read`). Default-made, it holds the defaults outside
// tests.
struct VOXLET_CORE_EXPORT SettingsSnapshot {
#define VOXLET_SNAPSHOT_FIELD(name, key, Rule, ...)                                                       \
    SettingsTable::Rule::Value name = SettingsTable::name.defaultFor(false);
    VOXLET_SETTINGS(VOXLET_SNAPSHOT_FIELD)
#undef VOXLET_SNAPSHOT_FIELD

    bool operator==(const SettingsSnapshot&) const = default;
};

// The settings a page writes: each one given is assigned (when it differs
// from the value held), the others are left as they are.
struct VOXLET_CORE_EXPORT SettingsChange {
#define VOXLET_CHANGE_FIELD(name, key, Rule, ...) std::optional<SettingsTable::Rule::Value> name;
    VOXLET_SETTINGS(VOXLET_CHANGE_FIELD)
#undef VOXLET_CHANGE_FIELD

    bool operator==(const SettingsChange&) const = default;

    // The member of the setting `field` names: fieldFor(&SettingsSnapshot::playSpeed)
    // is &SettingsChange::playSpeed.
    template <class T>
    static constexpr std::optional<T> SettingsChange::*fieldFor(T SettingsSnapshot::*field) {
#define VOXLET_CHANGE_FIELD_FOR(name, key, Rule, ...)                                          \
    if constexpr (std::is_same_v<T, SettingsTable::Rule::Value>) {                              \
        if (field == &SettingsSnapshot::name) return &SettingsChange::name;                    \
    }
        VOXLET_SETTINGS(VOXLET_CHANGE_FIELD_FOR)
#undef VOXLET_CHANGE_FIELD_FOR
        return nullptr;
    }

    // The change of the one setting `field` names: of(&SettingsSnapshot::playSpeed, 1.2).
    template <class T>
    static SettingsChange of(T SettingsSnapshot::*field, T value) {
        SettingsChange change;
        change.*fieldFor(field) = std::move(value);
        return change;
    }
};

namespace SettingsTable {

// Every setting as `store` holds it, by the rules above (the defaults of a
// test run when `underTests`), without writing: what Config loads from it,
// and what a page's state starts from.
VOXLET_CORE_EXPORT SettingsSnapshot read(const SettingsStore& store, bool underTests,
                                         const UnreadableValueReport& report = {});

// The other settings' readings, by the same rule for a value of the wrong
// type: a Boolean, a text, an unsigned whole number.
VOXLET_CORE_EXPORT bool loadedBoolean(const SettingsStore& store, std::string_view key, bool defaultValue,
                                      const UnreadableValueReport& report = {});
VOXLET_CORE_EXPORT std::string loadedText(const SettingsStore& store, std::string_view key,
                                          std::string_view defaultValue, const UnreadableValueReport& report = {});
VOXLET_CORE_EXPORT std::uint64_t loadedUnsigned(const SettingsStore& store, std::string_view key,
                                                std::uint64_t defaultValue, const UnreadableValueReport& report = {});

} // namespace SettingsTable

} // namespace voxlet
