/*
 * Tests the path of a setting from publishSetting through Config and SettingsStore to the JSON
 * file, and the way back when a stored text is loaded. The SettingWriter fixture joins the three
 * on a file of its own; its tests cover skipped equal values, corrected values and writes from a
 * background thread. The PersistedSetting tests put raw JSON under a key and compare
 * SettingsTable's reading with Config's or with a fixed result. The store's generation and the
 * file's time stamp serve as evidence that nothing was written.
 */
#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"
#include "Voxlet/Logic/Dependencies/PersistedSetting.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/FakeFileManager.hpp"
#include "VoxletCore/Foundation/SettingsTable.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Support/Polling.hpp"
#include "Support/TestEnvironment.hpp"

#include "Concurrency/MainActor.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace voxlet::app::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Value = SettingsStore::Value;

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A file that is missing or cannot be parsed gives nothing instead of throwing, which lets the
// burst test poll while the writer is at work.
std::optional<nlohmann::json> storedValue(const fs::path& file, const std::string& key) {
    const auto parsed = nlohmann::json::parse(readText(file), nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object() || !parsed.contains(key)) return std::nullopt;
    return parsed.at(key);
}

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value. If
// stat fails, the test is marked as failed and the zeroed time is returned.
struct timespec modificationTime(const fs::path& file) {
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0);
    return status.st_mtim;
}

// A Config over a settings file of its own in a fresh folder, in a container
// that is current for the test's length; this thread is the main actor.
class SettingWriter : public ::testing::Test {
protected:
    // The order is a chain: the store needs the file, Config the store and the client Config. The
    // scope comes last so that the values it makes current already hold the client. The closing
    // synchronize settles writes from the setup, so that a test can take the file as its baseline.
    void SetUp() override {
        main = concurrency::MainActor::installManual();
        file = voxlet::test::freshFolder() / "settings.json";
        store = SettingsStore::open(file, files);
        config = Config::make(store, std::nullopt, /*isMockMode=*/true, /*isRunningTests=*/true);
        values.set<SettingsClient>(SettingsClient::live(config));
        scope.emplace(values);
        ASSERT_TRUE(store->synchronize());
    }

    // Members are destroyed in reverse order, so the scope ends before the values, and the fixture
    // lets go of config and store before the file manager the store was opened with.
    std::shared_ptr<concurrency::ManualExecutor> main;
    voxlet::test::FakeFileManager files;
    fs::path file;
    std::shared_ptr<SettingsStore> store;
    std::shared_ptr<Config> config;
    DependencyValues values{DependencyContext::test};
    // Optional because it can be created only once SetUp has put the client into values.
    std::optional<DependencyValues::Scope> scope;
};

TEST_F(SettingWriter, anEqualValueWritesNothing) {
    // Three baselines are taken, because a rewrite with the same content would show in the time
    // stamp but not in the text.
    const auto content = readText(file);
    const auto modified = modificationTime(file);
    const auto generation = store->generation();
    int willChange = 0;
    auto subscription = config->objectWillChange.subscribe([&] { ++willChange; });

    // These four are the values Config holds with nothing stored, so publishing them must neither
    // notify nor reach the store.
    EXPECT_TRUE(publishSetting(true, &SettingsSnapshot::enableHistory));
    EXPECT_EQ(publishSetting(1.05, &SettingsSnapshot::playSpeed), 1.05);
    EXPECT_EQ(publishSetting(std::string("top"), &SettingsSnapshot::hudPosition), "top");
    EXPECT_EQ(publishSetting(std::int64_t{8}, &SettingsSnapshot::diffusionSteps), 8);

    EXPECT_EQ(willChange, 0);
    EXPECT_EQ(store->generation(), generation);
    std::this_thread::sleep_for(100ms); // room for a background write that must not come
    // A forced synchronize with nothing pending must leave the file alone too.
    EXPECT_TRUE(store->synchronize());
    EXPECT_EQ(readText(file), content);
    const auto after = modificationTime(file);
    EXPECT_EQ(after.tv_sec, modified.tv_sec);
    // The nanoseconds matter: a rewrite within the same second would leave tv_sec unchanged.
    EXPECT_EQ(after.tv_nsec, modified.tv_nsec);
}

