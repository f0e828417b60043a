/*
 * Exercises Config over a SettingsStore: how stored values are loaded and corrected, what is
 * written back, and what subscribers hear. The tests put raw values into the store, or into
 * settings.json before it is opened, then build the Config and compare its properties with the
 * store. That order matters, because loading happens inside Config::make and again in
 * resetToDefaults. The two correction paths differ, so loading and assignment have separate tables
 * of cases. Warnings are read through the store's static log sink, which a test has to hook before
 * the load it wants to observe.
 */
#include "VoxletCore/Foundation/Config.hpp"

#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

using voxlet::Config;
using voxlet::SettingsStore;
using Value = SettingsStore::Value;

namespace {

// Names a file in a new folder without writing it, so the store starts with no keys and nothing
// leaks from one test or case into another.
std::shared_ptr<SettingsStore> freshStore() {
    return SettingsStore::open(voxlet::test::freshFolder() / "settings.json");
}

// The caller keeps its own pointer to the store, which lets it look at what the Config wrote.
// Passing isRunningTests as true is what makes "tiny" the default Whisper model throughout these
// tests.
std::shared_ptr<Config> configOn(std::shared_ptr<SettingsStore> store) {
    return Config::make(std::move(store), std::nullopt, /*isMockMode=*/true, /*isRunningTests=*/true);
}

// Usable as input only: NaN compares unequal to itself, so the tables pair it with the finite
// default it must become.
const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

} // namespace

TEST(Config, anEmptyStoreGivesTheDefaultsAndIsFilledWithThem) {
    auto store = freshStore();
    // Mock mode is false here, unlike in configOn, so the first expectation checks the argument. A
    // test run is still declared, which decides the Whisper model default below.
    auto config = Config::make(store, std::nullopt, false, /*isRunningTests=*/true);
    EXPECT_FALSE(config->isMockModeEnabled.get());
    EXPECT_EQ(config->selectedVoiceID.get(), "M1");
    EXPECT_EQ(config->selectedTTSLanguage.get(), "en");
    EXPECT_EQ(config->selectedTranscriptionEngine.get().rawValue(), "parakeet");
    EXPECT_FALSE(config->hasCompletedSetup.get());
    EXPECT_EQ(config->selectedWhisperModel.get(), "tiny"); // a test run
    EXPECT_EQ(config->selectedTranscriptionLanguage.get(), "auto");
    EXPECT_TRUE(config->enableMojibakeFix.get());
    EXPECT_TRUE(config->enableSmartPunctuation.get());
    EXPECT_FALSE(config->ignoreMarkdownLinkDestinations.get());
    EXPECT_EQ(config->playSpeed.get(), 1.05);
    EXPECT_EQ(config->recordingTimeout.get(), 300.0);
    EXPECT_EQ(config->diffusionSteps.get(), 8);
    EXPECT_TRUE(config->isInterruptionEnabled.get());
    EXPECT_FALSE(config->enableDebugLogging.get());
    EXPECT_TRUE(config->enableSoundFeedback.get());
    EXPECT_TRUE(config->enableVisualAlerts.get());
    EXPECT_EQ(config->hudPosition.get(), "top");
    EXPECT_FALSE(config->repeatBackToMe.get());
    EXPECT_TRUE(config->insertTranscriptIntoActiveField.get());
    EXPECT_FALSE(config->enableCoreML.get());
    EXPECT_TRUE(config->enableWhisperPrewarming.get());
    EXPECT_TRUE(config->enableHistory.get());
    EXPECT_TRUE(config->automaticallyChecksForUpdates.get());
    EXPECT_FALSE(config->automaticallyDownloadsUpdates.get());
    EXPECT_EQ(config->readHotkeyKey.get(), "6");
    EXPECT_EQ(config->readHotkeyModifiers.get(), 1048576u);
    EXPECT_EQ(config->listenHotkeyKey.get(), "5");
    EXPECT_EQ(config->listenHotkeyModifiers.get(), 1048576u);

    // Compared as a whole, so a key too many fails as surely as a missing one. The keys are the
    // stored names, which may differ from the property: automaticallyChecksForUpdates is kept
    // under SUAutomaticallyChecksForUpdates. Integers are spelled std::int64_t{8} to fix the kind
    // that is held. A new stored setting needs a line here and a higher count in
    // resetToDefaultsRereadsTheStore.
    const std::map<std::string, Value> expected{
        {"selectedVoiceID", std::string("M1")},
        {"selectedTTSLanguage", std::string("en")},
        {"selectedTranscriptionEngine", std::string("parakeet")},
        {"hasCompletedSetup", false},
        {"selectedWhisperModel", std::string("tiny")},
        {"selectedTranscriptionLanguage", std::string("auto")},
        {"enableMojibakeFix", true},
        {"enableSmartPunctuation", true},
        {"ignoreMarkdownLinkDestinations", false},
        {"playSpeed", 1.05},
        {"recordingTimeout", 300.0},
        {"diffusionSteps", std::int64_t{8}},
        {"isInterruptionEnabled", true},
        {"enableDebugLogging", false},
        {"enableSoundFeedback", true},
        {"enableVisualAlerts", true},
        {"hudPosition", std::string("top")},
        {"repeatBackToMe", false},
        {"insertTranscriptIntoActiveField", true},
        {"enableCoreML", false},
        {"enableWhisperPrewarming", true},
        {"enableHistory", true},
        {"SUAutomaticallyChecksForUpdates", true},
        {"SUAutomaticallyDownloadsUpdates", false},
        {"readHotkeyKey", std::string("6")},
        {"readHotkeyModifiers", std::int64_t{1048576}},
        {"listenHotkeyKey", std::string("5")},
        {"listenHotkeyModifiers", std::int64_t{1048576}},
        {"modelsBaseURL", std::string("")},
        {"publishersURL", std::string("")},
    };
    EXPECT_EQ(store->dictionaryRepresentation(), expected);
}

