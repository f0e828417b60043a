#include "VoxletCore/Platform/SettingsStore.hpp"
#include "VoxletCore/Platform/SettingsStoreLastWrite.hpp"
#include "Base/UTF8.hpp"
#include "VoxletCore/Foundation/VLog.hpp"

#include "VoxletCore/Foundation/FakeFileManager.hpp"
#include "Support/Polling.hpp"
#include "Support/TestEnvironment.hpp"

#include "Concurrency/IOExecutor.hpp"

#include <gmock/gmock.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using json = nlohmann::json;
using voxlet::SettingsStore;
using Value = SettingsStore::Value;

namespace {

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

json readJson(const fs::path& path) { return json::parse(readFile(path)); }

std::vector<fs::path> entriesOf(const fs::path& folder) {
    std::vector<fs::path> result;
    for (const auto& entry : fs::directory_iterator(folder)) result.push_back(entry.path().filename());
    std::sort(result.begin(), result.end());
    return result;
}

} // namespace

TEST(SettingsStore, valuesKeepTheirKindThroughTheFile) {
    const fs::path file = voxlet::test::freshFolder() / "settings.json";
    {
        auto store = SettingsStore::open(file);
        store->set("text", std::string("Bottom"));
        store->set("literal", "left");
        store->set("flag", false);
        store->set("count", std::int64_t{-7});
        store->set("small", 5);
        store->set("whole double", 2.0);
        store->set("speed", 1.05);
        store->set("modifiers", std::uint64_t{1048576});
        store->set("huge", std::numeric_limits<std::uint64_t>::max());
        ASSERT_TRUE(store->synchronize());
    }
    auto reopened = SettingsStore::open(file);
    EXPECT_EQ(reopened->object("text"), Value(std::string("Bottom")));
    EXPECT_EQ(reopened->object("literal"), Value(std::string("left")));
    EXPECT_EQ(reopened->object("flag"), Value(false));
    EXPECT_EQ(reopened->object("count"), Value(std::int64_t{-7}));
    EXPECT_EQ(reopened->object("small"), Value(std::int64_t{5}));
    EXPECT_EQ(reopened->object("whole double"), Value(2.0));
    EXPECT_EQ(reopened->object("speed"), Value(1.05));
    EXPECT_EQ(reopened->object("modifiers"), Value(std::int64_t{1048576}));
    EXPECT_EQ(reopened->object("huge"), Value(std::numeric_limits<std::uint64_t>::max()));
    EXPECT_FALSE(reopened->object("missing").has_value());
    EXPECT_EQ(reopened->dictionaryRepresentation().size(), 9u);
}