TEST_F(SettingWriter, aDifferentValueIsAssignedOnceAndWhatConfigHoldsComesBack) {
    int assigned = 0;
    int read = 0;
    const auto assign = [&](bool value) {
        ++assigned;
        config->enableHistory = value;
    };
    const auto reading = [&] {
        ++read;
        return config->enableHistory.get();
    };
    EXPECT_TRUE(publishSetting(true, assign, reading));
    EXPECT_EQ(assigned, 0);
    // One reading to compare and one for the result, even though nothing was assigned.
    EXPECT_EQ(read, 2);

    EXPECT_FALSE(publishSetting(false, assign, reading));
    EXPECT_EQ(assigned, 1);
    // The count runs on from the first call: two more readings around a single assignment.
    EXPECT_EQ(read, 4);
    EXPECT_EQ(store->object("enableHistory"), Value(false));

    // What comes back is the second reading, whatever the value asked for.
    int readings = 0;
    // The first reading, "a", differs from the requested "c", so the assignment is called but does
    // nothing. The result is then "b", neither the value asked for nor the one first read.
    const auto secondReadDiffers = [&] { return ++readings == 1 ? std::string("a") : std::string("b"); };
    EXPECT_EQ(publishSetting(std::string("c"), [](const std::string&) {}, secondReadDiffers), "b");
}

TEST_F(SettingWriter, anOutOfRangeValueComesBackCorrected) {
    // The result is what Config made of the value: 3.0 is above the upper limit and comes back as
    // 2.0, and 0.1 is raised to 0.5.
    EXPECT_EQ(publishSetting(3.0, &SettingsSnapshot::playSpeed), 2.0);
    EXPECT_EQ(store->object("playSpeed"), Value(2.0));
    EXPECT_EQ(publishSetting(0.1, &SettingsSnapshot::playSpeed), 0.5);
    EXPECT_EQ(publishSetting(9000.0, &SettingsSnapshot::recordingTimeout), 600.0);
    EXPECT_EQ(publishSetting(std::int64_t{5}, &SettingsSnapshot::diffusionSteps), 8);
    // An assigned negative becomes the lowest step, 2, whereas a negative found in the file loads
    // as the default 8, as givesTheDefaultOrTheClampedValue shows.
    EXPECT_EQ(publishSetting(std::int64_t{-1}, &SettingsSnapshot::diffusionSteps), 2);
    // White space around the code is dropped and the letters are lowered.
    EXPECT_EQ(publishSetting(std::string(" KO\n"), &SettingsSnapshot::selectedTTSLanguage), "ko");
    // The store holds the corrected 2, not the -1 that was passed in.
    EXPECT_EQ(store->object("diffusionSteps"), Value(std::int64_t{2}));
}

TEST_F(SettingWriter, notANumberIsAlwaysAssignedAndComesBackAsTheDefault) {
    int assigned = 0;
    const auto assign = [&](double value) {
        ++assigned;
        config->playSpeed = value;
    };
    const auto read = [&] { return config->playSpeed.get(); };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN equals nothing, itself included, so the comparison can never skip the assignment. Both
    // calls assign, and each time Config falls back to 1.05.
    EXPECT_EQ(publishSetting(nan, assign, read), 1.05);
    EXPECT_EQ(publishSetting(nan, assign, read), 1.05);
    EXPECT_EQ(assigned, 2);
}

TEST_F(SettingWriter, canonicallyEquivalentTextIsTheSameValue) {
    config->selectedVoiceID = "Caf\u00e9";
    const auto generation = store->generation();
    // The first spelling uses one code point for the accented letter, the second an "e" followed
    // by a combining accent. They count as equal, so the stored spelling comes back and the
    // generation stays put.
    EXPECT_EQ(publishSetting(std::string("Cafe\u0301"), &SettingsSnapshot::selectedVoiceID), "Caf\u00e9");
    EXPECT_EQ(store->generation(), generation);
    // Different bytes that are no text are different values.
    config->selectedVoiceID = std::string("\xff");
    // Neither byte is valid UTF-8. If both were turned into the same replacement character they
    // would seem equal and the new value would be lost.
    EXPECT_EQ(publishSetting(std::string("\xfe"), &SettingsSnapshot::selectedVoiceID), std::string("\xfe"));
}

