/*
 * Checks private audio servers end to end: two alive at once must answer on separate sockets, and
 * one that goes out of scope must leave no process, no answering socket and no change to
 * PULSE_SERVER. The servers are questioned through pactl with the address passed explicitly, so
 * the answers do not depend on the environment.
 */
#include "PulseServer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

using namespace std::chrono_literals;
using voxlet::test::ExitStatus;
using voxlet::test::PulseServer;
using voxlet::test::runProcess;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

std::string pactl(const std::string& server, const std::string& what) {
    auto result = runProcess({"pactl", "--server=" + server, "list", "short", what}, 20s);
    EXPECT_EQ(result.status, ExitStatus::exited(0)) << result.errorOutput;
    return result.output;
}

} // namespace

// Audio tests run in parallel: each needs a server of its own that answers on
// its own socket with the null devices.
TEST(PulseServer, twoServersRunSideBySideWithTheirOwnNullDevices) {
    PulseServer first;
    PulseServer second;
    EXPECT_NE(first.serverAddress(), second.serverAddress());
    // The later object set the variable last. At scope end second is destroyed before first, so
    // each puts back the value it found.
    EXPECT_EQ(voxlet::test::env("PULSE_SERVER"), second.serverAddress());
    for (const auto* server : {&first, &second}) {
        EXPECT_THAT(pactl(server->serverAddress(), "sinks"), HasSubstr(PulseServer::sinkName));
        const auto sources = pactl(server->serverAddress(), "sources");
        EXPECT_THAT(sources, HasSubstr(PulseServer::sourceName));
        EXPECT_THAT(sources, HasSubstr(PulseServer::sinkMonitorName));
    }
}

TEST(PulseServer, stopsAndReapsTheServerAndRestoresTheEnvironment) {
    ::setenv("PULSE_SERVER", "unix:/nowhere", 1);
    pid_t pid = 0;
    std::string address;
    {
        PulseServer server;
        pid = server.pid();
        address = server.serverAddress();
        EXPECT_TRUE(voxlet::test::processRuns(pid));
        EXPECT_EQ(voxlet::test::env("PULSE_SERVER"), address);
    }
    EXPECT_EQ(voxlet::test::env("PULSE_SERVER"), "unix:/nowhere");
    ::unsetenv("PULSE_SERVER");
    // Gone, not left as a zombie of this process.
    bool listed = false;
    // The list includes zombies, so a server that ended without being reaped is still found here,
    // while processRuns would report it as not running.
    for (const auto& process : voxlet::test::listProcesses()) listed = listed || process.pid == pid;
    EXPECT_FALSE(listed);
    auto after = runProcess({"pactl", "--server=" + address, "info"}, 20s);
    EXPECT_NE(after.status, ExitStatus::exited(0));
}
