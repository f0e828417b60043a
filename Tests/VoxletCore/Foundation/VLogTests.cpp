/*
 * Exercises the file logger from the call that submits a line to the bytes on disk. A call first
 * decides whether the line is wanted, by level and debug switch, then queues it; a background job
 * opens the category's file and appends. Tests therefore call flush, shut the logger down, destroy
 * it or poll before they read a file. Most use a logger of their own in a fresh folder, with fakes
 * for the debug switch and the file provider where a failure must be forced; the last ones cover
 * the shared logger and the exact text of levels and categories.
 */
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "FakeFileManager.hpp"
#include "LogFiles.hpp"
#include "SyncCounter.hpp"
#include "Support/TestEnvironment.hpp"

#include "Concurrency/IOExecutor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <regex>
#include <thread>

namespace voxlet {
namespace {

namespace fs = std::filesystem;
using test::eventually;
using test::readLines;
using test::readText;
using ::testing::ElementsAre;

// A switch the test flips, read by the logger like the settings store.
struct DebugSwitch {
    std::atomic<bool> on{false};
    VLog::DebugFlagReader reader() {
        // The returned function points back at this object, so the switch must outlive the loggers
        // that use it.
        return [this] { return on.load(); };
    }
};

class VLogTest : public ::testing::Test {
protected:
    // Both the logger and the path helpers take the folder from here. A test that wants another
    // folder must assign it before makeLogger, or the helpers would look where the logger does not
    // write.
    fs::path folder = test::freshFolder();
    DebugSwitch debugSwitch;

    std::unique_ptr<VLog> makeLogger(FileManagerProviding* fileManager = nullptr) {
        return std::make_unique<VLog>(folder, debugSwitch.reader(), fileManager);
    }
    fs::path appLog() const { return folder / "app.log"; }
    fs::path tracesLog() const { return folder / "traces.log"; }
};

std::time_t parseTimestamp(const std::string& text) {
    std::tm utc{};
    ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc);
    // timegm reads the fields as UTC, to match the Z in the stamp; mktime would shift them by the
    // local zone.
    return ::timegm(&utc);
}

TEST_F(VLogTest, WritesTheLineFormatWithTheTimeOfWriting) {
    auto logger = makeLogger();
    // The stamp has whole seconds, as has std::time, so the bounds are inclusive: a line logged
    // and written within one second gives three equal values.
    const std::time_t before = std::time(nullptr);
    logger->log("Config: value out of range", VLogLevel::warning, VLogCategory::app);
    logger->flush();
    const std::time_t after = std::time(nullptr);

    const auto lines = readLines(appLog());
    ASSERT_EQ(lines.size(), 1u);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match,
                                 std::regex(R"(\[(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)\] \[APP\] \[WARNING\] (.*))")))
        << lines[0];
    const std::time_t stamped = parseTimestamp(match[1].str());
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, after);
    EXPECT_EQ(match[2].str(), "Config: value out of range");
    // readLines cannot show whether the last line was ended, so the raw text is checked for its
    // newline.
    EXPECT_EQ(readText(appLog()).back(), '\n');
}

