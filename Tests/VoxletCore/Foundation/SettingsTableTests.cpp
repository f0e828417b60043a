/*
 * Checks that the settings table and the rest of the settings code agree on keys, defaults,
 * corrections and stored forms. A test typically writes a one-key JSON file, opens a SettingsStore
 * on it and reads it through SettingsTable, through Config, or through both. Reading by the table
 * leaves the store as it was, whereas making a Config can write corrected values back, so the
 * order of those steps matters. The remaining tests need no file and compare the table's
 * constants, change objects and correction functions directly.
 */
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/SettingsTable.hpp"

#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using voxlet::Config;
using voxlet::SettingsChange;
using voxlet::SettingsSnapshot;
using voxlet::SettingsStore;
using voxlet::TranscriptionEngineType;
namespace SettingsTable = voxlet::SettingsTable;

namespace {

// A settings file that holds `json` under `key` (nothing when `json` is empty).
std::shared_ptr<SettingsStore> storeHolding(const std::string& key, const std::string& json) {
    // The JSON text goes in verbatim, so a caller that wants a string must supply the quotes
    // itself: fast would be broken JSON, "fast" a string. The stream is a temporary and closes
    // before the store opens the file.
    const auto folder = voxlet::test::freshFolder("settings-table");
    std::ofstream(folder / "settings.json") << (json.empty() ? std::string("{}") : "{\"" + key + "\": " + json + "}");
    return SettingsStore::open(folder / "settings.json");
}

// Collects the keys by expanding VOXLET_SETTINGS with a macro that keeps the second argument of
// each entry. A setting added to that list is covered by the sweep below without a change here.
std::vector<std::string> everyKey() {
    std::vector<std::string> keys;
#define VOXLET_KEY_OF(name, key, ...) keys.emplace_back(key);
    VOXLET_SETTINGS(VOXLET_KEY_OF)
#undef VOXLET_KEY_OF
    return keys;
}

// The sweep gives each text to each key whatever the setting's type, so most pairs are
// deliberately a mismatch. There are numbers of very different sizes, numbers and booleans inside
// strings, containers, null, names in the wrong case, padded text and an accent written as a
// separate combining character. The first, empty text stands for a key that is absent.
const std::vector<std::string> storedTexts{
    "",      "0",       "-5",          "0.1",      "42.5",    "900",        "5",          "12",
    "1.5e3", "\"1.5\"", "\"fast\"",    "\"nan\"",  "true",    "false",      "\"YES\"",    "[1.5]",
    "{}",    "null",    "\"bottom\"",  "\"Bottom\"", "\"top\"", "\"whisper\"", "\"Whisper\"", "\"parakeet\"",
    "\" KO\\n\"", "\"Cafe\\u0301\"", "1048576", "-1048576", "2.5"};

} // namespace

// The table's reading of a store is what Config loads from it, setting by
// setting, for every stored text and both kinds of run.
TEST(SettingsTable, aStoreReadsAsConfigLoadsItForEveryKeyAndStoredText) {
    // With 29 texts and two kinds of run, each key gets 58 comparisons.
    for (const bool underTests : {true, false}) {
        for (const auto& key : everyKey()) {
            for (const auto& json : storedTexts) {
                SCOPED_TRACE(key + " = " + json + (underTests ? " (tests)" : ""));
                // Table and Config each get a store of their own with the same content. On a
                // shared store, a value that Config had corrected and written back could hide a
                // difference between the two readings.
                const auto read = SettingsTable::read(*storeHolding(key, json), underTests);
                const auto loaded =
                    Config::make(storeHolding(key, json), std::nullopt, /*isMockMode=*/true, underTests)->snapshot();
                EXPECT_EQ(read, loaded);
            }
        }
    }
}

TEST(SettingsTable, readingNeverWrites) {
    // A string is no valid speed, so the reading must fall back to the default 1.05. The unchanged
    // generation and the surviving "quick" show that the fallback is not saved.
    auto store = storeHolding("playSpeed", "\"quick\"");
    const auto generation = store->generation();
    EXPECT_EQ(SettingsTable::read(*store, true).playSpeed, 1.05);
    EXPECT_EQ(store->generation(), generation);
    EXPECT_EQ(store->string("playSpeed"), "quick");
}

TEST(SettingsTable, theDefaultsAreTheSnapshotsAndOnlyTheWhisperModelDiffersUnderTests) {
    // The empty text makes the file "{}", so the key name plays no part and each setting takes its
    // default.
    const auto empty = storeHolding("unused", "");
    EXPECT_EQ(SettingsTable::read(*empty, /*underTests=*/false), SettingsSnapshot{});
    SettingsSnapshot underTests;
    // One field is changed and then whole snapshots are compared, so a second default that varied
    // under tests would fail here too.
    underTests.selectedWhisperModel = "tiny";
    EXPECT_EQ(SettingsTable::read(*empty, /*underTests=*/true), underTests);
    EXPECT_EQ(SettingsTable::selectedWhisperModel.defaultFor(false), "large-v3-turbo");
    EXPECT_EQ(SettingsTable::selectedWhisperModel.defaultFor(true), "tiny");
}