TEST(SettingsStore, typedReadingsConvertBetweenKinds) {
    struct Case {
        const char* name;
        Value stored;
        std::optional<std::string> text;
        bool boolean;
        std::int64_t integer;
        double number;
        std::optional<std::uint64_t> unsignedValue;
    };
    const std::vector<Case> cases{
        {"true", true, "1", true, 1, 1.0, std::nullopt},
        {"false", false, "0", false, 0, 0.0, std::nullopt},
        {"zero", std::int64_t{0}, "0", false, 0, 0.0, 0},
        {"negative", std::int64_t{-3}, "-3", true, -3, -3.0, std::nullopt},
        {"modifier flag", std::int64_t{1048576}, "1048576", true, 1048576, 1048576.0, 1048576},
        {"fraction", 2.75, "2.75", true, 2, 2.75, std::nullopt},
        {"negative fraction", -2.75, "-2.75", true, -2, -2.75, std::nullopt},
        {"whole double", 8.0, "8", true, 8, 8.0, 8},
        {"double zero", 0.0, "0", false, 0, 0.0, 0},
        {"too large for an integer", 1e30, "1e+30", true, std::numeric_limits<std::int64_t>::max(), 1e30,
         std::nullopt},
        {"text true", std::string("true"), "true", true, 0, 0.0, std::nullopt},
        {"text YES", std::string("YES"), "YES", true, 0, 0.0, std::nullopt},
        {"text yes", std::string("yes"), "yes", true, 0, 0.0, std::nullopt},
        {"text 1", std::string("1"), "1", true, 1, 1.0, std::nullopt},
        {"text 0", std::string("0"), "0", false, 0, 0.0, std::nullopt},
        {"text false", std::string("false"), "false", false, 0, 0.0, std::nullopt},
        {"text number", std::string(" 1.5\n"), " 1.5\n", true, 1, 1.5, std::nullopt},
        {"text plus sign", std::string("+12"), "+12", true, 12, 12.0, std::nullopt},
        {"text exponent", std::string("1e3"), "1e3", true, 1000, 1000.0, std::nullopt},
        {"text word", std::string("Bottom"), "Bottom", false, 0, 0.0, std::nullopt},
        {"text trailing letters", std::string("12abc"), "12abc", false, 0, 0.0, std::nullopt},
        {"text empty", std::string(""), "", false, 0, 0.0, std::nullopt},
        {"huge unsigned", std::numeric_limits<std::uint64_t>::max(), "18446744073709551615", true,
         std::numeric_limits<std::int64_t>::max(), 18446744073709551615.0, std::numeric_limits<std::uint64_t>::max()},
    };
    auto store = SettingsStore::open(voxlet::test::freshFolder() / "conversions.json");
    for (const auto& c : cases) {
        store->set("key", c.stored);
        EXPECT_EQ(store->string("key"), c.text) << c.name;
        EXPECT_EQ(store->boolean("key"), c.boolean) << c.name;
        EXPECT_EQ(store->integer("key"), c.integer) << c.name;
        EXPECT_DOUBLE_EQ(store->number("key"), c.number) << c.name;
        EXPECT_EQ(store->unsignedInteger("key"), c.unsignedValue) << c.name;
    }
    store->remove("key");
    EXPECT_FALSE(store->contains("key"));
    EXPECT_FALSE(store->string("key").has_value());
    EXPECT_FALSE(store->boolean("key"));
    EXPECT_EQ(store->integer("key"), 0);
    EXPECT_EQ(store->number("key"), 0.0);
}

