// `voxlet --toggle-listen` as a desktop's shortcut runs it with no instance
// running: the session bus starts the program from its service file (with
// the session's display in the bus's activation environment, and once
// without it, when the started program leaves and the command starts it
// itself), the program holds the command until it has read its settings,
// its models and the session's routes, and then records from the sound
// server's microphone. The command's exit status says it was taken; the
// program shows as `voxlet` to ps.
// Before any Qt header: Qt's `signals` keyword would rename a parameter there.
#include "VoxletCore/Foundation/Constants.hpp"

#include "RunningProgramFixture.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace voxlet::app::test {
namespace {

using voxlet::test::ExitStatus;

class ColdStart : public RunningProgramTest {
protected:
    void SetUp() override {
        startsProgram = false;
        // A first run: the fixture writes no hasCompletedSetup.
        storedSettings = R"({"selectedVoiceID": "F1", "enableDebugLogging": true,
                             "selectedTranscriptionEngine": "parakeet"})";
        RunningProgramTest::SetUp();
    }

    void TearDown() override {
        if (started > 0) endStarted();
        RunningProgramTest::TearDown();
    }

    // What the session bus gives the programs it starts from now on: the
    // harness's sound server came after the bus.
    void setActivationEnvironment(const std::vector<std::string>& variables) {
        std::vector<std::string> command = {"dbus-update-activation-environment",
                                            "PULSE_SERVER=" + voxlet::test::env("PULSE_SERVER")};
        command.insert(command.end(), variables.begin(), variables.end());
        const auto result = voxlet::test::runProcess(command, 20s);
        ASSERT_EQ(result.status, ExitStatus::exited(0)) << result.errorOutput;
    }
    std::vector<std::string> asAUser() const {
        return {"IS_RUNNING_TESTS=false", "TEST_MODELS_DIR=" + modelsRoot.string()};
    }

    // A command of the program as the desktop runs it, to its end.
    voxlet::test::RunResult command(const std::string& argument) {
        TestProcess running({voxletProgram(), argument}, {.environment = asAUser()});
        pump(120s, [&] { return !running.running(); });
        const auto status = running.wait(1s);
        voxlet::test::RunResult result;
        result.timedOut = !status;
        if (status) result.status = *status;
        result.output = running.output();
        result.errorOutput = running.errorOutput();
        return result;
    }

    // The process that holds the program's name on the bus.
    pid_t nameOwner() {
        const std::string owner = runTool({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                           "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                                           "string:com.voxlet.Voxlet"});
        const auto number = owner.find("uint32 ");
        if (number == std::string::npos) return 0;
        return static_cast<pid_t>(std::stol(owner.substr(number + 7)));
    }

    // Ends the started program as the desktop does at logout: the bus's
    // child is the bus's to reap, one the command started is this test's
    // (a subreaper's) orphan.
    void endStarted() {
        ASSERT_EQ(::kill(started, SIGTERM), 0);
        int status = 0;
        const bool ended = pump(60s, [&] {
            const pid_t reaped = ::waitpid(started, &status, WNOHANG);
            if (reaped == started) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
                return true;
            }
            return reaped < 0 && errno == ECHILD && !voxlet::test::processRuns(started);
        });
        EXPECT_TRUE(ended) << "still running after SIGTERM";
        started = 0;
    }

    // The dictation the command started: recording, then a second command
    // stops it and it is transcribed. The program looked at its models
    // before it acted: no notice says they are missing.
    void expectTheCommandRecorded() {
        EXPECT_TRUE(pump(60s, [&] { return programLog().find("HUDService: recordingStarted") != std::string::npos; }))
            << programLog();
        const auto ready = programLog().find("VoxletApp: Ready for commands");
        const auto recording = programLog().find("HUDService: recordingStarted");
        EXPECT_NE(ready, std::string::npos) << programLog();
        EXPECT_LT(ready, recording) << programLog();
        pump(500ms);
        const auto stop = command("--toggle-listen");
        EXPECT_EQ(stop.status, ExitStatus::exited(0)) << stop.errorOutput;
        EXPECT_TRUE(pump(60s, [&] { return programLog().find("HUDService: transcribing") != std::string::npos; }))
            << programLog();
        EXPECT_EQ(programLog().find("Models missing from disk"), std::string::npos) << programLog();
        EXPECT_EQ(programLog().find("HUDService: modelsMissing"), std::string::npos) << programLog();
    }

    void expectShownAsVoxlet() {
        EXPECT_EQ(runTool({"ps", "-o", "comm=", "-p", std::to_string(started)}), "voxlet");
    }

    pid_t started = 0;
};

TEST_F(ColdStart, aCommandStartsTheProgramByTheBusAndIsActedOnOnceTheModelsAreRead) {
    voxlet::test::becomeSubreaper();
    auto variables = asAUser();
    variables.push_back("DISPLAY=" + voxlet::test::env("DISPLAY"));
    setActivationEnvironment(variables);
    ASSERT_FALSE(isOnTheBus());

    const auto first = command("--toggle-listen");
    EXPECT_EQ(first.status, ExitStatus::exited(0)) << first.errorOutput << programLog();
    EXPECT_EQ(first.errorOutput, "");
    started = nameOwner();
    ASSERT_GT(started, 0);
    expectShownAsVoxlet();
    expectTheCommandRecorded();
}

TEST_F(ColdStart, withoutADisplayForTheBusTheStartedProgramLeavesAndTheCommandStartsItItself) {
    voxlet::test::becomeSubreaper();
    auto variables = asAUser();
    variables.push_back("DISPLAY=");
    setActivationEnvironment(variables);
    ASSERT_FALSE(isOnTheBus());

    const auto first = command("--toggle-listen");
    EXPECT_EQ(first.status, ExitStatus::exited(0)) << first.errorOutput << programLog();
    // The bus's start ended at once with the program's status.
    EXPECT_NE(first.errorOutput.find("Voxlet could not be started by the session bus: "), std::string::npos)
        << first.errorOutput;
    EXPECT_NE(first.errorOutput.find("exited with status 1"), std::string::npos) << first.errorOutput;
    started = nameOwner();
    ASSERT_GT(started, 0);
    expectShownAsVoxlet();
    expectTheCommandRecorded();
}

} // namespace
} // namespace voxlet::app::test

// The desktop comes before any thread of the test starts; its bus starts
// the program from a service file.
int registerColdStartEnvironment = [] {
    ::testing::AddGlobalTestEnvironment(new voxlet::app::test::RunningProgramEnvironment("ColdStartTests", true));
    return 0;
}();
