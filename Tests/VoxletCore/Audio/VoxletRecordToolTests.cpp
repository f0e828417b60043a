// voxlet-record on the private PulseAudio server.
#include "Support/PulseServer.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/TestProcess.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace voxlet {
namespace {

using namespace std::chrono_literals;

std::string tool() { return (test::buildDir() / "bin" / "voxlet-record").string(); }

long field(const std::string& output, const std::string& name) {
    std::smatch match;
    if (!std::regex_search(output, match, std::regex(name + ": (-?[0-9]+)"))) return -1;
    return std::stol(match[1]);
}

TEST(VoxletRecordTool, RecordsTwoSecondsFromTheSinkMonitorIntoA16kMonoFile) {
    test::PulseServer server;
    // A low-latency reader keeps the null sink rendering in 20 ms blocks.
    test::TestProcess keeper({"parec", "--latency-msec=20", "--raw",
                              "--device=" + std::string(test::PulseServer::sinkMonitorName), "/dev/null"});
    std::this_thread::sleep_for(2200ms);
    auto result = test::runProcess({tool(), "--seconds", "2", "--source", test::PulseServer::sinkMonitorName}, 30s);
    ASSERT_EQ(result.status, test::ExitStatus::exited(0)) << result.output << result.errorOutput;
    EXPECT_EQ(field(result.output, "rate"), 16000) << result.output;
    EXPECT_EQ(field(result.output, "channels"), 1);
    EXPECT_GT(field(result.output, "frames"), 16000 * 1.5);
    EXPECT_LT(field(result.output, "frames"), 16000 * 2.2);
    EXPECT_EQ(field(result.output, "dropped"), 0);
    EXPECT_GT(field(result.output, "level hand-outs"), 10);
    EXPECT_GE(field(result.output, "first buffer"), 0);
}

TEST(VoxletRecordTool, AMissingSourceExitsOneWithTheFailure) {
    test::PulseServer server;
    auto result = test::runProcess({tool(), "--seconds", "1", "--no-chime", "--source", "no-such-source"}, 30s);
    EXPECT_EQ(result.status, test::ExitStatus::exited(1));
    EXPECT_NE(result.errorOutput.find("Recording start failed: Audio input format unavailable"), std::string::npos)
        << result.errorOutput;
}

// A suspended source accepts the capture stream but delivers nothing: the
// run reports it and fails rather than passing off an empty file.
TEST(VoxletRecordTool, ARecordingThatReceivedNoBufferExitsOne) {
    test::PulseServer server;
    const auto suspended = test::runProcess({"pactl", "suspend-source", test::PulseServer::sourceName, "1"}, 10s);
    ASSERT_EQ(suspended.status, test::ExitStatus::exited(0)) << suspended.errorOutput;
    auto result = test::runProcess({tool(), "--seconds", "1", "--no-chime", "--source", test::PulseServer::sourceName}, 30s);
    EXPECT_EQ(result.status, test::ExitStatus::exited(1)) << result.output;
    EXPECT_NE(result.output.find("first buffer: none"), std::string::npos) << result.output;
    EXPECT_EQ(field(result.output, "frames"), 0) << result.output;
    EXPECT_NE(result.errorOutput.find("No audio arrived from the source"), std::string::npos) << result.errorOutput;
}

TEST(VoxletRecordTool, BadArgumentsAreAUsageError) {
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"--seconds", "x"}, {"--seconds", "-1"}, {"--what"}}) {
        std::vector<std::string> argv{tool()};
        argv.insert(argv.end(), args.begin(), args.end());
        EXPECT_EQ(test::runProcess(argv, 10s).status, test::ExitStatus::exited(2));
    }
}

} // namespace
} // namespace voxlet