// The folder holds the user's words and voice: only its owner opens it or
// reads its files, and a log file an older version left readable to all is
// closed up when it is next written.
TEST_F(VLogTest, TheFolderAndItsLogFilesAreTheOwnersAlone) {
    folder = folder / "logs";
    fs::create_directories(folder);
    // The loose modes are set explicitly, since the process's umask could already have tightened
    // what was just created.
    fs::permissions(folder, fs::perms(0755));
    { std::ofstream(appLog()) << "an older line\n"; }
    fs::permissions(appLog(), fs::perms(0644));
    auto logger = makeLogger();
    // Traces are written only with the switch on, and the traces file has to exist for its mode to
    // be checked.
    debugSwitch.on = true;
    logger->log("Config: one", VLogLevel::warning);
    logger->logTrace(VTrace{"T", {VTraceSpan("root", "T")}});
    logger->flush();
    // Masked to the permission bits, the expected values are 0700 for the folder and 0600 for the
    // files.
    const auto mode = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; };
    EXPECT_EQ(mode(folder), fs::perms::owner_all);
    EXPECT_EQ(mode(appLog()), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(fs::exists(tracesLog()));
    EXPECT_EQ(mode(tracesLog()), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(VLogTest, TheDebugSwitchDecidesWhichLevelsAreWritten) {
    struct Case {
        VLogLevel level;
        bool debugOn;
        bool written;
    };
    // With the switch off, warnings and errors still pass; with it on, the four levels all do.
    const Case cases[] = {
        {VLogLevel::debug, false, false},  {VLogLevel::info, false, false},  {VLogLevel::warning, false, true},
        {VLogLevel::error, false, true},   {VLogLevel::debug, true, true},   {VLogLevel::info, true, true},
        {VLogLevel::warning, true, true},  {VLogLevel::error, true, true},
    };
    for (const auto& c : cases) {
        // A new folder per case, so a file left by a written line cannot hide that a later line
        // was wrongly written, or the reverse.
        folder = test::freshFolder();
        debugSwitch.on = c.debugOn;
        auto logger = makeLogger();
        logger->log("ModelManager: line", c.level, VLogCategory::app);
        logger->flush();
        const std::string expected = "[" + std::string(VLogLevel(c.level).rawValue()) + "] ModelManager: line";
        SCOPED_TRACE(expected + (c.debugOn ? " with debug logging on" : " with debug logging off"));
        if (c.written) {
            ASSERT_EQ(readLines(appLog()).size(), 1u);
            EXPECT_NE(readText(appLog()).find(expected), std::string::npos);
        } else {
            // Not even the file is created.
            EXPECT_FALSE(fs::exists(appLog()));
        }
    }
}

TEST_F(VLogTest, TurningTheSwitchOnTakesEffectAtTheNextCall) {
    auto logger = makeLogger();
    logger->log("AudioEngine: before", VLogLevel::debug, VLogCategory::app);
    debugSwitch.on = true;
    logger->log("AudioEngine: after", VLogLevel::debug, VLogCategory::app);
    // The middle line may still be in the queue when the switch goes off. It must be written all
    // the same, because the choice is made when a line is logged; for the same reason the first
    // line, refused earlier, does not appear later.
    debugSwitch.on = false;
    logger->log("AudioEngine: off again", VLogLevel::info, VLogCategory::app);
    logger->flush();
    const auto lines = readLines(appLog());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::EndsWith("[APP] [DEBUG] AudioEngine: after"));
}

// Counts how often it is formatted, to prove a disabled line builds nothing.
struct CountedArgument {
    // A pointer, because the formatter receives the argument as const and must still be able to
    // count.
    std::atomic<int>* formatted;
};

} // namespace
} // namespace voxlet

// The specialisation cannot be declared inside namespace voxlet, so both namespaces are closed
// before it and opened again after. Deriving from the string_view formatter supplies the parsing
// of the braces.
template <>
struct fmt::formatter<voxlet::CountedArgument> : fmt::formatter<std::string_view> {
    auto format(const voxlet::CountedArgument& argument, fmt::format_context& context) const {
        ++*argument.formatted;
        return fmt::formatter<std::string_view>::format("counted", context);
    }
};