// What a stored value loads as, and what is written back in its place.
TEST(Config, storedValuesAreReadWithTheirFallbacksAndCorrections) {
    // The stored value goes in raw before loading; the loaded value is what the store itself must
    // hold afterwards, in the kind the setting is written in. An integer 120 for recordingTimeout,
    // for instance, is expected back as 120.0.
    struct Case {
        const char* key;
        Value stored;
        Value loaded;
    };
    // Zero reads as unset for the numeric settings: a speed of 0.0 gives the default 1.05, while
    // 0.3 is raised to 0.5. Step counts of zero or less give 8; others move to 2, 8 or 10. The
    // fraction is dropped first, so 9.7 becomes 9 and then 8, where rounding would have given 10.
    // Language codes are trimmed and lowercased, but "pt-BR" is not shortened to "pt", and
    // hudPosition is matched with its case. Modifiers take whole non-negative numbers, even as
    // 393216.0, but neither text nor Booleans. Model and engine names pass unchecked.
    const std::vector<Case> cases{
        {"playSpeed", 0.0, 1.05},
        {"playSpeed", 0.3, 0.5},
        {"playSpeed", 3.0, 2.0},
        {"playSpeed", 1.3, 1.3},
        {"playSpeed", std::string("1.5"), 1.5},
        {"playSpeed", std::string("fast"), 1.05},
        {"playSpeed", notANumber, 1.05},
        {"playSpeed", -infinity, 1.05},
        {"playSpeed", true, 1.0},
        {"recordingTimeout", 0.0, 300.0},
        {"recordingTimeout", 5.0, 10.0},
        {"recordingTimeout", 601.0, 600.0},
        {"recordingTimeout", std::int64_t{120}, 120.0},
        {"diffusionSteps", std::int64_t{0}, std::int64_t{8}},
        {"diffusionSteps", std::int64_t{-3}, std::int64_t{8}},
        {"diffusionSteps", std::int64_t{1}, std::int64_t{2}},
        {"diffusionSteps", std::int64_t{3}, std::int64_t{2}},
        {"diffusionSteps", std::int64_t{7}, std::int64_t{8}},
        {"diffusionSteps", std::int64_t{12}, std::int64_t{10}},
        {"diffusionSteps", 9.7, std::int64_t{8}},
        {"diffusionSteps", std::string("10"), std::int64_t{10}},
        {"diffusionSteps", 1e300, std::int64_t{10}},
        {"selectedTTSLanguage", std::string(" KO\n"), std::string("ko")},
        {"selectedTTSLanguage", std::string("zz"), std::string("en")},
        {"selectedTTSLanguage", std::string("pt-BR"), std::string("en")},
        {"hudPosition", std::string("Bottom"), std::string("top")},
        {"hudPosition", std::string("bottom"), std::string("bottom")},
        {"hudPosition", std::string("left"), std::string("top")},
        {"enableHistory", false, false},
        {"enableHistory", std::string("NO"), false},
        {"enableHistory", std::int64_t{0}, false},
        {"enableDebugLogging", std::string("YES"), true},
        {"enableDebugLogging", std::int64_t{2}, true},
        {"enableDebugLogging", std::string("true"), true},
        {"hasCompletedSetup", std::string("1"), true},
        {"readHotkeyModifiers", std::int64_t{262144}, std::int64_t{262144}},
        {"readHotkeyModifiers", 393216.0, std::int64_t{393216}},
        {"readHotkeyModifiers", std::string("262144"), std::int64_t{1048576}},
        {"readHotkeyModifiers", std::int64_t{-1}, std::int64_t{1048576}},
        {"readHotkeyModifiers", 1.5, std::int64_t{1048576}},
        {"listenHotkeyModifiers", true, std::int64_t{1048576}},
        {"selectedVoiceID", std::int64_t{5}, std::string("M1")},
        {"selectedTranscriptionEngine", std::string("whisper"), std::string("whisper")},
        {"selectedWhisperModel", std::string("no-such-size"), std::string("no-such-size")},
        {"readHotkeyKey", std::string(""), std::string("")},
    };
    for (const auto& c : cases) {
        auto store = freshStore();
        // Has to come before configOn, since the Config reads the store while it is being made.
        store->set(c.key, c.stored);
        auto config = configOn(store);
        // Looks at the store and not at the property, so a correction that was made in memory but
        // not written back would fail here.
        EXPECT_EQ(store->object(c.key), c.loaded) << c.key << " stored as " << store->string(c.key).value_or("?");
    }
}