// The readings that tell a value of the wrong kind apart from no value.
TEST(SettingsStore, typedReadingsNameWhatCannotConvert) {
    const fs::path file = voxlet::test::freshFolder() / "settings.json";
    writeFile(file, R"({"list": [1, "two"], "object": {"a": 1}, "nothing": null})");
    auto store = SettingsStore::open(file);
    for (const char* key : {"list", "object", "nothing"}) {
        EXPECT_FALSE(store->booleanReading(key).value) << key;
        EXPECT_FALSE(store->numberReading(key).value) << key;
        EXPECT_FALSE(store->integerReading(key).value) << key;
        EXPECT_FALSE(store->stringReading(key).value) << key;
        EXPECT_FALSE(store->unsignedReading(key).value) << key;
    }
    EXPECT_EQ(store->booleanReading("list").unconvertible, R"([1,"two"])");
    EXPECT_EQ(store->stringReading("object").unconvertible, R"({"a":1})");
    EXPECT_EQ(store->numberReading("nothing").unconvertible, "null");

    const auto absent = store->booleanReading("absent");
    EXPECT_FALSE(absent.value);
    EXPECT_FALSE(absent.unconvertible);

    struct Case {
        Value stored;
        std::optional<bool> boolean;
        std::optional<double> number;
        std::optional<std::int64_t> integer;
        std::optional<std::uint64_t> unsignedValue;
    };
    const std::vector<Case> cases{
        {std::string("yes please"), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {std::string("nan"), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {std::string("inf"), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {std::string("NO"), false, std::nullopt, std::nullopt, std::nullopt},
        {std::string(" True "), true, std::nullopt, std::nullopt, std::nullopt},
        {std::string("1.5"), true, 1.5, 1, std::nullopt},
        {std::string("0"), false, 0.0, 0, std::nullopt},
        {true, true, 1.0, 1, std::nullopt},
        {std::int64_t{-4}, true, -4.0, -4, std::nullopt},
        {7.0, true, 7.0, 7, 7},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt, std::nullopt, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        store->set("key", c.stored);
        const auto shown = store->string("key").value_or("?");
        const auto boolean = store->booleanReading("key");
        EXPECT_EQ(boolean.value, c.boolean) << shown;
        EXPECT_EQ(boolean.unconvertible.has_value(), !c.boolean.has_value()) << shown;
        const auto number = store->numberReading("key");
        if (c.number) {
            EXPECT_EQ(number.value, c.number) << shown;
        } else if (std::holds_alternative<std::string>(c.stored)) {
            EXPECT_FALSE(number.value) << shown;
            EXPECT_TRUE(number.unconvertible) << shown;
        }
        EXPECT_EQ(store->integerReading("key").value, c.integer) << shown;
        EXPECT_EQ(store->unsignedReading("key").value, c.unsignedValue) << shown;
        // Every value the store holds has a text.
        EXPECT_TRUE(store->stringReading("key").value) << shown;
    }
}

// A huge value is named in a message of bounded length, cut on a character
// boundary.
TEST(SettingsStore, theTextOfAnUnconvertibleValueIsShortened) {
    auto store = SettingsStore::open(voxlet::test::freshFolder() / "settings.json");
    std::string text;
    for (int i = 0; i < 100000; ++i) text += "\xC3\xA9"; // é
    store->set("key", text);
    const auto reading = store->booleanReading("key");
    ASSERT_TRUE(reading.unconvertible);
    EXPECT_LE(reading.unconvertible->size(), 200u);
    EXPECT_TRUE(reading.unconvertible->ends_with("..."));
    EXPECT_TRUE(voxlet::isValidUTF8(*reading.unconvertible));
}

TEST(SettingsStore, anAssignmentIsReadableAtOnceAndReachesTheFileWithoutSynchronize) {
    const fs::path file = voxlet::test::freshFolder() / "settings.json";
    auto store = SettingsStore::open(file);
    const auto before = store->generation();
    store->set("playSpeed", 1.5);
    EXPECT_EQ(store->number("playSpeed"), 1.5);
    EXPECT_GT(store->generation(), before);
    // The store writes from its own thread, within a bounded time.
    EXPECT_TRUE(voxlet::test::pollUntil(std::chrono::seconds(10), [&] {
        if (!fs::exists(file)) return false;
        auto content = json::parse(readFile(file), nullptr, false);
        return content.is_object() && content.value("playSpeed", 0.0) == 1.5;
    }, std::chrono::milliseconds(2)));
}

// A program that removed its data writes nothing back before it quits: what
// it sets after its last write stays in memory, even when the store is
// released (which writes otherwise).
TEST(SettingsStore, afterTheLastWriteAssignmentsStayInMemory) {
    const fs::path file = voxlet::test::freshFolder() / "finished.json";
    auto store = SettingsStore::open(file);
    store->set("hasCompletedSetup", false);
    EXPECT_TRUE(voxlet::finishWriting(*store));
    EXPECT_EQ(readJson(file), json::parse(R"({"hasCompletedSetup": false})"));
    store->set("hasCompletedSetup", true);
    store->set("playSpeed", 1.5);
    EXPECT_TRUE(store->boolean("hasCompletedSetup"));
    EXPECT_FALSE(store->synchronize());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    store.reset();
    EXPECT_EQ(readJson(file), json::parse(R"({"hasCompletedSetup": false})"));
}

TEST(SettingsStore, aStoreIsSharedPerFileAndWritesItsLastValuesWhenReleased) {
    const fs::path file = voxlet::test::freshFolder() / "shared.json";
    auto first = SettingsStore::open(file);
    auto second = SettingsStore::open(file.parent_path() / "." / "shared.json");
    EXPECT_EQ(first.get(), second.get());
    for (int i = 0; i < 100; ++i) first->set("counter", i);
    first.reset();
    second.reset();
    EXPECT_EQ(readJson(file).at("counter"), 99);
}

TEST(SettingsStore, theFileIsPrivateAndNoTemporaryFileStaysBehind) {
    const fs::path folder = voxlet::test::freshFolder();
    const fs::path file = folder / "settings.json";
    // A temporary file of a write that a crash interrupted.
    writeFile(folder / ".settings.json.tmp-Ab12Cd", "{\"half\": ");
    auto store = SettingsStore::open(file);
    for (int i = 0; i < 50; ++i) store->set("k" + std::to_string(i), i);
    ASSERT_TRUE(store->synchronize());
    EXPECT_EQ(entriesOf(folder), std::vector<fs::path>{"settings.json"});
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SettingsStore, aDamagedFileIsMovedAsideAndTheStoreStartsEmpty) {
    const std::vector<std::pair<const char*, std::string>> damaged{
        {"not JSON", "{\"playSpeed\": 1.2,"},
        {"empty", ""},
        {"top level array", "[1, 2, 3]"},
        {"top level number", "42"},
        {"nested too deep", "{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}"},
    };
    for (const auto& [name, content] : damaged) {
        const fs::path folder = voxlet::test::freshFolder();
        const fs::path file = folder / "settings.json";
        writeFile(file, content);
        auto store = SettingsStore::open(file);
        EXPECT_TRUE(store->dictionaryRepresentation().empty()) << name;
        const auto entries = entriesOf(folder);
        ASSERT_EQ(entries.size(), 1u) << name;
        EXPECT_EQ(entries[0].string().rfind("settings.json.corrupt-", 0), 0u) << name;
        EXPECT_EQ(readFile(folder / entries[0]), content) << name;

        store->set("playSpeed", 1.5);
        ASSERT_TRUE(store->synchronize()) << name;
        EXPECT_EQ(readJson(file).at("playSpeed"), 1.5) << name;
    }
}

TEST(SettingsStore, movingADamagedFileAsideIsLoggedAsAWarning) {
    const fs::path logs = voxlet::test::freshFolder("logs");
    voxlet::VLog::updateDirectory(logs);
    const fs::path file = voxlet::test::freshFolder() / "settings.json";
    writeFile(file, "{oops");
    auto store = SettingsStore::open(file);
    voxlet::VLog::shared()->flush();
    const std::string log = readFile(logs / "app.log");
    EXPECT_NE(log.find("] [APP] [WARNING] SettingsStore: " + file.string() + " is not a valid settings file; moved it to " +
                       file.string() + ".corrupt-"),
              std::string::npos)
        << log;
}

// What an installed sink receives, for the lines about one file.
class RecordingSink {
public:
    struct Line {
        voxlet::LogSinkLevel level;
        std::string text;
    };
    explicit RecordingSink(std::string about) : about_(std::move(about)) {}
    voxlet::LogSink sink() {
        return [this](voxlet::LogSinkLevel level, std::string_view text) {
            if (text.find(about_) == std::string_view::npos) return;
            std::lock_guard guard(mutex_);
            lines_.push_back({level, std::string(text)});
        };
    }
    std::vector<Line> lines() {
        std::lock_guard guard(mutex_);
        return lines_;
    }

private:
    std::string about_;
    std::mutex mutex_;
    std::vector<Line> lines_;
};

TEST(SettingsStore, aFailedWriteIsWarnedOnceThroughTheInstalledSink) {
    const fs::path blocked = voxlet::test::freshFolder() / "blocked";
    writeFile(blocked, "a file where the folder should be");
    RecordingSink recorder(blocked.string());
    const auto previous = SettingsStore::setLogSink(recorder.sink());
    {
        auto store = SettingsStore::open(blocked / "settings.json");
        store->set("voice", std::string("F1"));
        EXPECT_FALSE(store->synchronize());
        store->set("voice", std::string("F2"));
        EXPECT_FALSE(store->synchronize());
        fs::remove(blocked);
    }
    SettingsStore::setLogSink(previous);
    const auto lines = recorder.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, voxlet::LogSinkLevel::warning);
    EXPECT_THAT(lines[0].text, ::testing::StartsWith("SettingsStore: Failed to write " + (blocked / "settings.json").string() + ": "));
}

TEST(SettingsStore, withoutASinkTheStoreWorksAndItsLoadWarningWaitsForOne) {
    const fs::path file = voxlet::test::freshFolder() / "settings.json";
    writeFile(file, "{oops");
    const auto previous = SettingsStore::setLogSink({});
    auto store = SettingsStore::open(file);
    EXPECT_TRUE(store->dictionaryRepresentation().empty());
    store->set("voice", std::string("F3"));
    EXPECT_TRUE(store->synchronize());
    EXPECT_EQ(readJson(file).at("voice"), "F3");

    RecordingSink recorder(file.string());
    SettingsStore::setLogSink(recorder.sink());
    auto again = SettingsStore::open(file); // the next use reports what waited
    EXPECT_EQ(again, store);
    SettingsStore::open(file);
    SettingsStore::setLogSink(previous);
    const auto lines = recorder.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, voxlet::LogSinkLevel::warning);
    EXPECT_THAT(lines[0].text, ::testing::StartsWith("SettingsStore: " + file.string() +
                                                     " is not a valid settings file; moved it to "));
}

// The program's last steps: the I/O executor stops at the end of main, and
// the exit flush still writes every value, also one set after the stop.
TEST(SettingsStore, theExitFlushWritesAfterTheIOExecutorHasStopped) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path file = SettingsStore::standard().file();
    EXPECT_EXIT(
        {
            SettingsStore::standard().set("exitFlushBefore", std::string("before"));
            voxlet::concurrency::shutdownIOExecutor();
            SettingsStore::standard().set("exitFlushAfter", std::string("after"));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const auto content = readJson(file);
    EXPECT_EQ(content.at("exitFlushBefore"), "before");
    EXPECT_EQ(content.at("exitFlushAfter"), "after");
}

TEST(SettingsStore, valuesOfOtherJsonKindsAreKeptButReadAsAbsent) {
    const fs::path file = voxlet::test::freshFolder() / "settings.json";
    writeFile(file, R"({"shortcut": {"key": 22, "mods": [1, 2]}, "nothing": null, "voice": "F2"})");
    {
        auto store = SettingsStore::open(file);
        EXPECT_TRUE(store->contains("shortcut"));
        EXPECT_FALSE(store->object("shortcut").has_value());
        EXPECT_FALSE(store->string("nothing").has_value());
        EXPECT_EQ(store->dictionaryRepresentation().size(), 1u);
        store->set("voice", std::string("M3"));
    }
    const auto content = readJson(file);
    EXPECT_EQ(content.at("shortcut"), json::parse(R"({"key": 22, "mods": [1, 2]})"));
    EXPECT_TRUE(content.at("nothing").is_null());
    EXPECT_EQ(content.at("voice"), "M3");
}

TEST(SettingsStore, suitesAreSeparateFilesBesideTheStandardStore) {
    const fs::path config = voxlet::test::env("XDG_CONFIG_HOME");
    EXPECT_EQ(SettingsStore::directory(), config / "Voxlet");
    EXPECT_EQ(SettingsStore::standard().file(), config / "Voxlet" / "settings.json");

    auto suite = SettingsStore::suite("VoxletTests_Isolation_1234");
    ASSERT_NE(suite, nullptr);
    EXPECT_EQ(suite->file(), config / "Voxlet" / "VoxletTests_Isolation_1234.json");
    EXPECT_EQ(SettingsStore::suite("VoxletTests_Isolation_1234"), suite);
    suite->set("onlyInTheSuite", false);
    EXPECT_FALSE(SettingsStore::standard().contains("onlyInTheSuite"));

    const std::vector<std::string> refusedNames{"", ".hidden", "../escape", "a/b", "settings", "tab\there",
                                                std::string(201, 'x')};
    for (const auto& refused : refusedNames) {
        EXPECT_EQ(SettingsStore::suite(refused), nullptr) << refused;
    }
    EXPECT_NE(SettingsStore::suite(std::string(200, 'x')), nullptr);
}

TEST(SettingsStore, removingADomainDeletesItsFileAndTheValuesOfTheOpenStore) {
    auto suite = SettingsStore::suite("VoxletTests_Isolation_remove");
    ASSERT_NE(suite, nullptr);
    suite->set("playSpeed", 1.25);
    ASSERT_TRUE(suite->synchronize());
    ASSERT_TRUE(fs::exists(suite->file()));

    SettingsStore::removePersistentDomain("VoxletTests_Isolation_remove");
    EXPECT_FALSE(fs::exists(suite->file()));
    EXPECT_FALSE(suite->contains("playSpeed"));
    // Nothing written before the removal brings the file back.
    EXPECT_TRUE(suite->synchronize());
    EXPECT_FALSE(fs::exists(suite->file()));

    suite->set("playSpeed", 0.75);
    ASSERT_TRUE(suite->synchronize());
    EXPECT_EQ(readJson(suite->file()).at("playSpeed"), 0.75);

    // A suite that is not open: only its file goes.
    const fs::path closedFile = suite->file();
    suite.reset();
    ASSERT_TRUE(fs::exists(closedFile));
    SettingsStore::removePersistentDomain("VoxletTests_Isolation_remove");
    EXPECT_FALSE(fs::exists(closedFile));
    // A refused name touches nothing.
    SettingsStore::removePersistentDomain("../Voxlet/settings");
}

TEST(SettingsStore, aFailedWriteKeepsTheValuesAndSucceedsOnceTheFolderIsUsable) {
    const fs::path folder = voxlet::test::freshFolder();
    const fs::path blocked = folder / "blocked";
    writeFile(blocked, "a file where the folder should be");
    auto store = SettingsStore::open(blocked / "settings.json");
    store->set("voice", std::string("F1"));
    EXPECT_FALSE(store->synchronize());
    EXPECT_EQ(store->string("voice"), "F1");

    fs::remove(blocked);
    EXPECT_TRUE(store->synchronize());
    EXPECT_EQ(readJson(blocked / "settings.json").at("voice"), "F1");
}

TEST(SettingsStore, readersOnOtherThreadsSeeWholeValuesWhileTheMainThreadWrites) {
    auto store = SettingsStore::open(voxlet::test::freshFolder() / "threads.json");
    store->set("enableDebugLogging", false);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                const auto text = store->string("text");
                if (text && text->size() != 64 && !text->empty()) torn++;
                (void)store->boolean("enableDebugLogging");
                (void)store->generation();
            }
        });
    }
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < 300; ++i) {
                store->set("enableDebugLogging", i % 2 == 0);
                store->set("text", std::string(64, static_cast<char>('a' + (i + w) % 26)));
                store->set("writer" + std::to_string(w), i);
            }
        });
    }
    for (auto& t : writers) t.join();
    done = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(torn.load(), 0);
    ASSERT_TRUE(store->synchronize());
    const auto content = readJson(store->file());
    EXPECT_EQ(content.at("writer0"), 299);
    EXPECT_EQ(content.at("writer1"), 299);
}