namespace voxlet {
namespace {

TEST_F(VLogTest, ByDefaultTheSwitchIsReadFromTheStandardSettingsStore) {
    SettingsStore& store = SettingsStore::standard();
    // Built without a reader, so the logger falls back to the standard settings store under the
    // key enableDebugLogging.
    VLog logger(folder);
    struct Case {
        std::optional<SettingsStore::Value> stored;
        bool written;
    };
    // An absent value means off. Numbers count as on when they are not zero, so 2 is on, and the
    // words YES and off are understood as well.
    const Case cases[] = {
        {std::nullopt, false},
        {SettingsStore::Value(true), true},
        {SettingsStore::Value(false), false},
        {SettingsStore::Value(std::string("YES")), true},
        {SettingsStore::Value(std::int64_t{0}), false},
        {SettingsStore::Value(std::int64_t{2}), true},
        {SettingsStore::Value(std::string("off")), false},
    };
    // One logger and one file serve all the cases, so the expected count grows by one for each
    // case that writes and stays put for the others.
    std::size_t expectedLines = 0;
    for (const auto& c : cases) {
        if (c.stored) {
            store.set("enableDebugLogging", *c.stored);
        } else {
            store.remove("enableDebugLogging");
        }
        logger.log("line", VLogLevel::debug, VLogCategory::app);
        logger.flush();
        expectedLines += c.written ? 1 : 0;
        EXPECT_EQ(readLines(appLog()).size(), expectedLines) << "case " << (&c - cases);
    }
    // The standard store is shared by the whole process, so the key is taken out again for
    // whatever runs next.
    store.remove("enableDebugLogging");
}

TEST_F(VLogTest, AFormattedLineIsBuiltOnlyWhenItWillBeWritten) {
    std::atomic<int> formatted{0};
    auto logger = makeLogger();
    logger->log(VLogLevel::debug, VLogCategory::app, "ModelManager: {} of {}", CountedArgument{&formatted}, 3);
    // No flush is needed before this check: a refused line must not be formatted at all, neither
    // during the call nor later.
    EXPECT_EQ(formatted.load(), 0);
    debugSwitch.on = true;
    logger->log(VLogLevel::debug, VLogCategory::app, "ModelManager: {} of {}", CountedArgument{&formatted}, 3);
    logger->flush();
    // Exactly one, so the text is built once and not a second time when it is written.
    EXPECT_EQ(formatted.load(), 1);
    EXPECT_THAT(readText(appLog()), ::testing::HasSubstr("[APP] [DEBUG] ModelManager: counted of 3\n"));
}

TEST_F(VLogTest, TheTracesCategoryHasItsOwnFileAndTag) {
    auto logger = makeLogger();
    logger->log("VTraceCollector: lost", VLogLevel::error, VLogCategory::traces);
    logger->flush();
    // A file is opened when its first line arrives, so a line for one category must not create the
    // other's file.
    EXPECT_FALSE(fs::exists(appLog()));
    const auto lines = readLines(tracesLog());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::EndsWith("] [TRACES] [ERROR] VTraceCollector: lost"));
}

TEST_F(VLogTest, ALineOfReadyTextWithoutACategoryIsTheApplicationsLine) {
    auto logger = makeLogger();
    debugSwitch.on = true;
    logger->log("AudioEngine: Pausing playback", VLogLevel::debug);
    logger->log("Updater: Application will relaunch for update.", VLogLevel::info);
    logger->log("ModelManager: Voice index not found in bundle. Using built-in defaults.", VLogLevel::warning);
    logger->log("AudioEngine: No transcription engine selected.", VLogLevel::error);
    logger->log("SettingsStore: moved aside", VLogLevel::warning);
    logger->flush();
    EXPECT_FALSE(fs::exists(tracesLog()));
    const auto lines = readLines(appLog());
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_THAT(lines[0], ::testing::EndsWith("] [APP] [DEBUG] AudioEngine: Pausing playback"));
    EXPECT_THAT(lines[1], ::testing::EndsWith("] [APP] [INFO] Updater: Application will relaunch for update."));
    EXPECT_THAT(lines[2], ::testing::EndsWith(
                              "] [APP] [WARNING] ModelManager: Voice index not found in bundle. Using built-in defaults."));
    EXPECT_THAT(lines[3], ::testing::EndsWith("] [APP] [ERROR] AudioEngine: No transcription engine selected."));
    EXPECT_THAT(lines[4], ::testing::EndsWith("] [APP] [WARNING] SettingsStore: moved aside"));
}

TEST_F(VLogTest, OnlyErrorLinesAreForcedToDisk) {
    auto logger = makeLogger();
    // The sync counters live outside the fixture, so they are cleared before the first line.
    test::resetSyncCounts();
    logger->log("Config: a warning", VLogLevel::warning, VLogCategory::app);
    // A line of the other category, written after the first by the same
    // thread, shows the first has been handled; flush() would force files.
    logger->log("barrier", VLogLevel::warning, VLogCategory::traces);
    ASSERT_TRUE(eventually([&] { return readLines(tracesLog()).size() == 1; }));
    EXPECT_EQ(test::syncCount("/app.log"), 0u);

    logger->log("Config: an error", VLogLevel::error, VLogCategory::app);
    logger->log("barrier", VLogLevel::warning, VLogCategory::traces);
    ASSERT_TRUE(eventually([&] { return readLines(tracesLog()).size() == 2; }));
    // The error forced its own file once. The two warnings sent to the traces file forced nothing,
    // which shows that the level decides and not the file.
    EXPECT_EQ(test::syncCount("/app.log"), 1u);
    EXPECT_EQ(test::syncCount("/traces.log"), 0u);
}

// Four threads write at once. Their lines may mix in any way, but lines from one thread must
// appear in the order in which that thread logged them.
TEST_F(VLogTest, LinesOfOneThreadKeepTheirOrder) {
    auto logger = makeLogger();
    constexpr int threads = 4;
    constexpr int perThread = 500;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) logger->log(fmt::format("T{} {}", t, i), VLogLevel::warning, VLogCategory::app);
        });
    }
    for (auto& writer : writers) writer.join();
    logger->flush();

    const auto lines = readLines(appLog());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * perThread));
    std::vector<int> next(threads, 0);
    // The thread number is matched as a single digit, so the count of threads must not go above
    // ten.
    const std::regex pattern(R"(.*\] T(\d) (\d+)$)");
    for (const auto& line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, pattern)) << line;
        const int t = std::stoi(match[1].str());
        // The next expected number is kept per thread; a lost, doubled or swapped line shows up as
        // a mismatch on that thread.
        EXPECT_EQ(std::stoi(match[2].str()), next[t]++) << "thread " << t;
    }
}