TEST(Config, aListOrObjectUnderABooleanKeyKeepsTheDefault) {
    // The contents are chosen against the defaults: a loader that looked inside [false] would turn
    // history off, and one that took {"on": true} as true would turn repeatBackToMe on.
    const auto folder = voxlet::test::freshFolder();
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the store opens the file.
        std::ofstream(folder / "settings.json") << R"({"enableHistory": [false], "repeatBackToMe": {"on": true}})";
    }
    auto config = configOn(SettingsStore::open(folder / "settings.json"));
    EXPECT_TRUE(config->enableHistory.get());
    EXPECT_FALSE(config->repeatBackToMe.get());
}

namespace {

// The settings store's warnings while it lives.
class WarningRecorder {
public:
    // Installing the sink yields the one it replaces, kept for the destructor. The lambda holds
    // this object's address, so the recorder must stay where it is while installed; its mutex
    // already rules out copying.
    WarningRecorder()
        : previous_(SettingsStore::setLogSink([this](voxlet::LogSinkLevel level, std::string_view text) {
              // Other levels are dropped, so the tests can compare exact counts of warnings.
              if (level != voxlet::LogSinkLevel::warning) return;
              std::lock_guard guard(mutex_);
              lines_.emplace_back(text);
          })) {}
    // Puts the earlier sink back before the members are destroyed, so no later message reaches a
    // dead recorder. Recorders that overlap must end in reverse order, as local variables do.
    ~WarningRecorder() { SettingsStore::setLogSink(previous_); }
    // Returns a copy made under the lock, so a caller can go through it while further messages
    // arrive.
    std::vector<std::string> lines() {
        std::lock_guard guard(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
    // Must stay the last member. Its initializer installs the sink, which may use the mutex and
    // the lines from then on, and members are constructed in the order of declaration.
    voxlet::LogSink previous_;
};

// Searches for the key with its quotation marks, so a key that is merely part of a longer name
// does not match.
std::vector<std::string> linesNaming(const std::vector<std::string>& lines, const std::string& key) {
    std::vector<std::string> found;
    for (const auto& line : lines) {
        if (line.find("\"" + key + "\"") != std::string::npos) found.push_back(line);
    }
    return found;
}

} // namespace

TEST(Config, aStoredValueOfTheWrongTypeReadsAsMissingWithOneWarningAndTheDefaultWrittenBack) {
    const auto folder = voxlet::test::freshFolder();
    {
        // Covers text that is no truth word or number, lists and objects under simple settings,
        // and numbers or a Boolean under text settings. The modifiers hold "262144": digits in
        // text are refused there, although diffusionSteps accepts "10".
        std::ofstream(folder / "settings.json") << R"({
            "enableHistory": "yes please",
            "repeatBackToMe": "nan",
            "enableSoundFeedback": ["off"],
            "hasCompletedSetup": "maybe",
            "playSpeed": {"fast": true},
            "recordingTimeout": "soon",
            "diffusionSteps": "many",
            "hudPosition": ["bottom"],
            "selectedVoiceID": {"id": "F1"},
            "readHotkeyModifiers": "262144",
            "selectedWhisperModel": 3,
            "listenHotkeyKey": true,
            "selectedTranscriptionEngine": 2.5
        })";
    }
    // Hooked before the store is opened, so warnings from opening the file would count as well as
    // those from loading the Config.
    WarningRecorder warnings;
    auto store = SettingsStore::open(folder / "settings.json");
    auto config = configOn(store);

