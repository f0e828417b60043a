/*
 * Runs real shell commands through the child-process helper and checks what comes back: separated
 * output, exit status or signal, bounded waits, descriptors, environment and the cleanup of whole
 * process groups. Two routes are used. runProcess waits for the command and hands over a finished
 * result, while a TestProcess object stays in the test's hands, so the test can wait on it, stop
 * it or let its destructor end it. Scripts report back over descriptor 3, the ready pipe, which
 * readReadyLine reads line by line with a time-out.
 */
#include "TestProcess.hpp"
#include "Polling.hpp"
#include "TestEnvironment.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sstream>
#include <system_error>
#include <unistd.h>

using namespace std::chrono_literals;
using voxlet::test::TestProcess;
using voxlet::test::ExitStatus;
using voxlet::test::runProcess;
using ::testing::ElementsAre;

namespace {

std::vector<std::string> shell(const std::string& script) { return {"sh", "-c", script}; }

// Killed processes end asynchronously: give them a moment.
bool endsWithin(pid_t pid, std::chrono::milliseconds timeout) {
    return voxlet::test::pollUntil(timeout, [pid] { return !voxlet::test::processRuns(pid); }, 10ms);
}

} // namespace

TEST(ChildProcess, keepsStandardOutputAndErrorApart) {
    auto result = runProcess(shell("echo out; echo err >&2; echo more"), 10s);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, ExitStatus::exited(0));
    EXPECT_EQ(result.output, "out\nmore\n");
    EXPECT_EQ(result.errorOutput, "err\n");
}

struct EndCase {
    const char* script;
    ExitStatus expected;
};

class ChildProcessEnd : public ::testing::TestWithParam<EndCase> {};

// A death by signal must never read as a clean exit: tests of the program's
// shutdown rely on telling them apart.
TEST_P(ChildProcessEnd, reportsHowTheChildEnded) {
    auto result = runProcess(shell(GetParam().script), 10s);
    EXPECT_EQ(result.status, GetParam().expected);
}

// In the kill rows $$ is the shell's own pid, so the signal ends the very process being waited
// for. Had a command inside the shell died instead, the shell would exit normally with 128 plus
// the signal number, 143 for SIGTERM, and the case would test the wrong thing.
INSTANTIATE_TEST_SUITE_P(Statuses, ChildProcessEnd,
                         ::testing::Values(EndCase{"exit 0", ExitStatus::exited(0)},
                                           EndCase{"exit 7", ExitStatus::exited(7)},
                                           EndCase{"kill -TERM $$", ExitStatus::killedBy(SIGTERM)},
                                           EndCase{"kill -KILL $$", ExitStatus::killedBy(SIGKILL)},
                                           EndCase{"kill -SEGV $$", ExitStatus::killedBy(SIGSEGV)}));

TEST(ChildProcess, boundedWaitReturnsNothingWhileTheChildRuns) {
    TestProcess child({"sleep", "30"});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(child.wait(100ms), std::nullopt);
    EXPECT_TRUE(child.running());
    EXPECT_EQ(child.stop(), ExitStatus::killedBy(SIGTERM));
    // The bound covers the 100 ms wait and the stop together. It lies far below the 30 s of the
    // sleep, so a stop that merely waited for the child to finish would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_FALSE(child.running());
}

TEST(ChildProcess, runProcessKillsACommandThatOverrunsItsTimeOut) {
    auto result = runProcess({"sleep", "30"}, 100ms);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.status, ExitStatus::killedBy(SIGTERM));
}

TEST(ChildProcess, stopEndsWhatTheChildStartedToo) {
    // The shell starts the sleep in the background, sends its pid over the ready pipe, then waits.
    // That keeps both processes alive, so stop has to reach the grandchild as well as the shell.
    TestProcess child(shell("sleep 30 & echo $! >&3; wait"), {.readyPipe = true});
    const auto line = child.readReadyLine(10s);
    ASSERT_TRUE(line);
    const pid_t grandchild = std::stoi(*line);
    ASSERT_TRUE(voxlet::test::processRuns(grandchild));
    EXPECT_TRUE(child.groupAlive());
    child.stop();
    EXPECT_TRUE(endsWithin(grandchild, 5s));
    EXPECT_FALSE(child.groupAlive());
}

