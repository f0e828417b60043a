// A data folder that takes no writes is said once: on standard error and to
// the program's notice, whichever of the logger and the history meets it first.
#include "VoxletCore/Foundation/DataFolderProblem.hpp"

#include "VoxletCore/Foundation/DatabaseManager.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Platform/FileManagerProviding.hpp"

#include "FakeFileManager.hpp"
#include "Support/TestEnvironment.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <mutex>

namespace voxlet {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Every notice the handler was given.
struct Notices {
    // Guards the list, so a notice may arrive on another thread than the one reading it. The
    // handler captures this object's address, so the object must outlive the time the handler is
    // installed.
    std::mutex mutex;
    std::vector<std::string> said;
    DataFolderProblem::Handler handler() {
        return [this](const std::string& message) {
            std::lock_guard guard(mutex);
            said.push_back(message);
        };
    }
    // Copies under the lock, which leaves the caller a list that later notices cannot change.
    std::vector<std::string> taken() {
        std::lock_guard guard(mutex);
        return said;
    }
};

// Counts occurrences, not lines, so two messages run together on one line still count as two. The
// search resumes one character further on, and a needle that is not found gives zero.
std::size_t linesOf(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

// The problem is kept in static state shared by the whole process, so it is cleared on both sides
// of a test. SetUp installs the handler after the reset, which drops any earlier one. TearDown
// resets while the notices still exist, so no handler is left pointing at them.
class DataFolderProblemTest : public ::testing::Test {
protected:
    fs::path folder = test::freshFolder();
    Notices notices;

    void SetUp() override {
        DataFolderProblem::resetForTesting();
        DataFolderProblem::setHandler(notices.handler());
    }
    void TearDown() override { DataFolderProblem::resetForTesting(); }

    // A path below a regular file: nothing can be made there, not even by
    // root, as a read-only home would refuse.
    fs::path belowAFile(const std::string& name) {
        // The temporary stream closes here, leaving a regular file where the returned path needs a
        // folder.
        std::ofstream(folder / name) << "a file where the data folder should be";
        return folder / name / "Voxlet";
    }
};

TEST_F(DataFolderProblemTest, ALogFolderThatCannotBeMadeIsSaidOnceOnStandardErrorAndAsANotice) {
    const auto logs = belowAFile("home") / "logs";
    ::testing::internal::CaptureStderr();
    {
        // The logger lives in an inner block, so it is gone before the captured standard error is
        // read and cannot add to it afterwards.
        VLog logger(logs, [] { return true; });
        for (int i = 0; i < 5; ++i) logger.log("lost " + std::to_string(i), VLogLevel::error, VLogCategory::app);
        // A second level and category, to show that the single report covers the logger as a whole
        // and not one log file.
        logger.log("lost too", VLogLevel::warning, VLogCategory::traces);
        logger.flush();
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(linesOf(said, "Cannot write to"), 1u) << said;
    EXPECT_THAT(said, HasSubstr(logs.string()));
    EXPECT_THAT(said, HasSubstr("Not a directory"));
    const auto shown = notices.taken();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "Cannot write to " + logs.string() + ": Not a directory. History and logs are not kept.");
}

TEST_F(DataFolderProblemTest, AFullDiskUnderTheLogIsSaidOnce) {
    test::FakeFileManager files;
    // The real disk is not involved: each write made through the fake fails with ENOSPC, which the
    // notice spells out as "No space left on device".
    files.onWrite = [](const fs::path& path, std::size_t) {
        throw FileManagerError(ENOSPC, "write " + path.string());
    };
    ::testing::internal::CaptureStderr();
    {
        VLog logger(folder / "logs", [] { return true; }, &files);
        for (int i = 0; i < 3; ++i) {
            logger.log("lost " + std::to_string(i), VLogLevel::error, VLogCategory::app);
            // Flushing inside the loop makes the messages fail one after another and not as one
            // batch, so a report repeated for each failure would show.
            logger.flush();
        }
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(linesOf(said, "Cannot write to"), 1u) << said;
    const auto shown = notices.taken();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "Cannot write to " + (folder / "logs").string() +
                            ": No space left on device. History and logs are not kept.");
}

TEST_F(DataFolderProblemTest, AHistoryThatCannotBeMadeIsSaidAndTheLogSaysNothingMore) {
    const auto data = belowAFile("home");
    ::testing::internal::CaptureStderr();
    // The history goes first and uses up the one report. The logger then fails on its own folder
    // below the same path and must stay silent.
    auto manager = DatabaseManager::recovering((data / "history.db").string());
    VLog logger(data / "logs", [] { return true; });
    logger.log("lost", VLogLevel::error, VLogCategory::app);
    logger.flush();
    const std::string said = ::testing::internal::GetCapturedStderr();
    // A failed opening still yields a manager to ask, which says that it is unavailable.
    EXPECT_FALSE(manager->isAvailable());
    EXPECT_EQ(linesOf(said, "Cannot write to"), 1u) << said;
    // The message names the folder that holds the database and not history.db itself.
    EXPECT_THAT(said, HasSubstr("Cannot write to " + data.string() + ": "));
    EXPECT_EQ(notices.taken().size(), 1u);
}

TEST_F(DataFolderProblemTest, AWritableFolderSaysNothing) {
    ::testing::internal::CaptureStderr();
    {
        // The Voxlet folder does not exist yet, so this also covers creating it without a report.
        auto manager = DatabaseManager::recovering((folder / "Voxlet" / "history.db").string());
        EXPECT_TRUE(manager->isAvailable());
        VLog logger(folder / "Voxlet" / "logs", [] { return true; });
        logger.log("kept", VLogLevel::error, VLogCategory::app);
        logger.flush();
    }
    EXPECT_EQ(linesOf(::testing::internal::GetCapturedStderr(), "Cannot write to"), 0u);
    EXPECT_TRUE(notices.taken().empty());
    // The flag is checked as well as the output, since a problem noted silently would leave both
    // of the others empty.
    EXPECT_FALSE(DataFolderProblem::reported());
}

// The logger meets the folder before the program has a notice to show: the
// notice comes when the program installs its handler, once.
TEST_F(DataFolderProblemTest, AReportBeforeTheHandlerReachesItWhenItIsInstalled) {
    // Removes the handler that SetUp installed, so the report below finds nobody to tell.
    DataFolderProblem::resetForTesting();
    ::testing::internal::CaptureStderr();
    // The result says whether this call made the report. The second is refused although its folder
    // and reason differ, so the limit is one for the process and not one for each folder.
    EXPECT_TRUE(DataFolderProblem::report("/nowhere", "Read-only file system"));
    EXPECT_FALSE(DataFolderProblem::report("/elsewhere", "No space left on device"));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "Voxlet: Cannot write to /nowhere: Read-only file system. History and logs are not kept.\n");
    // Installing the handler delivers the waiting notice; installing it again must not deliver it
    // a second time. The "/elsewhere" report was dropped and not queued, so the list holds one
    // message.
    DataFolderProblem::setHandler(notices.handler());
    DataFolderProblem::setHandler(notices.handler());
    EXPECT_EQ(notices.taken(), (std::vector<std::string>{
                                   "Cannot write to /nowhere: Read-only file system. History and logs are not kept."}));
}

} // namespace
} // namespace voxlet
