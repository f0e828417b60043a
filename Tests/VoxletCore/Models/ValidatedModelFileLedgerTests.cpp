#include "VoxletCore/Models/ValidatedModelFileLedger.hpp"

#include "Support/TestEnvironment.hpp"

#include "VoxletCore/Foundation/VLog.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>

namespace voxlet {
namespace {

namespace fs = std::filesystem;
namespace Ledger = ValidatedModelFileLedger;

void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

Ledger::Records sample() {
    Ledger::Records records;
    records["models/parakeet/vocab.txt"] = {"0123456789abcdef0123456789abcdef",
                                            {93939, std::chrono::system_clock::time_point(
                                                        std::chrono::nanoseconds(1700000000123456789)),
                                             std::uint64_t{18446744073709551615u}}};
    records["models/whisper/ggml-tiny.bin"] = {"fedcba9876543210fedcba9876543210", {77691713, std::nullopt, std::nullopt}};
    return records;
}

TEST(ValidatedModelFileLedgerTests, RecordsComeBackExactlyAsWritten) {
    const auto folder = test::freshFolder("models");
    const auto bytes = Ledger::encode(sample());
    writeText(folder / Ledger::fileName, std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(Ledger::read(liveFileManager(), folder), sample());
    EXPECT_TRUE(Ledger::read(liveFileManager(), test::freshFolder("empty")).empty()) << "no ledger, no records";
}

TEST(ValidatedModelFileLedgerTests, AWrittenLedgerReplacesTheOldOneAndNeverWritesThroughALink) {
    const auto folder = test::freshFolder("models");
    const auto victim = test::freshFolder("elsewhere") / "precious.txt";
    writeText(victim, "the user's own bytes");
    fs::create_symlink(victim, folder / Ledger::fileName);
    Ledger::write(liveFileManager(), folder, sample());
    EXPECT_FALSE(fs::is_symlink(folder / Ledger::fileName));
    EXPECT_EQ(Ledger::read(liveFileManager(), folder), sample());
    Ledger::write(liveFileManager(), folder, {});
    EXPECT_TRUE(Ledger::read(liveFileManager(), folder).empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "no staging file is left";
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's own bytes");
}

TEST(ValidatedModelFileLedgerTests, RecordsThatDoNotReadAreLeftOut) {
    const std::string text = R"({"files": {
        "good": {"md5": "aa", "size": 5, "modified": 12},
        "no digest": {"size": 5},
        "empty digest": {"md5": "", "size": 5},
        "no size": {"md5": "aa"},
        "empty file": {"md5": "aa", "size": 0},
        "negative size": {"md5": "aa", "size": -5},
        "size past 64 bits": {"md5": "aa", "size": 18446744073709551615},
        "size as text": {"md5": "aa", "size": "5"},
        "fractional date": {"md5": "aa", "size": 5, "modified": 1.5},
        "negative file number": {"md5": "aa", "size": 5, "inode": -3},
        "fractional file number": {"md5": "aa", "size": 5, "inode": 2.5},
        "file number as text": {"md5": "aa", "size": 5, "inode": "7"},
        "file number past 64 bits": {"md5": "aa", "size": 5, "inode": 18446744073709551616},
        "not an object": [1, 2, 3]
    }})";
    const auto records = Ledger::decode(text);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.begin()->first, "good");
}

TEST(ValidatedModelFileLedgerTests, HostileShapesGiveNoRecordsAndLeaveTheStackAlone) {
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    EXPECT_TRUE(Ledger::decode(deep).empty());
    const std::string deepRecord = R"({"files": {"a": )" + std::string(200000, '{') + std::string(200000, '}') + "}}";
    EXPECT_TRUE(Ledger::decode(deepRecord).empty());
    EXPECT_TRUE(Ledger::decode("not JSON").empty());
    EXPECT_TRUE(Ledger::decode(R"({"files": 3})").empty());
    EXPECT_TRUE(Ledger::decode("[]").empty());

    // Many records read in one pass.
    std::string many = R"({"files": {)";
    for (int i = 0; i < 50000; ++i) {
        if (i > 0) many += ",";
        many += "\"k" + std::to_string(i) + R"(": {"md5": "aa", "size": 1})";
    }
    many += "}}";
    EXPECT_EQ(Ledger::decode(many).size(), 50000u);
}

// Another program may put anything at the list's path: only a plain file of
// at most the limit is read; a link (to a list elsewhere, to a FIFO), a FIFO
// and a list too long count as no list, each with a warning that says what
// was found, and none makes the read wait.
TEST(ValidatedModelFileLedgerTests, OnlyAPlainFileOfAtMostTheLimitIsReadAndAnythingElseIsWarnedAbout) {
    const auto bytes = Ledger::encode(sample());
    const std::string text(bytes.begin(), bytes.end());
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder)> make;
        const char* warning; // none: read
    };
    const std::vector<Case> cases{
        {"a plain file", [&](const fs::path& folder) { writeText(folder / Ledger::fileName, text); }, nullptr},
        {"a list too long",
         [&](const fs::path& folder) {
             writeText(folder / Ledger::fileName,
                       text + std::string(static_cast<std::size_t>(Ledger::maximumBytes), ' '));
         },
         "larger than 1048576 bytes"},
        {"a link to a list elsewhere",
         [&](const fs::path& folder) {
             writeText(folder / "elsewhere.json", text);
             fs::create_symlink(folder / "elsewhere.json", folder / Ledger::fileName);
         },
         "a symbolic link, which is not followed"},
        {"a link to a FIFO",
         [](const fs::path& folder) {
             ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
             fs::create_symlink(folder / "fifo", folder / Ledger::fileName);
         },
         "a symbolic link, which is not followed"},
        {"a FIFO", [](const fs::path& folder) { ASSERT_EQ(::mkfifo((folder / Ledger::fileName).c_str(), 0600), 0); },
         "not a regular file (a FIFO, a socket or a device)"},
    };
    const auto logs = test::freshFolder("ledger-log");
    VLog::updateDirectory(logs);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = test::freshFolder("ledger");
        c.make(folder);
        const auto records = Ledger::read(liveFileManager(), folder);
        VLog::shared()->flush();
        std::ifstream log(logs / "app.log");
        const std::string lines((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        if (!c.warning) {
            EXPECT_EQ(records, sample());
            continue;
        }
        EXPECT_TRUE(records.empty());
        const std::string expected = "[WARNING] ModelManager: The verified-files list is not read: Refused \"" +
                                     (folder / Ledger::fileName).string() + "\": " + c.warning;
        EXPECT_NE(lines.find(expected), std::string::npos) << lines;
    }
}

} // namespace
} // namespace voxlet