    EXPECT_TRUE(config->enableHistory.get());
    EXPECT_FALSE(config->repeatBackToMe.get());
    EXPECT_TRUE(config->enableSoundFeedback.get());
    EXPECT_FALSE(config->hasCompletedSetup.get());
    EXPECT_EQ(config->playSpeed.get(), 1.05);
    EXPECT_EQ(config->recordingTimeout.get(), 300.0);
    EXPECT_EQ(config->diffusionSteps.get(), 8);
    EXPECT_EQ(config->hudPosition.get(), "top");
    EXPECT_EQ(config->selectedVoiceID.get(), "M1");
    EXPECT_EQ(config->readHotkeyModifiers.get(), 1048576u);
    // A text setting holding a number or a Boolean is not turned into text.
    EXPECT_EQ(config->selectedWhisperModel.get(), "tiny");
    EXPECT_EQ(config->listenHotkeyKey.get(), "5");
    EXPECT_EQ(config->selectedTranscriptionEngine.get().rawValue(), "parakeet");

    // Each default is written back in its own kind.
    const std::map<std::string, Value> written{
        {"enableHistory", true},         {"repeatBackToMe", false},          {"enableSoundFeedback", true},
        {"hasCompletedSetup", false},    {"playSpeed", 1.05},                {"recordingTimeout", 300.0},
        {"diffusionSteps", std::int64_t{8}}, {"hudPosition", std::string("top")}, {"selectedVoiceID", std::string("M1")},
        {"readHotkeyModifiers", std::int64_t{1048576}}, {"selectedWhisperModel", std::string("tiny")},
        {"listenHotkeyKey", std::string("5")}, {"selectedTranscriptionEngine", std::string("parakeet")},
    };
    for (const auto& [key, value] : written) EXPECT_EQ(store->object(key), value) << key;