TEST_F(VLogTest, StructuredLinesAreCompactSortedJson) {
    debugSwitch.on = true;
    auto logger = makeLogger();
    logger->logStructured("Session: done", {}, VLogCategory::app);
    // Category and timestamp are added to the caller's fields, and a field named message replaces
    // the message argument, so "ignored" does not appear. Keys are sorted, which puts b first and
    // zeta last.
    logger->logStructured("ignored", {{"message", "replaced"}, {"b", "x/y"}, {"zeta", "1"}}, VLogCategory::traces);
    logger->flush();

    const auto app = readLines(appLog());
    ASSERT_EQ(app.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        app[0], std::regex(R"(\{"category":"app","message":"Session: done","timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"\})")))
        << app[0];

    const auto traces = readLines(tracesLog());
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        traces[0],
        std::regex(R"(\{"b":"x\\/y","category":"traces","message":"replaced","timestamp":"[^"]+","zeta":"1"\})")))
        << traces[0];
    // The file holds x\/y with the slash escaped; parsing gives back x/y.
    EXPECT_EQ(nlohmann::json::parse(traces[0])["b"], "x/y");
}

TEST_F(VLogTest, StructuredLinesAndTracesNeedTheSwitch) {
    auto logger = makeLogger();
    logger->logStructured("Session: done", {{"k", "v"}}, VLogCategory::app);
    logger->logStructured("Session: done", {{"k", "v"}}, VLogCategory::traces);
    // Traces go through the same switch as structured lines, so with it off neither file is
    // created.
    VTrace trace{"T", {VTraceSpan("root", "T")}};
    logger->logTrace(trace);
    logger->flush();
    EXPECT_FALSE(fs::exists(appLog()));
    EXPECT_FALSE(fs::exists(tracesLog()));
}

TEST_F(VLogTest, AStrayByteIsReplacedAndTheLineKept) {
    auto logger = makeLogger();
    // 0xFF is never valid, C3 A9 is a whole character and stays, and E2 82 is the start of a
    // three-byte character cut short. Its two bytes become a single replacement character, not
    // two.
    logger->log(std::string("bad \xFF byte, ok \xC3\xA9, cut \xE2\x82"), VLogLevel::warning, VLogCategory::app);
    logger->flush();
    EXPECT_THAT(readText(appLog()),
                ::testing::EndsWith("bad \xEF\xBF\xBD byte, ok \xC3\xA9, cut \xEF\xBF\xBD\n"));
}

