/*
 * Checks that ProcessReaper watches many children without a thread for each, reaps them and
 * reports their ends, also across a shutdown. The first test goes through ChildProcess and the
 * shared reaper; the other two use a reaper of their own, so shutting it down does not affect the
 * shared one. After a child's end is reported, waitpid() must fail for it, which shows that no
 * zombie is left.
 */
#include "VoxletCore/Platform/ProcessReaper.hpp"

#include "VoxletCore/Platform/ChildProcess.hpp"
#include "VoxletCore/Platform/ProcessSpawn.hpp"

#include "Support/Polling.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/TestProcess.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <sys/wait.h>
#include <system_error>

namespace voxlet {
namespace {

using namespace std::chrono_literals;

// The kernel lists one directory per thread of the process there, so counting the entries counts
// the threads.
std::size_t threadsOfThisProcess() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

TEST(ProcessReaperTests, ManyChildrenAreWatchedWithoutAThreadEach) {
    constexpr int childCount = 50;
    // The children loop until this file exists, so creating it releases all of them together.
    const auto gate = test::freshFolder() / "gate";
    {
        // One child first, so the reaper's loop and its worker exist before
        // the count is taken.
        std::promise<void> warmUp;
        auto child = ChildProcess::launch("/bin/sh", {"-c", "exit 0"}, [&](ChildProcess::Exit) { warmUp.set_value(); });
        ASSERT_EQ(warmUp.get_future().wait_for(20s), std::future_status::ready);
    }
    const std::size_t threadsBefore = threadsOfThisProcess();

    std::atomic<int> exited{0};
    std::atomic<int> cleanExits{0};
    std::vector<std::shared_ptr<ChildProcess>> children;
    // With sh -c, the first argument after the script becomes $0, so child 7 prints "done 7" and
    // its output can be matched to its own callback.
    const std::string script = "while [ ! -e '" + gate.string() + "' ]; do sleep 0.2; done; echo \"done $0\"";
    for (int i = 0; i < childCount; ++i) {
        children.push_back(ChildProcess::launch("/bin/sh", {"-c", script, std::to_string(i)},
                                                [&, i](ChildProcess::Exit exit) {
                                                    if (exit.terminationStatus == 0 && !exit.terminationSignal &&
                                                        exit.output == "done " + std::to_string(i) + "\n") {
                                                        ++cleanExits;
                                                    }
                                                    // Incremented last, so once `exited` reaches 50
                                                    // every callback has already updated cleanExits.
                                                    ++exited;
                                                }));
    }
    EXPECT_EQ(ProcessReaper::shared().watchedCount(), static_cast<std::size_t>(childCount));
    // All fifty wait at the gate; the reaper watches them from its one loop.
    EXPECT_LE(threadsOfThisProcess(), threadsBefore + 2);

    std::ofstream(gate) << "open";
    ASSERT_TRUE(test::pollUntil(60s, [&] { return exited.load() == childCount; }));
    EXPECT_EQ(cleanExits.load(), childCount);
    for (const auto& child : children) {
        EXPECT_FALSE(child->isRunning());
        int status = 0;
        // waitpid() returns -1 once the child has been reaped; 0 would mean still running, and the
        // pid itself an exit nobody had collected.
        EXPECT_EQ(::waitpid(child->processIdentifier(), &status, WNOHANG), -1) << "a child was left unreaped";
    }
    EXPECT_EQ(ProcessReaper::shared().watchedCount(), 0u);
}

// A child that outlasts the test unless killed. The first argument is the program's own name, as
// usual for argv, and searchPath lets the bare name be found.
ProcessSpawn sleeper() {
    ProcessSpawn spawn;
    spawn.executable = "sleep";
    spawn.arguments = {"sleep", "60"};
    spawn.searchPath = true;
    return spawn;
}

TEST(ProcessReaperTests, ShutdownKillsReapsAndReportsWhatStillRuns) {
    ProcessReaper reaper;
    const pid_t pid = sleeper().spawn();
    std::promise<ProcessReaper::Outcome> outcome;
    auto watch = reaper.watch(pid, -1, -1, [&](ProcessReaper::Outcome o) { outcome.set_value(std::move(o)); });
    EXPECT_FALSE(watch.isReaped());

    reaper.shutdown();
    auto ended = outcome.get_future();
    // The zero wait demands that the outcome was delivered before shutdown() returned, not shortly
    // after.
    ASSERT_EQ(ended.wait_for(0s), std::future_status::ready) << "shutdown returned before the child was reaped";
    const int status = ended.get().waitStatus;
    // The raw wait status must show SIGKILL; a normal exit would mean that the 60 s sleep had run
    // out.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(watch.isReaped());
    EXPECT_EQ(reaper.watchedCount(), 0u);
}

// The child is already running when watch() is refused, so the reaper has to kill and reap it as
// well as throw; otherwise it would stay behind with no owner. The callback must not run, as the
// exception is the only report.
TEST(ProcessReaperTests, AShutDownReaperRefusesAChildAndLeavesNothingBehind) {
    ProcessReaper reaper;
    reaper.shutdown();
    const pid_t pid = sleeper().spawn();
    bool called = false;
    try {
        reaper.watch(pid, -1, -1, [&](ProcessReaper::Outcome) { called = true; });
        ADD_FAILURE() << "the watch should be refused";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ECANCELED);
    }
    EXPECT_FALSE(called);
    EXPECT_FALSE(test::processRuns(pid));
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "the refused child was not reaped";
}

} // namespace
} // namespace voxlet