    // One warning a key, naming the key and what was stored there.
    const std::map<std::string, std::string> stored{
        {"enableHistory", R"("yes please")"}, {"repeatBackToMe", R"("nan")"},   {"enableSoundFeedback", R"(["off"])"},
        {"hasCompletedSetup", R"("maybe")"},  {"playSpeed", R"({"fast":true})"}, {"recordingTimeout", R"("soon")"},
        {"diffusionSteps", R"("many")"},      {"hudPosition", R"(["bottom"])"}, {"selectedVoiceID", R"({"id":"F1"})"},
        {"readHotkeyModifiers", R"("262144")"}, {"selectedWhisperModel", "the value 3 stored"},
        {"listenHotkeyKey", "the value true stored"}, {"selectedTranscriptionEngine", "the value 2.5 stored"},
    };
    const auto lines = warnings.lines();
    for (const auto& [key, text] : stored) {
        const auto named = linesNaming(lines, key);
        // Stops the test on a mismatch, because the next line reads the first element and an empty
        // result has none. Two lines would also fail: reading a bad value and replacing it must
        // not warn twice.
        ASSERT_EQ(named.size(), 1u) << key;
        EXPECT_NE(named[0].find(text), std::string::npos) << named[0];
    }
    // With one line found for each of the 13 keys, an equal total shows that nothing else warned,
    // such as the settings absent from the file.
    EXPECT_EQ(lines.size(), stored.size());

    // What was written back reads cleanly: loading again says nothing more.
    config->resetToDefaults();
    // The recorder keeps its earlier lines, so an unchanged count means the reload added none.
    EXPECT_EQ(warnings.lines().size(), stored.size());
}

TEST(Config, truthWordsAndNumbersStillReadAsBooleansWithoutAWarning) {
    // One recorder spans all the cases, so the check after the loop covers each load.
    WarningRecorder warnings;
    // Truth words are trimmed and matched in any case, as " false " and "Yes" show. Numeric text
    // goes by its value: "0" is false and "2.5" is true, like the plain numbers 0 and 1.0.
    const std::vector<std::pair<Value, bool>> cases{
        {std::string("NO"), false}, {std::string(" false "), false}, {std::string("Yes"), true},
        {std::string("0"), false},  {std::string("2.5"), true},     {std::int64_t{0}, false},
        {1.0, true},
    };
    for (const auto& [stored, loaded] : cases) {
        auto store = freshStore();
        store->set("enableHistory", stored);
        auto config = configOn(store);
        EXPECT_EQ(config->enableHistory.get(), loaded) << store->string("enableHistory").value_or("?");
    }
    EXPECT_TRUE(warnings.lines().empty());
}

// Values built to be expensive: a long list and deep nesting cost one short
// warning each and leave the defaults.
TEST(Config, aHugeOrDeeplyNestedValueCostsOneShortWarning) {
    const auto folder = voxlet::test::freshFolder();
    {
        std::string longList = "[";
        // The first element takes no comma, which keeps the list valid JSON. With 200000 elements
        // it comes to 400001 characters, brackets included.
        for (int i = 0; i < 200000; ++i) longList += (i ? ",1" : "1");
        longList += "]";
        // Sixty lists one inside another, with nothing in the innermost: small in size but deep
        // for code that walks or prints it recursively.
        const std::string deep = std::string(60, '[') + std::string(60, ']');
        // Both long texts are 1048576 characters, but they meet different rules. As a voice ID the
        // text is valid and kept; under enableCoreML it is no truth word, so it warns and the
        // default stays.
        std::ofstream(folder / "settings.json")
            << R"({"enableHistory": )" << longList << R"(, "playSpeed": )" << deep << R"(, "selectedVoiceID": ")"
            << std::string(1 << 20, 'x') << R"(", "enableCoreML": ")" << std::string(1 << 20, 'y') << R"("})";
    }
    WarningRecorder warnings;
    auto config = configOn(SettingsStore::open(folder / "settings.json"));
    EXPECT_TRUE(config->enableHistory.get());
    EXPECT_EQ(config->playSpeed.get(), 1.05);
    EXPECT_FALSE(config->enableCoreML.get());
    EXPECT_EQ(config->selectedVoiceID.get().size(), std::size_t{1} << 20); // long text is still text
    const auto lines = warnings.lines();
    // Three and not four: the list, the nested value and the text under the Boolean key warn,
    // while the long voice ID does not.
    ASSERT_EQ(lines.size(), 3u);
    // The stored value must be cut short in the message, since quoting it whole would run to
    // 400001 characters for the list alone. The failure text is cut for the same reason.
    for (const auto& line : lines) EXPECT_LT(line.size(), 400u) << line.substr(0, 400);
}

