/*
 * Checks NetlinkPathMonitor against a real routing table. The first test starts its own executable
 * again in a new network namespace, where it can add and delete routes without touching the
 * machine's network, and compares the reported statuses step by step. The second needs no special
 * rights and checks that cancel() returns in awkward moments. A StatusLog collects the reports
 * from the handler and lets the test thread wait for a given number of them.
 */
#include "VoxletCore/Platform/NetlinkPathMonitor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace voxlet {
namespace {

using namespace std::chrono_literals;

// The statuses a monitor reported, in order.
class StatusLog {
public:
    // The handler keeps a pointer to this log, so the log must outlive the monitor; the tests
    // declare it first.
    NetworkPathMonitoring::PathUpdateHandler handler() {
        return [this](NetworkPathStatus status) {
            std::lock_guard lock(mutex_);
            statuses_.push_back(status);
            changed_.notify_all();
        };
    }
    // Waits until `count` statuses arrived; false after a generous bound.
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return statuses_.size() >= count; });
    }
    // Returns a copy made under the lock, so callers can index it while more reports come in.
    std::vector<NetworkPathStatus> statuses() {
        std::lock_guard lock(mutex_);
        return statuses_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<NetworkPathStatus> statuses_;
};

// Gives the command's exit code, or -1 if it did not exit normally, for instance when a signal
// ended it.
int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Set only for the inner run; its presence is what keeps the test from starting itself again
// without end.
constexpr const char* insideVariable = "VOXLET_NETNS_CHILD";

TEST(NetlinkPathMonitorTests, ReportsTheStatusAtStartThenEachChangeOfTheDefaultRoute) {
    if (std::getenv(insideVariable) == nullptr) {
        // Run this very test again inside a fresh network namespace, where
        // the routing table is ours to change.
        if (run("unshare -n true >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "network namespaces are refused here (unshare -n needs root or user namespaces); "
                            "the rtnetlink monitor is not exercised";
        }
        // Resolved here because /proc/self/exe names whichever process reads it; inside the
        // command it would no longer be this test program.
        const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
        const auto filter = std::string(testing::UnitTest::GetInstance()->current_test_suite()->name()) + "." +
                            testing::UnitTest::GetInstance()->current_test_info()->name();
        EXPECT_EQ(run(std::string("unshare -n env ") + insideVariable + "=1 '" + self + "' --gtest_filter=" + filter),
                  0)
            << "the test inside the namespace failed (its output is above)";
        return;
    }

    ASSERT_EQ(run("ip link set lo up"), 0);
    StatusLog log;
    NetlinkPathMonitor monitor;
    monitor.setPathUpdateHandler(log.handler());
    monitor.start();
    ASSERT_TRUE(log.waitFor(1));
    EXPECT_EQ(log.statuses()[0], NetworkPathStatus::unsatisfied) << "a new namespace has no default route";

    ASSERT_EQ(run("ip route add default dev lo"), 0);
    ASSERT_TRUE(log.waitFor(2));
    EXPECT_EQ(log.statuses()[1], NetworkPathStatus::satisfied);

    // A route that is not the default changes nothing.
    ASSERT_EQ(run("ip route add 10.9.0.0/16 dev lo"), 0);
    ASSERT_EQ(run("ip route del default dev lo"), 0);
    ASSERT_TRUE(log.waitFor(3));
    EXPECT_EQ(log.statuses()[2], NetworkPathStatus::unsatisfied);

    monitor.cancel();
    ASSERT_EQ(run("ip route add default dev lo"), 0);
    // Leaves time for a wrong report to arrive before the count is checked.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(log.statuses().size(), 3u) << "nothing is reported after cancel()";
}

TEST(NetlinkPathMonitorTests, CancelBeforeTheLoopRunsAndCancelFromTheHandlerBothReturn) {
    {
        NetlinkPathMonitor monitor;
        monitor.setPathUpdateHandler([](NetworkPathStatus) {});
        monitor.start();
        monitor.cancel();
    }
    StatusLog log;
    NetlinkPathMonitor monitor;
    auto record = log.handler();
    // Calls cancel() from inside the handler, where waiting for the handler to finish would never
    // end. The outer cancel() below then meets a monitor that is already cancelled.
    monitor.setPathUpdateHandler([&monitor, record](NetworkPathStatus status) {
        record(status);
        monitor.cancel();
    });
    monitor.start();
    ASSERT_TRUE(log.waitFor(1)) << "the status at start arrives whatever the table holds";
    monitor.cancel();
    EXPECT_EQ(log.statuses().size(), 1u);
}

} // namespace
} // namespace voxlet
