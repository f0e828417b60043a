/*
 * Turns stored values into settings that can be used at once. Each rule's loading asks the store
 * for a typed reading and passes it through one shared step, which reports a value of the wrong
 * type; the rule then fills in its default and applies its own correction. Text takes an extra
 * check of the raw stored type first. The whole-table reading runs every rule in list order into
 * one snapshot. Nothing here writes to the store or keeps state between calls.
 */
#include "VoxletCore/Foundation/SettingsTable.hpp"

#include "VoxletCore/Platform/SettingsStore.hpp"

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <type_traits>
#include <variant>
#include <utility>

namespace voxlet::SettingsTable {

namespace {

// Pass text to these overloads as a string_view: a plain character pointer would choose this one,
// because pointer to bool is a standard conversion and wins over building a string_view.
std::string shown(bool value) { return value ? "true" : "false"; }
std::string shown(double value) { return fmt::format("{}", value); }
std::string shown(std::int64_t value) { return fmt::format("{}", value); }
std::string shown(std::uint64_t value) { return fmt::format("{}", value); }
std::string shown(std::string_view value) { return fmt::format("\"{}\"", value); }

// The reading's value; when the stored value could not become one, the
// default, said once to `report`.
template <typename T, typename Default>
std::optional<T> usable(SettingsStore::Reading<T> reading, std::string_view key, std::string_view kind,
                        const Default& defaultValue, const UnreadableValueReport& report) {
    // Only an unconvertible value is reported; a key with nothing stored falls back to the default
    // silently. An empty `report` tests false and is skipped.
    if (reading.unconvertible && report) {
        report(fmt::format("Settings: the value {} stored under \"{}\" is no {}; the default {} applies", *reading.unconvertible,
                           key, kind, shown(defaultValue)));
    }
    return std::move(reading.value);
}

// A text setting holds text. A number or a Boolean stored under its key was
// not written by Voxlet: it is not turned into text ("3", "1") but warned
// about, and the default applies, as for a Boolean or a number setting that
// holds something else.
SettingsStore::Reading<std::string> textReading(const SettingsStore& store, std::string_view key) {
    // The store's text reading can succeed for a number too, so the raw object decides. For 3
    // stored under "hudPosition" the value "3" is dropped and kept as unconvertible, and the
    // message reads: the value 3 stored under "hudPosition" is no text; the default "top" applies.
    auto reading = store.stringReading(key);
    if (!reading.value) return reading;
    const auto stored = store.object(key);
    if (!stored || std::holds_alternative<std::string>(*stored)) return reading;
    reading.value.reset();
    reading.unconvertible = std::visit(
        [](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, bool>) {
                return value ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::string>) {
                // Strings have returned above; this branch is here because the visitor must accept
                // every alternative.
                return value;
            } else {
                return fmt::format("{}", value);
            }
        },
        *stored);
    return reading;
}

} // namespace

bool Flag::loaded(const SettingsStore& store, const UnreadableValueReport& report, bool /*underTests*/) const {
    return loadedBoolean(store, key, defaultValue, report);
}

std::string Text::defaultFor(bool underTests) const {
    return std::string(underTests && defaultUnderTests ? *defaultUnderTests : defaultValue);
}

std::string Text::loaded(const SettingsStore& store, const UnreadableValueReport& report, bool underTests) const {
    // The default chosen for the run goes in, so a report names the one that really applies:
    // "tiny" under tests for selectedWhisperModel.
    return loadedText(store, key, defaultFor(underTests), report);
}

std::string NormalisedText::loaded(const SettingsStore& store, const UnreadableValueReport& report,
                                   bool /*underTests*/) const {
    // The default passes through `normalise` as well, so it must be a text that function maps to
    // the wanted result.
    return normalise(loadedText(store, key, defaultValue, report));
}

TranscriptionEngineType EngineChoice::loaded(const SettingsStore& store, const UnreadableValueReport& report,
                                             bool /*underTests*/) const {
    // The default travels as raw text and is parsed back, so fromPersisted must return the same
    // engine for it.
    return TranscriptionEngineType::fromPersisted(loadedText(store, key, defaultValue.rawValue(), report));
}

std::uint64_t ModifierFlags::loaded(const SettingsStore& store, const UnreadableValueReport& report,
                                    bool /*underTests*/) const {
    return loadedUnsigned(store, key, defaultValue, report);
}

double BoundedNumber::clamped(double value) const noexcept {
    // Must come first: NaN fails both comparisons below and would be returned as it is.
    if (!std::isfinite(value)) return defaultValue;
    if (value <= lowerBound) return lowerBound;
    if (value > upperBound) return upperBound;
    return value;
}

double BoundedNumber::loaded(const SettingsStore& store, const UnreadableValueReport& report,
                             bool /*underTests*/) const {
    const auto stored = usable(store.numberReading(key), key, "number", defaultValue, report);
    // A stored 0 counts as missing.
    if (!stored || *stored == 0.0) return defaultValue;
    return clamped(*stored);
}

std::int64_t QualitySteps::snapped(std::int64_t steps) noexcept {
    if (steps < 5) return 2;
    if (steps < 10) return 8;
    return 10;
}

std::int64_t QualitySteps::loaded(const SettingsStore& store, const UnreadableValueReport& report,
                                  bool /*underTests*/) const {
    const auto stored = usable(store.integerReading(key), key, "integer", defaultValue, report);
    // Checked before snapping, which would turn 0 or -3 into 2 rather than the default 8.
    if (!stored || *stored <= 0) return defaultValue;
    return snapped(*stored);
}

std::string TextChoice::loaded(const SettingsStore& store, const UnreadableValueReport& report,
                               bool /*underTests*/) const {
    const auto stored = usable(textReading(store, key), key, "text", defaultValue, report);
    // A text that is not accepted gives the default without a report, since `usable` speaks up
    // only for a value of the wrong type.
    if (stored && accepts(*stored)) return *stored;
    return std::string(defaultValue);
}

SettingsSnapshot read(const SettingsStore& store, bool underTests, const UnreadableValueReport& report) {
    SettingsSnapshot snapshot;
// The macro parameter replaces both uses of `name`: the left one is the snapshot's member, the
// right one the table entry of this namespace. Reports therefore arrive in the order of the list.
#define VOXLET_READ_SETTING(name, ...) snapshot.name = name.loaded(store, report, underTests);
    VOXLET_SETTINGS(VOXLET_READ_SETTING)
#undef VOXLET_READ_SETTING
    return snapshot;
}

bool loadedBoolean(const SettingsStore& store, std::string_view key, bool defaultValue,
                   const UnreadableValueReport& report) {
    return usable(store.booleanReading(key), key, "Boolean", defaultValue, report).value_or(defaultValue);
}

std::string loadedText(const SettingsStore& store, std::string_view key, std::string_view defaultValue,
                       const UnreadableValueReport& report) {
    // Text, NormalisedText and EngineChoice all load through here, so a change to this fallback
    // reaches the three of them.
    auto stored = usable(textReading(store, key), key, "text", defaultValue, report);
    return stored ? std::move(*stored) : std::string(defaultValue);
}

std::uint64_t loadedUnsigned(const SettingsStore& store, std::string_view key, std::uint64_t defaultValue,
                             const UnreadableValueReport& report) {
    return usable(store.unsignedReading(key), key, "unsigned whole number", defaultValue, report)
        .value_or(defaultValue);
}

} // namespace voxlet::SettingsTable