TEST(Config, assignmentsAreCorrectedAndWrittenInTheirOwnKind) {
    auto store = freshStore();
    auto config = configOn(store);

    // Assignment treats zero as a number below the range, so it becomes 0.5, where loading a
    // stored zero gives 1.05. Infinities go to the default and not to the nearer limit.
    const std::vector<std::pair<double, double>> speeds{{0, 0.5}, {3, 2.0}, {notANumber, 1.05}, {infinity, 1.05},
                                                        {-infinity, 1.05}, {0.5, 0.5}, {2.0, 2.0}, {1.25, 1.25}};
    for (auto [assigned, held] : speeds) {
        config->playSpeed = assigned;
        EXPECT_EQ(config->playSpeed.get(), held) << assigned;
        // The store must hold the corrected value and not the assigned one: after assigning 3,
        // both the property and the store say 2.0.
        EXPECT_EQ(store->object("playSpeed"), Value(held)) << assigned;
    }

    // The same split as for speed: an assigned zero is raised to 10, while a stored zero loads as
    // 300.
    const std::vector<std::pair<double, double>> timeouts{{0, 10}, {notANumber, 300}, {700, 600}, {42.5, 42.5}};
    for (auto [assigned, held] : timeouts) {
        config->recordingTimeout = assigned;
        EXPECT_EQ(config->recordingTimeout.get(), held) << assigned;
        EXPECT_EQ(store->object("recordingTimeout"), Value(held)) << assigned;
    }

    // The borders lie between 4 and 5 and between 9 and 10: 4 gives 2, 5 and 9 give 8, 10 gives
    // 10. Zero and negative numbers give 2 here, not the 8 they load as. The smallest 64-bit
    // integer checks that the low end holds at its extreme.
    const std::vector<std::pair<std::int64_t, std::int64_t>> steps{
        {0, 2}, {-1, 2}, {4, 2}, {5, 8}, {9, 8}, {10, 10}, {50, 10}, {std::numeric_limits<std::int64_t>::min(), 2}};
    for (auto [assigned, held] : steps) {
        config->diffusionSteps = assigned;
        EXPECT_EQ(config->diffusionSteps.get(), held) << assigned;
        EXPECT_EQ(store->object("diffusionSteps"), Value(held)) << assigned;
    }

    config->selectedTTSLanguage = "FR";
    EXPECT_EQ(config->selectedTTSLanguage.get(), "fr");
    EXPECT_EQ(store->object("selectedTTSLanguage"), Value(std::string("fr")));

    // No rule on assignment: any word is kept (only loading corrects it).
    config->hudPosition = "left";
    EXPECT_EQ(store->object("hudPosition"), Value(std::string("left")));

    // This value is one above the largest signed 64-bit integer, so it has to be kept as unsigned,
    // whereas the default modifiers are held as std::int64_t.
    config->listenHotkeyModifiers = std::uint64_t{1} << 63;
    EXPECT_EQ(store->object("listenHotkeyModifiers"), Value(std::uint64_t{1} << 63));

    config->enableCoreML = true;
    EXPECT_EQ(store->object("enableCoreML"), Value(true));

    // An edit in place passes through the same correction as an assignment. The speed is 1.25 from
    // the last case of the first loop, so the edit makes 12.5, which is lowered to 2.0.
    config->playSpeed.modify([](double& speed) { speed *= 10; });
    EXPECT_EQ(config->playSpeed.get(), 2.0);
}