TEST_F(VLogTest, ShutdownWritesWhatIsQueuedAndDropsEverythingAfter) {
    auto logger = makeLogger();
    // Kept on throughout, so the calls after the shutdown are dropped because of the shutdown and
    // not because of their level.
    debugSwitch.on = true;
    for (int i = 0; i < 200; ++i) logger->log(fmt::format("line {}", i), VLogLevel::info, VLogCategory::app);
    logger->shutdown();
    // There is no flush before this: shutdown itself must wait until the queue is on disk.
    EXPECT_EQ(readLines(appLog()).size(), 200u);

    logger->log("after", VLogLevel::error, VLogCategory::app);
    logger->logStructured("after", {}, VLogCategory::app);
    logger->logTrace(VTrace{"T", {VTraceSpan("root", "T")}});
    // Repeating shutdown, or flushing afterwards, must return without waiting for work that will
    // never run.
    logger->shutdown();
    logger->flush();
    EXPECT_EQ(readLines(appLog()).size(), 200u);
    EXPECT_FALSE(fs::exists(tracesLog()));
}

TEST_F(VLogTest, FlushAndShutdownFromTheLoggersOwnThreadReturn) {
    // The provider is called on the writer thread when a file is opened; it
    // calls back into the logger from there.
    for (const bool useShutdown : {false, true}) {
        SCOPED_TRACE(useShutdown ? "shutdown" : "flush");
        folder = test::freshFolder();
        test::FakeFileManager fileManager;
        std::unique_ptr<VLog> logger;
        std::atomic<bool> calledBack{false};
        fileManager.onFileExists = [&](const std::string&) {
            // Only the first call goes back into the logger; exchange marks it as taken, so the
            // nested work cannot start another round.
            if (calledBack.exchange(true)) return;
            if (useShutdown) {
                logger->shutdown();
            } else {
                logger->flush();
            }
        };
        // The callback captures the logger variable by reference. It is filled here, before the
        // first line can cause a file to be opened and the callback to run.
        logger = makeLogger(&fileManager);
        logger->log("first", VLogLevel::warning, VLogCategory::app);
        logger->flush();  // would never return if the writer thread were stuck
        EXPECT_TRUE(calledBack.load());
        // After a shutdown inside the open, that line is dropped too.
        EXPECT_EQ(readLines(appLog()).size(), useShutdown ? 0u : 1u);
    }
}

TEST_F(VLogTest, AFailedOpenDropsTheLineAndTheNextLineTriesAgain) {
    test::FakeFileManager fileManager;
    std::atomic<bool> refuse{true};
    // Returning false stands for a file that cannot be created. The logger must forget the failed
    // attempt, or the second line would never reach the disk.
    fileManager.onCreateFile = [&](const std::string&) { return !refuse.load(); };
    auto logger = makeLogger(&fileManager);
    logger->log("lost", VLogLevel::warning, VLogCategory::app);
    logger->flush();
    EXPECT_FALSE(fs::exists(appLog()));

    refuse = false;
    logger->log("kept", VLogLevel::warning, VLogCategory::app);
    logger->flush();
    const auto lines = readLines(appLog());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::EndsWith("kept"));
}

TEST_F(VLogTest, AFileThatCannotSeekIsNotKept) {
    // A FIFO with a reader opens for writing but cannot seek.
    ASSERT_EQ(::mkfifo(appLog().c_str(), 0600), 0);
    // Non-blocking, because a plain open for reading would wait until a writer appears.
    const int reader = ::open(appLog().c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    auto logger = makeLogger();
    logger->log("dropped", VLogLevel::warning, VLogCategory::app);
    logger->flush();
    char buffer[256];
    // Zero means that no writer has the pipe open and -1 that nothing is waiting to be read;
    // either way the line was not sent.
    EXPECT_LE(::read(reader, buffer, sizeof buffer), 0);
    ::close(reader);

    // With the pipe gone, the next line makes a regular file. That happens only if the logger let
    // go of the pipe, since a handle it keeps is not opened again when its path disappears.
    fs::remove(appLog());
    logger->log("kept", VLogLevel::warning, VLogCategory::app);
    logger->flush();
    ASSERT_TRUE(fs::is_regular_file(appLog()));
    const auto lines = readLines(appLog());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::EndsWith("kept"));
}