// Canonical ordering of a long run of combining marks takes quadratic time;
// such text is compared by its bytes (SettingBurstBenchmarks times it).
TEST(SettingValueEquality, aLongRunOfCombiningMarksIsComparedByItsBytes) {
    std::string hostile = "a";
    std::string reordered = "a";
    for (int i = 0; i < 40000; ++i) {
        hostile += "\u0301\u0316";   // classes 230 then 220: every pair out of order
        reordered += "\u0316\u0301"; // the same marks in canonical order
    }
    // The two texts hold the same marks and would be equal after canonical ordering. The false
    // result shows that their bytes were compared instead.
    EXPECT_FALSE(isSameSettingValue(hostile, reordered));
    EXPECT_TRUE(isSameSettingValue(hostile, hostile));
    // Up to the limit (30 marks) the marks are still put in canonical order.
    std::string shortRun = "a";
    std::string shortOrdered = "a";
    // Fifteen pairs give 30 marks, right at the limit. Ordered, both texts become fifteen U+0316
    // followed by fifteen U+0301, and so they are equal.
    for (int i = 0; i < 15; ++i) {
        shortRun += "\u0301\u0316";
        shortOrdered += "\u0316\u0301";
    }
    EXPECT_TRUE(isSameSettingValue(shortRun, shortOrdered));
    EXPECT_FALSE(isSameSettingValue(shortRun + "\u0301", shortOrdered + "\u0316"));
}

// A slider drag: 60 values in a row. The writes leave the main thread, are
// coalesced, and the file ends with the last value.
TEST_F(SettingWriter, aBurstOfSixtyAssignmentsEndsWithTheLastValueInTheFile) {
    // The hook runs on the writer's thread while this test reads the same counters, so both sides
    // take the lock.
    std::mutex mutex;
    std::set<std::thread::id> writers;
    std::size_t replacements = 0;
    files.onReplace = [&](const fs::path&, const fs::path&) {
        std::lock_guard guard(mutex);
        writers.insert(std::this_thread::get_id());
        ++replacements;
    };
    double last = 0;
    for (int step = 0; step < 60; ++step) {
        // The steps run from 0.5 to 0.5 + 0.025 * 59 = 1.975. They stay within the range of 0.5 to
        // 2.0 and each differs from the one before, so none is clamped or skipped as equal.
        last = publishSetting(0.5 + 0.025 * step, &SettingsSnapshot::playSpeed);
    }
    EXPECT_DOUBLE_EQ(last, 1.975);
    // The drain: the background writer alone brings the file up to date.
    EXPECT_TRUE(voxlet::test::pollUntil(5s, [&] {
        const auto value = storedValue(file, "playSpeed");
        // The comparison is exact, so the number must survive the trip through JSON text
        // unchanged.
        return value && value->is_number() && value->get<double>() == last;
    }));
    std::lock_guard guard(mutex);
    // Fewer replacements than assignments proves that some were merged; at least one proves that
    // the hook saw the writer at work.
    EXPECT_LT(replacements, 60u);
    EXPECT_GE(replacements, 1u);
    EXPECT_EQ(writers.count(std::this_thread::get_id()), 0u) << "a write ran on the main thread";
}

// ---- The readers of page state against Config, over the same stored texts.

struct StoredCase {
    // Shown through SCOPED_TRACE, so a failure names the stored case.
    const char* name;
    std::string json; // the value under the key, as the file holds it
};

// Opens a store over a file with one key. The text goes in unchanged, so a string has to bring its
// own quotes: "playSpeed" and 0.1 give {"playSpeed": 0.1}. An empty text means that the key is
// missing.
std::shared_ptr<SettingsStore> storeHolding(const std::string& key, const std::string& json) {
    const auto folder = voxlet::test::freshFolder();
    // The stream is a temporary that closes at the end of this statement, so the content is on
    // disk before open reads it.
    std::ofstream(folder / "settings.json") << (json.empty() ? std::string("{}") : "{\"" + key + "\": " + json + "}");
    return SettingsStore::open(folder / "settings.json");
}

const std::vector<StoredCase> storedCases{
    {"missing", ""},
    {"zero", "0"},
    {"negative", "-5"},
    {"small", "0.1"},
    {"in range", "42.5"},
    {"large", "900"},
    {"a whole step", "5"},
    {"numeric text", "\"1.5\""},
    {"word", "\"fast\""},
    {"not a number", "\"nan\""},
    {"a Boolean", "true"},
    {"a list", "[1.5]"},
    {"an object", "{\"value\": 1.5}"},
    {"null", "null"},
    {"bottom", "\"bottom\""},
    {"Bottom", "\"Bottom\""},
    {"top", "\"top\""},
};