TEST(Config, theLegacyLanguageKeyMovesOnlyWhenTheCurrentKeyIsEmpty) {
    {
        auto store = freshStore();
        // Only the old key is present, so its value moves: the new key receives "de" and the old
        // one is removed.
        store->set("selectedWhisperLanguage", std::string("de"));
        auto config = configOn(store);
        EXPECT_EQ(config->selectedTranscriptionLanguage.get(), "de");
        EXPECT_EQ(store->string("selectedTranscriptionLanguage"), "de");
        EXPECT_FALSE(store->contains("selectedWhisperLanguage"));
    }
    {
        auto store = freshStore();
        store->set("selectedWhisperLanguage", std::string("de"));
        // With both keys present the current one wins, and the old one is left in the store
        // untouched, not deleted.
        store->set("selectedTranscriptionLanguage", std::string("fr"));
        auto config = configOn(store);
        EXPECT_EQ(config->selectedTranscriptionLanguage.get(), "fr");
        EXPECT_EQ(store->string("selectedWhisperLanguage"), "de");
    }
}

TEST(Config, resetToDefaultsRereadsTheStore) {
    auto store = freshStore();
    auto config = configOn(store);
    // Three values that differ from their defaults, so that a reload keeping them can be told from
    // one that restores the defaults.
    config->playSpeed = 1.5;
    config->enableHistory = false;
    config->selectedVoiceID = "F3";

    // Without removal only the load rules' corrections change anything.
    store->set("recordingTimeout", 2.0);
    config->resetToDefaults();
    EXPECT_EQ(config->playSpeed.get(), 1.5);
    EXPECT_FALSE(config->enableHistory.get());
    EXPECT_EQ(config->selectedVoiceID.get(), "F3");
    EXPECT_EQ(config->recordingTimeout.get(), 10.0);
    EXPECT_EQ(store->object("recordingTimeout"), Value(10.0));

    // The maintenance reset: every key removed, setup marked done, reload.
    for (const auto& [key, value] : store->dictionaryRepresentation()) store->remove(key);
    store->set("hasCompletedSetup", false);
    config->resetToDefaults();
    EXPECT_EQ(config->playSpeed.get(), 1.05);
    EXPECT_TRUE(config->enableHistory.get());
    EXPECT_EQ(config->selectedVoiceID.get(), "M1");
    // The same 30 keys as in the first test's table: with the store emptied, the reload writes the
    // defaults back for the keys that are gone.
    EXPECT_EQ(store->dictionaryRepresentation().size(), 30u);
}

TEST(Config, theMockModeSettingIsNeverStored) {
    auto store = freshStore();
    auto config = Config::make(store, std::string("VoxletTests_Isolation_x"), true, /*isRunningTests=*/true);
    EXPECT_TRUE(config->isMockModeEnabled.get());
    // Both ways the value could reach the store are covered by the check below: being made with
    // mock mode on, and a later assignment.
    config->isMockModeEnabled = false;
    EXPECT_FALSE(store->contains("isMockModeEnabled"));
    EXPECT_EQ(config->suiteName(), "VoxletTests_Isolation_x");
    // Compares addresses, so the Config must hand out the very store it was given and not a second
    // one on the same file.
    EXPECT_EQ(&config->defaults(), store.get());
}