TEST_F(VLogTest, AFifoWithoutAReaderDoesNotStallTheWriter) {
    // Opening a FIFO for writing normally blocks until someone reads. That would hold up the
    // writer for both files, so the line for the other category must still get through.
    ASSERT_EQ(::mkfifo(appLog().c_str(), 0600), 0);
    auto logger = makeLogger();
    logger->log("dropped", VLogLevel::warning, VLogCategory::app);
    logger->log("written", VLogLevel::warning, VLogCategory::traces);
    logger->flush();
    EXPECT_EQ(readLines(tracesLog()).size(), 1u);
}

TEST_F(VLogTest, ADeletedFileIsNotRecreatedWhileItsHandleIsOpen) {
    auto logger = makeLogger();
    logger->log("one", VLogLevel::warning, VLogCategory::app);
    logger->flush();
    // Removing the name leaves the open file alive, so the second line goes into a file that no
    // longer has a path, and no new one appears until the logger opens it again.
    fs::remove(appLog());
    logger->log("two", VLogLevel::warning, VLogCategory::app);
    logger->flush();
    EXPECT_FALSE(fs::exists(appLog()));
}

TEST_F(VLogTest, AReleasedLoggerStillWritesWhatWasSubmitted) {
    {
        auto logger = makeLogger();
        // No flush follows: leaving the scope destroys the logger, and the destructor must finish
        // the 1000 queued lines before the file is read.
        for (int i = 0; i < 1000; ++i) logger->log(fmt::format("line {}", i), VLogLevel::warning, VLogCategory::app);
    }
    const auto lines = readLines(appLog());
    ASSERT_EQ(lines.size(), 1000u);
    EXPECT_THAT(lines.back(), ::testing::EndsWith("line 999"));
}

TEST_F(VLogTest, AppendsToAnExistingFile) {
    {
        std::ofstream existing(appLog());
        // Two lines at the end show that opening neither truncates the file nor writes over its
        // start.
        existing << "earlier line\n";
    }
    auto logger = makeLogger();
    logger->log("later", VLogLevel::warning, VLogCategory::app);
    logger->flush();
    const auto lines = readLines(appLog());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "earlier line");
}

TEST_F(VLogTest, CreatesAMissingFolderChain) {
    // None of the three levels exists yet, so the logger has to create the parents too.
    folder = folder / "a" / "b" / "logs";
    auto logger = makeLogger();
    logger->log("x", VLogLevel::warning, VLogCategory::app);
    logger->flush();
    EXPECT_EQ(readLines(appLog()).size(), 1u);
}

// No thread of its own: the lines are written by a job on the runtime's I/O
// executor, which carries the logger's name while it writes.
TEST_F(VLogTest, LinesAreWrittenByAJobOnTheIOExecutorUnderTheLoggersName) {
    test::FakeFileManager fileManager;
    std::mutex mutex;
    std::string threadName;
    std::thread::id writer;
    fileManager.onFileExists = [&](const std::string&) {
        // Linux thread names hold at most 15 characters and a terminating zero; the expected name
        // is exactly 15 long.
        char name[16] = {};
        ::pthread_getname_np(::pthread_self(), name, sizeof name);
        std::lock_guard guard(mutex);
        threadName = name;
        writer = std::this_thread::get_id();
    };
    // Made after the variables that the callback captures, so it is destroyed before them and a
    // late callback cannot touch a dead one.
    auto logger = makeLogger(&fileManager);
    logger->log("written by a job", VLogLevel::warning, VLogCategory::app);
    // No flush: the job writes the line by itself.
    ASSERT_TRUE(eventually([&] { return readLines(appLog()).size() == 1; }));
    // The callback stores its findings on the job's thread, so they are read under the same mutex.
    std::lock_guard guard(mutex);
    EXPECT_EQ(threadName, "com.voxlet.vlog");
    EXPECT_NE(writer, std::this_thread::get_id());
}