// What a crash leaves is the file as it is at that instant; a reader that
// looks at it at every instant must never find it cut short or empty.
TEST(SettingsStore, theFileIsWholeAtEveryInstantOfAWrite) {
    const fs::path file = voxlet::test::freshFolder() / "settings.json";
    auto store = SettingsStore::open(file);
    store->set("blob", std::string("4:xx"));
    ASSERT_TRUE(store->synchronize());

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> broken{0};
    std::thread reader([&] {
        while (!done.load()) {
            const auto content = json::parse(readFile(file), nullptr, false);
            const bool whole = content.is_object() && content.contains("blob") && [&] {
                const auto blob = content.at("blob").get<std::string>();
                return std::to_string(blob.size()) == blob.substr(0, blob.find(':'));
            }();
            if (!whole) broken++;
            reads++;
        }
    });
    std::mt19937 random(12345);
    for (int i = 0; i < 200; ++i) {
        // One value that tells its own length, so a cut-off write shows.
        const auto length = 16 + random() % 100000;
        std::string blob = std::to_string(length) + ":";
        blob.resize(length, 'x');
        store->set("blob", blob);
        if (i % 2 == 0) store->synchronize();
    }
    store->synchronize();
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 10);
    EXPECT_EQ(broken.load(), 0);
}

