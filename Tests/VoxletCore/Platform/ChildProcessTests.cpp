#include "VoxletCore/Platform/ChildProcess.hpp"

#include "Support/TestProcess.hpp"
#include "Support/Polling.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <sstream>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace voxlet {
namespace {

using namespace std::chrono_literals;

struct Run {
    std::shared_ptr<ChildProcess> child;
    std::future<ChildProcess::Exit> exit;
};

Run start(const std::vector<std::string>& shellScript) {
    auto promise = std::make_shared<std::promise<ChildProcess::Exit>>();
    auto future = promise->get_future();
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto child = ChildProcess::launch("/bin/sh", shellScript, [promise, calls](ChildProcess::Exit exit) {
        if (calls->fetch_add(1) == 0) {
            promise->set_value(std::move(exit));
        } else {
            ADD_FAILURE() << "the exit handler ran twice";
        }
    });
    return {std::move(child), std::move(future)};
}

ChildProcess::Exit finish(Run& run, std::chrono::seconds limit = 20s) {
    if (run.exit.wait_for(limit) != std::future_status::ready) {
        run.child->kill();
        ADD_FAILURE() << "the child did not finish in time";
        return run.exit.get();
    }
    return run.exit.get();
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms) {
    return test::pollUntil(limit, condition);
}

TEST(ChildProcessTests, ReportsStatusAndBothStreams) {
    auto run = start({"-c", "echo out; echo oops >&2; exit 3"});
    const auto exit = finish(run);
    EXPECT_EQ(exit.terminationStatus, 3);
    EXPECT_FALSE(exit.terminationSignal);
    EXPECT_EQ(exit.output, "out\n");
    EXPECT_EQ(exit.error, "oops\n");
    EXPECT_FALSE(run.child->isRunning());
}

TEST(ChildProcessTests, ArgumentsReachTheProgramUnchanged) {
    auto run = start({"-c", "printf '[%s]' \"$@\"", "sh", "a b", "$HOME", "'", ""});
    EXPECT_EQ(finish(run).output, "[a b][$HOME]['][]");
}

TEST(ChildProcessTests, DrainsLargeOutputOnBothPipesAtOnce) {
    // Writing 3 MB to standard error before standard output deadlocks a
    // runner that reads the pipes one after the other.
    auto run = start({"-c", "head -c 3000000 /dev/zero | tr '\\0' e >&2; head -c 5000000 /dev/zero | tr '\\0' o"});
    const auto exit = finish(run);
    EXPECT_EQ(exit.terminationStatus, 0);
    EXPECT_EQ(exit.error.size(), 3000000u);
    EXPECT_EQ(exit.output.size(), 5000000u);
    EXPECT_EQ(exit.output.find_first_not_of('o'), std::string::npos);
}

TEST(ChildProcessTests, LaunchFailuresAreThePlatformsErrors) {
    const auto folder = test::freshFolder();
    std::ofstream(folder / "plain") << "#!/bin/sh\n";
    struct Case {
        std::filesystem::path path;
        int code;
    };
    const Case cases[] = {{folder / "missing", ENOENT}, {folder / "plain", EACCES}, {folder, EACCES}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        bool called = false;
        try {
            ChildProcess::launch(c.path, {}, [&](ChildProcess::Exit) { called = true; });
            ADD_FAILURE() << "launch should fail";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code().value(), c.code);
        }
        EXPECT_FALSE(called);
    }
}

TEST(ChildProcessTests, DeathBySignalReportsTheSignal) {
    auto run = start({"-c", "kill -9 $$"});
    const auto exit = finish(run);
    EXPECT_EQ(exit.terminationSignal, SIGKILL);
    EXPECT_EQ(exit.terminationStatus, SIGKILL);
}

TEST(ChildProcessTests, DeathBySignalFromOutsideReportsThatSignal) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGSEGV}) {
        SCOPED_TRACE(strsignal(signal));
        auto run = start({"-c", "exec sleep 60"});
        ::kill(run.child->processIdentifier(), signal);
        const auto exit = finish(run);
        EXPECT_EQ(exit.terminationSignal, signal);
        EXPECT_EQ(exit.terminationStatus, signal);
        EXPECT_FALSE(run.child->isRunning());
    }
}

TEST(ChildProcessTests, TerminateEndsTheWholeProcessGroupPromptly) {
    // The shell names its background child in a file, so the cancel comes only
    // once the grandchild surely exists, however loaded the machine is.
    const auto pidFile = test::freshFolder() / "grandchild.pid";
    auto run = start({"-c", "sleep 60 & echo $! > '" + pidFile.string() + ".part' && mv '" + pidFile.string() +
                                ".part' '" + pidFile.string() + "'; wait"});
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(pidFile); }, 60000ms));
    int grandchild = 0;
    std::ifstream(pidFile) >> grandchild;
    ASSERT_GT(grandchild, 0);
    const auto begin = std::chrono::steady_clock::now();
    run.child->terminate();
    const auto exit = finish(run);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
    EXPECT_EQ(exit.terminationSignal, SIGTERM);
    EXPECT_TRUE(eventually([&] { return !test::processRuns(grandchild); })) << "the background sleep outlived the cancel";
}

TEST(ChildProcessTests, SignalsAfterTheChildWasReapedDoNothing) {
    auto run = start({"-c", "exit 0"});
    finish(run);
    run.child->terminate();
    run.child->kill();
    EXPECT_FALSE(run.child->isRunning());
}

TEST(ChildProcessTests, DescendantHoldingThePipesDoesNotDelayTheExit) {
    auto run = start({"-c", "sleep 30 & echo $!"});
    const auto begin = std::chrono::steady_clock::now();
    const auto exit = finish(run);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    EXPECT_EQ(exit.terminationStatus, 0);
    const int descendant = std::stoi(exit.output);
    ::kill(descendant, SIGKILL);
}

TEST(ChildProcessTests, DroppingTheHandleKillsAChildStillRunning) {
    auto run = start({"-c", "exec sleep 60"});
    const int pid = run.child->processIdentifier();
    run.child.reset();
    const auto exit = finish(run);
    EXPECT_EQ(exit.terminationSignal, SIGKILL);
    EXPECT_TRUE(!test::processRuns(pid));
}

TEST(ChildProcessTests, NoDescriptorOfThisProcessLeaksIntoTheChild) {
    const auto marker = test::freshFolder() / "inherited-marker";
    const int fd = ::open(marker.c_str(), O_CREAT | O_WRONLY, 0600); // deliberately without O_CLOEXEC
    ASSERT_GE(fd, 0);
    auto run = start({"-c", "ls -l /proc/self/fd/"});
    const auto exit = finish(run);
    ::close(fd);
    EXPECT_EQ(exit.terminationStatus, 0);
    EXPECT_EQ(exit.output.find(marker.filename().string()), std::string::npos) << exit.output;
    // Standard input, output and error, and the listing's own descriptor.
    std::istringstream lines(exit.output);
    int descriptors = 0;
    for (std::string line; std::getline(lines, line);) {
        descriptors += line.find(" -> ") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(descriptors, 4) << exit.output;
}

TEST(ChildProcessTests, IgnoredSignalsOfThisProcessAreNotInherited) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ::sigaction(SIGTERM, &ignore, &previous);
    auto run = start({"-c", "exec sleep 60"});
    std::this_thread::sleep_for(50ms);
    run.child->terminate();
    const auto exit = finish(run);
    ::sigaction(SIGTERM, &previous, nullptr);
    EXPECT_EQ(exit.terminationSignal, SIGTERM);
}

} // namespace
} // namespace voxlet
