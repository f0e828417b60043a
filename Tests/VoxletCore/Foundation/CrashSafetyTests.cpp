#include "VoxletCore/Foundation/DatabaseManager.hpp"
#include "VoxletCore/Platform/DatabaseQueue.hpp"

#include "HistoryTestSupport.hpp"
#include "Support/TestProcess.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <sstream>
#include <thread>

namespace voxlet {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() == 36) out.push_back(line); // a half-written last line is no promise
    }
    return out;
}

// A burst of saves is killed with SIGKILL at a different moment each round;
// every save that had returned must be there afterwards, in a sound file.
TEST(HistoryCrashSafety, EverySaveThatReturnedSurvivesAKill) {
    auto folder = test::freshFolder();
    std::string path = (folder / "history.db").string();
    test::CapturedLog log(folder / "logs");
    const auto tool = (test::buildDir() / "bin" / "history-burst").string();
    std::set<std::string> promised;
    for (std::size_t round = 0; round < 4; ++round) {
        test::TestProcess burst({tool, path});
        // Let it get going, then kill it mid-burst after a varying number of saves.
        const std::size_t target = promised.size() + 20 + round * 15;
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (lines(burst.output()).size() + promised.size() < target && std::chrono::steady_clock::now() < deadline) {
            ASSERT_TRUE(burst.running()) << burst.errorOutput();
            std::this_thread::sleep_for(1ms);
        }
        burst.signal(SIGKILL);
        auto status = burst.wait(10s);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->signal, SIGKILL);
        for (const auto& id : lines(burst.output())) promised.insert(id);

        DatabaseManager reopened(path);
        std::set<std::string> present;
        for (const auto& record : test::await(reopened.fetchAll())) present.insert(record.id.uuidString());
        for (const auto& id : promised) EXPECT_TRUE(present.count(id)) << "lost save " << id << " in round " << round;
        DatabaseQueue check(path);
        auto integrity = check.read([](SQLiteConnection& db) {
            auto statement = db.prepare("PRAGMA integrity_check");
            statement.step();
            return statement.text(0);
        });
        EXPECT_EQ(integrity, "ok");
        check.write([](SQLiteConnection& db) {
            db.execute("INSERT INTO transcriptions_fts(transcriptions_fts) VALUES('integrity-check')");
        });
    }
    EXPECT_GE(promised.size(), 20u + 35u + 50u + 65u);
}

} // namespace
} // namespace voxlet