// Hostile settings files: nothing the user had is lost, nothing blocks or
// aborts the start, and the store always works in memory.
namespace {

std::string warningsAbout(RecordingSink& recorder) {
    std::string text;
    for (const auto& line : recorder.lines()) text += line.text + "\n";
    return text;
}

bool isFifo(const fs::path& path) {
    std::error_code error;
    return fs::is_fifo(fs::symlink_status(path, error));
}

} // namespace

TEST(SettingsStore, aFileThatCannotBeReadIsMovedAsideNotOverwritten) {
    const fs::path file = voxlet::test::freshFolder() / "settings.json";
    writeFile(file, "{\"voice\": \"F3\"}");
    voxlet::test::FakeFileManager files;
    files.onOpen = [&](const fs::path& path, bool forWriting) {
        if (path == file && !forWriting) throw voxlet::FileManagerError(EACCES, "Could not open: Permission denied");
    };
    RecordingSink recorder(file.string());
    const auto previous = SettingsStore::setLogSink(recorder.sink());
    {
        auto store = SettingsStore::open(file, files);
        EXPECT_TRUE(store->dictionaryRepresentation().empty());
        store->set("voice", std::string("M1"));
        EXPECT_TRUE(store->synchronize());
    }
    SettingsStore::setLogSink(previous);
    const auto entries = entriesOf(file.parent_path());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(readFile(file.parent_path() / entries[1]), "{\"voice\": \"F3\"}") << "the unreadable file is kept";
    EXPECT_EQ(readJson(file).at("voice"), "M1");
    EXPECT_THAT(warningsAbout(recorder), ::testing::HasSubstr("cannot be read (Permission denied); moved it to " +
                                                              file.string() + ".corrupt-"));
}