TEST(SettingsTable, constantsNameTheTablesKeysAndDefaults) {
    namespace Keys = voxlet::Constants::UserDefaults;
    namespace Defaults = voxlet::Constants::Defaults;
    EXPECT_EQ(Keys::playSpeed, "playSpeed");
    // This key differs from its constant's name. Stored values are found by the key text, so
    // changing it would make existing settings look absent.
    EXPECT_EQ(Keys::automaticallyChecksForUpdates, "SUAutomaticallyChecksForUpdates");
    EXPECT_EQ(Keys::selectedTranscriptionEngine, "selectedTranscriptionEngine");
    EXPECT_EQ(Defaults::playSpeed, 1.05);
    EXPECT_EQ(Defaults::selectedTranscriptionEngine, TranscriptionEngineType::parakeet);
    EXPECT_EQ(std::string(Defaults::selectedVoiceID), "M1");
    // Compares the two clamps with each other, so they cannot drift apart.
    EXPECT_EQ(voxlet::Constants::Audio::clampPlaySpeed(3.0), SettingsTable::playSpeed.clamped(3.0));
}

// The engine is kept as its raw text and read by fromPersisted's rule, once,
// when it is loaded: the odd text is the engine it names, written back as
// that engine's raw text.
TEST(SettingsTable, theEngineIsStoredAsItsRawTextAndReadOnceByFromPersisted) {
    for (const auto& [json, engine] : std::vector<std::pair<std::string, TranscriptionEngineType>>{
             {"\"whisper\"", TranscriptionEngineType::whisper},
             {"\"parakeet\"", TranscriptionEngineType::parakeet},
             {"\"Whisper\"", TranscriptionEngineType::parakeet},
             {"\"\"", TranscriptionEngineType::parakeet},
             {"[\"whisper\"]", TranscriptionEngineType::parakeet},
             {"", TranscriptionEngineType::parakeet}}) {
        SCOPED_TRACE(json);
        auto store = storeHolding("selectedTranscriptionEngine", json);
        // The direct reading has to come before Config::make, which rewrites the stored text. With
        // "Whisper" the table must read parakeet from the odd text itself; afterwards the store
        // already says "parakeet". That also holds for the last case, whose file had no such key.
        EXPECT_EQ(SettingsTable::selectedTranscriptionEngine.loaded(*store), engine);
        auto config = Config::make(store, std::nullopt, /*isMockMode=*/true, /*isRunningTests=*/true);
        EXPECT_EQ(config->selectedTranscriptionEngine.get(), engine);
        EXPECT_EQ(store->string("selectedTranscriptionEngine"), std::string(engine.rawValue()));
    }
    EXPECT_EQ(voxlet::storedForm(TranscriptionEngineType(TranscriptionEngineType::whisper)),
              SettingsStore::Value(std::string("whisper")));
}

TEST(SettingsTable, aChangeOfOneSettingNamesOnlyThatOne) {
    const auto change = SettingsChange::of(&SettingsSnapshot::playSpeed, 1.2);
    SettingsChange expected;
    expected.playSpeed = 1.2;
    // Comparing the whole change, not just playSpeed, proves that no other field was filled in.
    EXPECT_EQ(change, expected);
    const auto engine = SettingsChange::of(&SettingsSnapshot::selectedTranscriptionEngine,
                                           TranscriptionEngineType(TranscriptionEngineType::whisper));
    EXPECT_EQ(engine.selectedTranscriptionEngine, TranscriptionEngineType::whisper);
    EXPECT_FALSE(engine.playSpeed.has_value());
    // Two settings of one type: the field decides.
    const auto voice = SettingsChange::of(&SettingsSnapshot::selectedVoiceID, std::string("F2"));
    EXPECT_EQ(voice.selectedVoiceID, "F2");
    EXPECT_FALSE(voice.selectedTTSLanguage.has_value());
    // Selecting by value type alone could not tell the voice from the language, as both are
    // strings. The mapping therefore goes from a snapshot member to the change member for the same
    // setting.
    EXPECT_EQ(SettingsChange::fieldFor(&SettingsSnapshot::selectedTTSLanguage), &SettingsChange::selectedTTSLanguage);
}

TEST(SettingsTable, theCorrectionsAreTheRulesOwn) {
    // Out-of-range input is moved, not rejected: 3.0 becomes 2.0, a timeout of 5.0 becomes 10.0
    // and 5 steps become 8. A setting without a rule yields a null function, so a caller must test
    // the result before calling it.
    EXPECT_EQ(SettingsTable::correctionOf<SettingsTable::playSpeed>()(3.0), 2.0);
    EXPECT_EQ(SettingsTable::correctionOf<SettingsTable::recordingTimeout>()(5.0), 10.0);
    EXPECT_EQ(SettingsTable::correctionOf<SettingsTable::diffusionSteps>()(5), 8);
    EXPECT_EQ(SettingsTable::correctionOf<SettingsTable::selectedTTSLanguage>()(" KO\n"), "ko");
    EXPECT_EQ(SettingsTable::correctionOf<SettingsTable::enableHistory>(), nullptr);
    EXPECT_EQ(SettingsTable::correctionOf<SettingsTable::hudPosition>(), nullptr);
}