TEST(ConfigNotifications, subscribersSeeTheAssignedValueBeforeItIsStoredThenTheCorrection) {
    auto store = freshStore();
    auto config = configOn(store);
    int willChange = 0;
    std::vector<std::string> seen;
    std::vector<std::string> heldWhileNotified;
    std::vector<std::optional<std::string>> storedWhileNotified;
    auto objectSubscription = config->objectWillChange.subscribe([&] { ++willChange; });
    // The callback reads the property and the store from inside the notification, which records
    // the state at that moment. Such reads must keep working while an assignment is under way.
    auto subscription = config->selectedTTSLanguage.subscribe([&](const std::string& value) {
        seen.push_back(value);
        heldWhileNotified.push_back(config->selectedTTSLanguage.get());
        storedWhileNotified.push_back(store->string("selectedTTSLanguage"));
    });
    // A new subscriber hears the current value at once.
    EXPECT_EQ(seen, std::vector<std::string>{"en"});
    // Unlike a setting's own stream, objectWillChange does not fire on subscribing.
    EXPECT_EQ(willChange, 0);

    config->selectedTTSLanguage = "FR";
    // One assignment runs in two rounds. Subscribers first hear "FR" while the property still
    // holds "en", then the correction "fr" while it holds "FR". The store says "en" in both rounds
    // and receives "fr" only after them.
    EXPECT_EQ(seen, (std::vector<std::string>{"en", "FR", "fr"}));
    EXPECT_EQ(heldWhileNotified, (std::vector<std::string>{"en", "en", "FR"}));
    EXPECT_EQ(storedWhileNotified, (std::vector<std::optional<std::string>>{"en", "en", "en"}));
    EXPECT_EQ(willChange, 2);
    EXPECT_EQ(store->string("selectedTTSLanguage"), "fr");

    // Reading notifies nobody.
    (void)config->selectedTTSLanguage.get();
    (void)config->playSpeed.get();
    EXPECT_EQ(willChange, 2);
    EXPECT_EQ(seen.size(), 3u);
}

TEST(ConfigNotifications, anUnchangedValueStillNotifiesAndIsWrittenAgain) {
    auto store = freshStore();
    auto config = configOn(store);
    std::vector<double> speeds;
    auto subscription = config->playSpeed.subscribe([&](const double& value) { speeds.push_back(value); });
    int willChange = 0;
    auto objectSubscription = config->objectWillChange.subscribe([&] { ++willChange; });

    // The generation has to grow even though the same speed is written, so it shows a write that
    // comparing values would miss.
    const auto generation = store->generation();
    config->playSpeed = config->playSpeed.get();
    EXPECT_EQ(willChange, 1);
    EXPECT_EQ(speeds, (std::vector<double>{1.05, 1.05}));
    EXPECT_GT(store->generation(), generation);

    // Out of range, so it notifies twice, with 3.0 and then with 2.0. Together with the earlier
    // assignment that makes three object notifications.
    config->playSpeed = 3.0;
    EXPECT_EQ(speeds, (std::vector<double>{1.05, 1.05, 3.0, 2.0}));
    EXPECT_EQ(willChange, 3);

    // A cancelled subscription hears nothing more.
    subscription.cancel();
    config->playSpeed = 1.5;
    EXPECT_EQ(speeds.size(), 4u);
}

TEST(ConfigNotifications, everySettingHasItsOwnStream) {
    auto config = configOn(freshStore());
    std::vector<bool> coreML;
    std::vector<std::string> models;
    auto a = config->enableCoreML.subscribe([&](const bool& value) { coreML.push_back(value); });
    auto b = config->selectedWhisperModel.subscribe([&](const std::string& value) { models.push_back(value); });
    config->enableCoreML = true;
    // The leading false is the default, delivered on subscribing; true needs no correction and so
    // arrives once.
    EXPECT_EQ(coreML, (std::vector<bool>{false, true}));
    EXPECT_EQ(models, std::vector<std::string>{"tiny"});
    config->selectedWhisperModel = "base";
    EXPECT_EQ(models, (std::vector<std::string>{"tiny", "base"}));
    EXPECT_EQ(coreML.size(), 2u);
}