TEST(SettingsStore, aFileThatCanBeNeitherReadNorMovedIsNeverWritten) {
    const fs::path file = voxlet::test::freshFolder() / "settings.json";
    writeFile(file, "{\"voice\": \"F3\"}");
    voxlet::test::FakeFileManager files;
    files.onOpen = [&](const fs::path& path, bool) {
        if (path == file) throw voxlet::FileManagerError(EACCES, "Could not open: Permission denied");
    };
    files.onMove = [](const fs::path&, const fs::path&) {
        throw voxlet::FileManagerError(EACCES, "Could not move: Permission denied");
    };
    RecordingSink recorder(file.string());
    const auto previous = SettingsStore::setLogSink(recorder.sink());
    {
        auto store = SettingsStore::open(file, files);
        store->set("voice", std::string("M1"));
        EXPECT_EQ(store->string("voice"), "M1") << "the store still works in memory";
        EXPECT_FALSE(store->synchronize());
        store->removeDomain();
    }
    SettingsStore::setLogSink(previous);
    EXPECT_EQ(readFile(file), "{\"voice\": \"F3\"}");
    EXPECT_EQ(entriesOf(file.parent_path()), std::vector<fs::path>{"settings.json"});
    const auto lines = recorder.lines();
    ASSERT_EQ(lines.size(), 1u) << "one warning says which case and why";
    EXPECT_THAT(lines[0].text, ::testing::HasSubstr("cannot be read (Permission denied) and could not be moved aside"));
    EXPECT_THAT(lines[0].text, ::testing::HasSubstr("leaving the file as it is"));
}