// Runs each stored text through four settings without fixed results; the two readers only have to
// agree. They use separate stores, so nothing Config does while loading can affect the other
// reading.
TEST(PersistedSetting, readsEveryStoredValueAsConfigLoadsIt) {
    auto main = concurrency::MainActor::installManual();
    for (const auto& c : storedCases) {
        SCOPED_TRACE(c.name);
        // The returned pointer is dereferenced at once below; the temporary keeps the store alive
        // until the full expression ends.
        const auto page = [&](const std::string& key) { return storeHolding(key, c.json); };
        const auto loaded = [&](const std::string& key) {
            return Config::make(storeHolding(key, c.json), std::nullopt, /*isMockMode=*/true, /*isRunningTests=*/true);
        };
        EXPECT_EQ(SettingsTable::recordingTimeout.loaded(*page("recordingTimeout")),
                  loaded("recordingTimeout")->recordingTimeout.get());
        EXPECT_EQ(SettingsTable::playSpeed.loaded(*page("playSpeed")), loaded("playSpeed")->playSpeed.get());
        EXPECT_EQ(SettingsTable::diffusionSteps.loaded(*page("diffusionSteps")),
                  loaded("diffusionSteps")->diffusionSteps.get());
        EXPECT_EQ(SettingsTable::hudPosition.loaded(*page("hudPosition")), loaded("hudPosition")->hudPosition.get());
    }
}

TEST(PersistedSetting, givesTheDefaultOrTheClampedValue) {
    const auto read = [](const std::string& key, const std::string& json) { return storeHolding(key, json); };
    EXPECT_EQ(SettingsTable::recordingTimeout.loaded(*read("recordingTimeout", "")), 300.0);
    // A stored zero counts as not set and gives the default, while -5 is taken as a number and
    // raised to the minimum of 10.
    EXPECT_EQ(SettingsTable::recordingTimeout.loaded(*read("recordingTimeout", "0")), 300.0);
    EXPECT_EQ(SettingsTable::recordingTimeout.loaded(*read("recordingTimeout", "5")), 10.0);
    EXPECT_EQ(SettingsTable::recordingTimeout.loaded(*read("recordingTimeout", "-5")), 10.0);
    EXPECT_EQ(SettingsTable::recordingTimeout.loaded(*read("recordingTimeout", "900")), 600.0);
    EXPECT_EQ(SettingsTable::recordingTimeout.loaded(*read("recordingTimeout", "42.5")), 42.5);
    // A value of the wrong type gives the default; the number inside the list is not picked out.
    EXPECT_EQ(SettingsTable::recordingTimeout.loaded(*read("recordingTimeout", "[60]")), 300.0);
    EXPECT_EQ(SettingsTable::playSpeed.loaded(*read("playSpeed", "")), 1.05);
    EXPECT_EQ(SettingsTable::playSpeed.loaded(*read("playSpeed", "0")), 1.05);
    EXPECT_EQ(SettingsTable::playSpeed.loaded(*read("playSpeed", "0.1")), 0.5);
    EXPECT_EQ(SettingsTable::playSpeed.loaded(*read("playSpeed", "9")), 2.0);
    EXPECT_EQ(SettingsTable::playSpeed.loaded(*read("playSpeed", "\"quick\"")), 1.05);
    // The results are 2, 8 or 10: 1 and 4 give 2, 5 and 9 give 8, and 10 or more gives 10. Zero, a
    // negative and an object give the default 8.
    for (const auto& [json, steps] : std::vector<std::pair<std::string, std::int64_t>>{
             {"", 8}, {"0", 8}, {"-3", 8}, {"1", 2}, {"4", 2}, {"5", 8}, {"9", 8}, {"10", 10}, {"50", 10}, {"{}", 8}}) {
        EXPECT_EQ(SettingsTable::diffusionSteps.loaded(*read("diffusionSteps", json)), steps) << json;
    }
    EXPECT_EQ(SettingsTable::hudPosition.loaded(*read("hudPosition", "\"bottom\"")), "bottom");
    EXPECT_EQ(SettingsTable::hudPosition.loaded(*read("hudPosition", "")), "top");
    // The comparison is case-sensitive, so "Bottom" is an unknown position and falls back to
    // "top".
    EXPECT_EQ(SettingsTable::hudPosition.loaded(*read("hudPosition", "\"Bottom\"")), "top");
    EXPECT_EQ(SettingsTable::hudPosition.loaded(*read("hudPosition", "[\"bottom\"]")), "top");
}

TEST(PersistedSetting, readsWithoutWriting) {
    auto store = storeHolding("playSpeed", "\"quick\"");
    const auto generation = store->generation();
    EXPECT_EQ(SettingsTable::playSpeed.loaded(*store), 1.05);
    // Falling back to the default must not repair the store: its generation stays the same and the
    // unusable text is still there.
    EXPECT_EQ(store->generation(), generation);
    EXPECT_EQ(store->string("playSpeed"), "quick");
}

} // namespace
} // namespace voxlet::app::test