// The program's last steps: a flush, then the I/O executor stops; what was
// submitted is still written, and so is a line submitted after the stop
// once the exit flush runs.
TEST_F(VLogTest, AFlushAfterTheIOExecutorHasStoppedWritesEverything) {
    // This style starts the test binary afresh for the child instead of continuing from a bare
    // fork, which would copy only the calling thread and leave the executor without its workers.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from the start: a folder both find.
    folder = fs::path(test::env("VOXLET_TEST_ROOT")) / "exit-flush-logs";
    // The block runs in the child. std::exit does not destroy local objects, so the logger's
    // destructor cannot write the last line; the second flush has to do it without the executor.
    // The exit code 0 also shows that this flush returned.
    EXPECT_EXIT(
        {
            VLog logger(folder, [] { return false; });
            for (int i = 0; i < 100; ++i) logger.log(fmt::format("line {}", i), VLogLevel::warning, VLogCategory::app);
            logger.flush();
            concurrency::shutdownIOExecutor();
            logger.log("after the stop", VLogLevel::warning, VLogCategory::app);
            logger.flush();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const auto lines = readLines(appLog());
    // The 100 numbered lines fill places 0 to 99, and the line logged after the stop is at place
    // 100.
    ASSERT_EQ(lines.size(), 101u);
    EXPECT_THAT(lines[99], ::testing::EndsWith("line 99"));
    EXPECT_THAT(lines[100], ::testing::EndsWith("after the stop"));
}

TEST(VLogSharedTest, StartsInTheSupportFolderAndMovesWithUpdateDirectory) {
    // This needs a process in which updateDirectory has not been called yet, because the shared
    // logger must still be at its starting place.
    const fs::path expected = fs::path(test::env("XDG_DATA_HOME")) / "Voxlet" / "logs";
    EXPECT_EQ(VLog::shared()->logDirectory(), expected);
    EXPECT_EQ(VLog::shared(), VLog::shared());

    // Holding the old logger keeps it alive after the move, so the test decides when it is
    // released and its file can be read.
    auto previous = VLog::shared();
    previous->log("before the move", VLogLevel::warning, VLogCategory::app);
    const fs::path moved = test::freshFolder() / "logs";
    VLog::updateDirectory(moved);
    // A move creates a new logger instead of redirecting the old one. Lines already given to the
    // old one therefore stay in the old folder, as the last check confirms.
    EXPECT_NE(VLog::shared(), previous);
    EXPECT_EQ(VLog::shared()->logDirectory(), moved);
    // The free function must look up the shared logger at the time of the call. A warning is used
    // because it is written whatever the debug switch says.
    vlog(VLogLevel::warning, "after the move");
    VLog::shared()->flush();
    previous.reset();  // the old logger finishes its queue and closes

    EXPECT_THAT(readText(expected / "app.log"), ::testing::HasSubstr("before the move"));
    EXPECT_THAT(readText(moved / "app.log"), ::testing::HasSubstr("after the move"));
    EXPECT_THAT(readText(moved / "app.log"), ::testing::Not(::testing::HasSubstr("before the move")));
}

TEST(VLogValuesTest, RawValuesMatchExactly) {
    // Levels are spelled in capitals and categories in small letters, with no trimming or change
    // of case. The APP seen in log lines is a tag and not the category's raw value.
    EXPECT_EQ(VLogLevel::fromRawValue("WARNING"), std::optional<VLogLevel>(VLogLevel::warning));
    EXPECT_EQ(VLogLevel::fromRawValue("warning"), std::nullopt);
    EXPECT_EQ(VLogLevel::fromRawValue("ERROR "), std::nullopt);
    EXPECT_EQ(VLogCategory::fromRawValue("traces"), std::optional<VLogCategory>(VLogCategory::traces));
    EXPECT_EQ(VLogCategory::fromRawValue("APP"), std::nullopt);
    // The levels are ordered by severity, from debug up to error.
    EXPECT_LT(VLogLevel(VLogLevel::debug), VLogLevel(VLogLevel::info));
    EXPECT_LT(VLogLevel(VLogLevel::info), VLogLevel(VLogLevel::warning));
    EXPECT_LT(VLogLevel(VLogLevel::warning), VLogLevel(VLogLevel::error));
}

} // namespace
} // namespace voxlet