TEST(SettingsStore, aPathThatIsNoRegularFileIsLeftAsItIsAndNeverBlocks) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::function<bool(const fs::path&)> unchanged;
    };
    const std::vector<Case> cases{
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, isFifo},
    };
    for (const auto& c : cases) {
        const fs::path file = voxlet::test::freshFolder() / "settings.json";
        c.make(file);
        RecordingSink recorder(file.string());
        const auto previous = SettingsStore::setLogSink(recorder.sink());
        {
            auto store = SettingsStore::open(file); // a blocking open of a FIFO would never return
            EXPECT_TRUE(store->dictionaryRepresentation().empty()) << c.name;
            store->set("playSpeed", 1.5);
            EXPECT_EQ(store->number("playSpeed"), 1.5) << c.name;
            EXPECT_FALSE(store->synchronize()) << c.name;
        }
        SettingsStore::setLogSink(previous);
        EXPECT_TRUE(c.unchanged(file)) << c.name;
        EXPECT_EQ(entriesOf(file.parent_path()), std::vector<fs::path>{"settings.json"}) << c.name;
        EXPECT_THAT(warningsAbout(recorder), ::testing::HasSubstr("is not a regular file")) << c.name;
    }
}

TEST(SettingsStore, aFileLargerThanSixteenMebibytesIsSetAsideUnread) {
    const fs::path file = voxlet::test::freshFolder() / "settings.json";
    writeFile(file, "{\"pad\": \"" + std::string(16 * 1024 * 1024, 'x') + "\"}");
    auto store = SettingsStore::open(file);
    EXPECT_TRUE(store->dictionaryRepresentation().empty());
    const auto entries = entriesOf(file.parent_path());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].string().rfind("settings.json.corrupt-", 0), 0u);
}

