#include "VoxletCore/Platform/RealShellCommandProvider.hpp"

#include "VoxletCore/Models/ModelTestPrinters.hpp"
#include "Support/TestProcess.hpp"
#include "Support/TestEnvironment.hpp"
#include "VoxletCore/Models/TaskTesting.hpp"

#include "Concurrency/CancellationError.hpp"
#include "Concurrency/ContinuousClock.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/ManualExecutor.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "Concurrency/TestClock.hpp"
#include "Concurrency/ThreadPoolExecutor.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <system_error>
#include <thread>

namespace voxlet {
namespace {

using namespace concurrency;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Runs one call of the provider as a task on the background pool.
template <class Provider>
TaskHandle<ShellResult> start(Provider& provider, std::vector<std::string> arguments, Clock* clock = nullptr,
                              std::filesystem::path executable = "/bin/sh") {
    auto call = [&provider, executable, arguments, clock]() -> Task<ShellResult> {
        if (clock != nullptr) {
            co_return co_await provider.run(executable, arguments, *clock);
        }
        co_return co_await provider.run(executable, arguments);
    };
    return test::startTask(call);
}

using test::finish;
using test::finishesWithin;

// The process id a child wrote to `pidFile` once it is running; 0 when none came.
int waitForPid(const std::filesystem::path& pidFile) {
    int pid = 0;
    const auto deadline = SteadyClock::now() + 10s;
    while (pid == 0 && SteadyClock::now() < deadline) {
        std::ifstream(pidFile) >> pid;
        std::this_thread::sleep_for(5ms);
    }
    return pid;
}

TEST(ShellCommandProviderTests, StatusAndBothTextsOfTheProgram) {
    struct Case {
        const char* script;
        ShellResult result;
        bool success;
    };
    const Case cases[] = {
        {"echo oops >&2; exit 3", {3, "", "oops\n", std::nullopt}, false},
        {"printf 'a b\\n'", {0, "a b\n", "", std::nullopt}, true},
        // Not UTF-8 on standard output: that text is empty, the status stays.
        {"printf 'ok\\377\\376'; printf '\\303\\251' >&2; exit 4", {4, "", "\xc3\xa9", std::nullopt}, false},
    };
    RealShellCommandProvider provider;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const auto result = finish(start(provider, {"-c", c.script}));
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(result.isSuccess(), c.success);
    }
}

TEST(ShellCommandProviderTests, SeveralMegabytesOfOutputArriveWhole) {
    RealShellCommandProvider provider;
    const auto result = finish(start(provider, {"-c", "head -c 6000000 /dev/zero | tr '\\0' x"}));
    EXPECT_TRUE(result.isSuccess());
    EXPECT_EQ(result.output.size(), 6000000u);
}

TEST(ShellCommandProviderTests, DeathBySignalIsAFailureNamingTheSignal) {
    RealShellCommandProvider provider;
    const auto result = finish(start(provider, {"-c", "kill -KILL $$"}));
    EXPECT_EQ(result.terminationSignal, SIGKILL);
    EXPECT_EQ(result.terminationStatus, SIGKILL);
    EXPECT_FALSE(result.isSuccess());
}

TEST(ShellCommandProviderTests, MissingProgramFailsAtLaunchWithThePlatformsError) {
    RealShellCommandProvider provider;
    auto handle = start(provider, {}, nullptr, test::freshFolder() / "no-such-program");
    try {
        finish(handle);
        FAIL() << "the launch should fail";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
}

TEST(ShellCommandProviderTests, CancellingALongRunningProgramStopsItPromptly) {
    RealShellCommandProvider provider;
    const auto pidFile = test::freshFolder() / "pid";
    auto handle = start(provider, {"-c", "echo $$ > '" + pidFile.string() + "'; exec sleep 60"});
    const int pid = waitForPid(pidFile);
    ASSERT_GT(pid, 0);
    const auto cancelledAt = SteadyClock::now();
    handle.cancel();
    ASSERT_TRUE(finishesWithin(handle, 5s));
    EXPECT_LT(SteadyClock::now() - cancelledAt, 2s);
    EXPECT_THROW(handle.get(), CancellationError);
    EXPECT_FALSE(test::processRuns(pid)) << "the child outlived the cancel";
}

TEST(ShellCommandProviderTests, AProgramIgnoringTerminationIsKilledWhenTheGraceIsOverOnTheClock) {
    RealShellCommandProvider provider(std::chrono::milliseconds(500));
    TestClock clock;
    const auto pidFile = test::freshFolder() / "pid";
    auto handle = start(provider, {"-c", "trap '' TERM; echo $$ > '" + pidFile.string() + "'; exec sleep 60"}, &clock);
    const int pid = waitForPid(pidFile);
    ASSERT_GT(pid, 0);
    handle.cancel();
    EXPECT_FALSE(finishesWithin(handle, 300ms)) << "SIGTERM is ignored and the grace has not passed on the clock";
    EXPECT_TRUE(test::processRuns(pid));
    while (clock.sleeperCount() == 0) {
        std::this_thread::sleep_for(1ms);
    }
    clock.advance(std::chrono::milliseconds(500));
    ASSERT_TRUE(finishesWithin(handle, 5s));
    EXPECT_THROW(handle.get(), CancellationError);
    EXPECT_FALSE(test::processRuns(pid));
}

TEST(ShellCommandProviderTests, TheExitIsNoticedWithoutTheClockMoving) {
    RealShellCommandProvider provider;
    TestClock clock; // never advanced: a runner that polled on the clock would hang
    const auto result = finish(start(provider, {"-c", "exit 0"}, &clock));
    EXPECT_TRUE(result.isSuccess());
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST(ShellCommandProviderTests, ATaskCancelledBeforeTheCallStartsNothing) {
    auto main = MainActor::installManual();
    RealShellCommandProvider provider;
    const auto marker = test::freshFolder() / "started";
    std::vector<std::string> arguments{"-c", "touch '" + marker.string() + "'"};
    auto call = [&]() -> Task<ShellResult> { co_return co_await provider.run("/bin/sh", arguments); };
    auto handle = spawn(MainActor::executor(), call);
    handle.cancel();
    main->runUntil([&] { return handle.isDone(); });
    EXPECT_THROW(handle.get(), CancellationError);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// Implements only the runner with a clock, as a test double would.
class ClockRecordingProvider : public ShellCommandProviding {
public:
    using ShellCommandProviding::run;
    Task<ShellResult> run(std::filesystem::path, std::vector<std::string>, Clock& clock) override {
        sawContinuousClock = dynamic_cast<ContinuousClock*>(&clock) != nullptr;
        co_return ShellResult{};
    }
    bool sawContinuousClock = false;
};

TEST(ShellCommandProviderTests, TheRunnerWithoutClockUsesAContinuousClock) {
    ClockRecordingProvider fake;
    finish(start(fake, {}));
    EXPECT_TRUE(fake.sawContinuousClock);

    RealShellCommandProvider provider;
    EXPECT_TRUE(finish(start(provider, {"-c", "exit 0"})).isSuccess());
}

} // namespace
} // namespace voxlet