TEST(ChildProcess, groupAliveSeesWhatTheChildLeftBehind) {
    pid_t leftover = 0;
    {
        // The sleep's output is redirected so that it does not hold the shell's output pipes open.
        // Without a final wait the shell exits at once with 0, leaving the sleep as the group's
        // remaining member.
        TestProcess child(shell("sleep 30 >/dev/null 2>&1 & echo $! >&3"), {.readyPipe = true});
        const auto line = child.readReadyLine(10s);
        ASSERT_TRUE(line);
        leftover = std::stoi(*line);
        EXPECT_EQ(child.wait(10s), ExitStatus::exited(0));
        EXPECT_TRUE(child.groupAlive()) << "the background sleep still runs in the child's group";
    }
    // The destructor cleans up what the child left.
    EXPECT_TRUE(endsWithin(leftover, 5s));
}

TEST(ChildProcess, readyPipeDeliversLinesAndTimesOut) {
    // The second line arrives in two writes 0.1 s apart, so the reader must join "sec" and "ond"
    // up to the newline. The closing sleep keeps the pipe open, which makes the third read end by
    // its time-out and not by end of file.
    TestProcess child(shell("echo first >&3; printf 'sec' >&3; sleep 0.1; echo ond >&3; sleep 30"),
                       {.readyPipe = true});
    EXPECT_EQ(child.readReadyLine(10s), "first");
    EXPECT_EQ(child.readReadyLine(10s), "second");
    EXPECT_EQ(child.readReadyLine(100ms), std::nullopt);
}

TEST(ChildProcess, readyPipeClosedWithoutALineGivesNothing) {
    TestProcess child(shell("printf partial >&3"), {.readyPipe = true});
    // The shell exits without writing a newline, so the read ends at end of file and the
    // unfinished text is not passed off as a line.
    EXPECT_EQ(child.readReadyLine(10s), std::nullopt);
    EXPECT_EQ(child.wait(10s), ExitStatus::exited(0));
}

// A descriptor of the test (a pipe, a socket of a server harness) leaking into
// a child could keep that resource alive after the test closed it.
TEST(ChildProcess, inheritsOnlyTheStandardDescriptorsAndTheReadyPipe) {
    const int inheritable = ::open("/dev/null", O_RDONLY); // no O_CLOEXEC on purpose
    ASSERT_GE(inheritable, 0);
    // stat only: listing the folder would open a descriptor of its own.
    const auto listing = "n=0; while [ $n -lt 64 ]; do [ -e /proc/$$/fd/$n ] && echo $n; n=$((n+1)); done; true";
    auto plain = runProcess(shell(listing), 10s);
    TestProcess withPipe(shell(listing), {.readyPipe = true});
    // Waits for the end before the output is read below, so the list of descriptors is complete.
    ASSERT_TRUE(withPipe.wait(10s));
    ::close(inheritable);

    auto lines = [](const std::string& text) {
        std::vector<std::string> result;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) result.push_back(line);
        return result;
    };
    EXPECT_THAT(lines(plain.output), ElementsAre("0", "1", "2"));
    EXPECT_THAT(lines(withPipe.output()), ElementsAre("0", "1", "2", "3"));
}

TEST(ChildProcess, appliesEnvironmentAndWorkingDirectory) {
    const auto folder = voxlet::test::freshFolder();
    ::setenv("VOXLET_CHILD_INHERITED", "kept", 1);
    auto result = runProcess(shell("echo \"$VOXLET_CHILD_ADDED $HOME $VOXLET_CHILD_INHERITED\"; pwd"), 10s,
                             {.environment = {"VOXLET_CHILD_ADDED=added", "HOME=/elsewhere"},
                              .workingDirectory = folder});
    ::unsetenv("VOXLET_CHILD_INHERITED");
    // Additions are laid over the inherited environment: HOME is replaced, the new variable
    // appears, and the one set in the test process still comes through.
    EXPECT_EQ(result.output, "added /elsewhere kept\n" + folder.string() + "\n");
}

TEST(ChildProcess, aProgramThatDoesNotExistFailsToStart) {
    // The failure is raised by the constructor itself. It does not show up later as an exit
    // status, as it would with a shell in between.
    EXPECT_THROW(TestProcess({"voxlet-no-such-program"}), std::system_error);
}