// Another program may put a link at the settings path, to any file of the
// user's: the link is not followed, neither to read (nothing of the file it
// names reaches the store, and a FIFO or an endless device behind it never
// blocks) nor to write; the store starts from the defaults with a warning,
// and its first write puts a settings file in place of the link.
TEST(SettingsStore, aLinkAtThePathIsNeverFollowedAndGivesWayToTheFirstWrite) {
    struct Case {
        const char* name;
        // Makes what the link names, in `folder`; the link's target.
        std::function<fs::path(const fs::path& folder)> target;
    };
    const std::vector<Case> cases{
        {"a link to another private file",
         [](const fs::path& folder) {
             writeFile(folder / "private.json", "{\"voice\": \"F3\"}");
             return folder / "private.json";
         }},
        {"a link to a FIFO",
         [](const fs::path& folder) {
             EXPECT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
             return folder / "fifo";
         }},
        {"a link to an endless device", [](const fs::path&) { return fs::path("/dev/zero"); }},
        {"a link to itself", [](const fs::path&) { return fs::path("settings.json"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = voxlet::test::freshFolder();
        const fs::path elsewhere = folder / "elsewhere";
        fs::create_directories(elsewhere);
        const fs::path target = c.target(elsewhere);
        const fs::path file = folder / "config" / "settings.json";
        fs::create_directories(file.parent_path());
        fs::create_symlink(target, file);
        const auto before = entriesOf(elsewhere);
        RecordingSink recorder(file.string());
        const auto previous = SettingsStore::setLogSink(recorder.sink());
        {
            auto store = SettingsStore::open(file); // a blocking open of a FIFO would never return
            EXPECT_TRUE(store->dictionaryRepresentation().empty()) << "nothing is read through the link";
            store->set("voice", std::string("M2"));
            EXPECT_TRUE(store->synchronize());
        }
        SettingsStore::setLogSink(previous);
        EXPECT_THAT(warningsAbout(recorder), ::testing::HasSubstr(file.string() + " is a symbolic link, which is not "
                                                                                  "followed; starting from the defaults"));
        EXPECT_FALSE(fs::is_symlink(file)) << "the first write replaced the link";
        EXPECT_EQ(readJson(file).at("voice"), "M2");
        EXPECT_EQ(entriesOf(file.parent_path()), std::vector<fs::path>{"settings.json"});
        EXPECT_EQ(entriesOf(elsewhere), before) << "nothing is written where the link pointed";
        if (fs::is_regular_file(fs::symlink_status(target))) {
            EXPECT_EQ(readFile(target), "{\"voice\": \"F3\"}") << "the file the link named keeps its contents";
        }
    }
}
