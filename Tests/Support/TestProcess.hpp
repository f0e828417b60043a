#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace voxlet::test {

// How a child process ended.
struct ExitStatus {
    int code = 0;   // the exit code, when it exited
    int signal = 0; // the signal that ended it, 0 when it exited

    static ExitStatus exited(int code) { return {code, 0}; }
    static ExitStatus killedBy(int signal) { return {0, signal}; }
    bool operator==(const ExitStatus&) const = default;
    std::string describe() const; // "exit code 3", "signal 15 (Terminated)"
};
void PrintTo(const ExitStatus& status, std::ostream* out);

// A child process for tests, started with the core's ProcessSpawn set-up (the
// one the program's own children get). It runs in a process group of its own,
// with stdin from /dev/null and stdout and stderr captured into anonymous
// files (read them at any time, the child never blocks on a full pipe), and
// inherits no descriptor of the test but the ones named here. Every wait is bounded.
// The destructor stops a child that still runs (SIGTERM to its group, SIGKILL
// after a grace period), reaps it, and kills whatever is left in its group.
class TestProcess {
public:
    struct Options {
        // "NAME=value" entries that replace or extend this process's environment.
        std::vector<std::string> environment{};
        std::filesystem::path workingDirectory{};
        // When set, the child's descriptor 3 is the write end of a pipe that
        // readReadyLine() reads: for programs that announce readiness there
        // (Xvfb -displayfd 3, dbus-daemon --print-address=3).
        bool readyPipe = false;
    };

    explicit TestProcess(std::vector<std::string> argv);
    TestProcess(std::vector<std::string> argv, Options options);
    ~TestProcess();
    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;

    pid_t pid() const { return pid_; }
    const std::vector<std::string>& argv() const { return argv_; }

    // The next line the child wrote to its ready pipe, without the newline;
    // nothing when the time-out passes or the pipe closes first.
    std::optional<std::string> readReadyLine(std::chrono::milliseconds timeout);

    // Waits for the child to end and reaps it; nothing when it still runs
    // after the time-out. Once reaped, returns the same status again.
    std::optional<ExitStatus> wait(std::chrono::milliseconds timeout);
    bool running();

    // Sends a signal to the child alone, or to its whole process group.
    void signal(int signalNumber) const;
    void signalGroup(int signalNumber) const;

    // SIGTERM to the group, then SIGKILL after the grace period; reaps the child.
    ExitStatus stop(std::chrono::milliseconds grace = std::chrono::seconds(3));

    // Whether any process of the child's process group still runs (the child
    // itself, or anything it started and left behind); ended processes that
    // wait to be reaped do not count.
    bool groupAlive() const;

    std::string output() const;
    std::string errorOutput() const;

private:
    std::vector<std::string> argv_;
    pid_t pid_ = -1;
    int stdoutFile_ = -1;
    int stderrFile_ = -1;
    int readyFd_ = -1;
    std::string readyBuffer_;
    std::optional<ExitStatus> status_;
};

// Runs a short command to its end (bounded) and returns what it printed.
struct RunResult {
    ExitStatus status;
    bool timedOut = false; // the command was killed at the time-out
    std::string output;
    std::string errorOutput;
};
RunResult runProcess(std::vector<std::string> argv, std::chrono::milliseconds timeout,
                     TestProcess::Options options = {});

// A process of the system, read from /proc.
struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    char state = '?';
    std::string command;
};
std::vector<ProcessEntry> listProcesses();
std::vector<ProcessEntry> childrenOf(pid_t parent);
// Whether the process exists and has not ended (a zombie waiting to be reaped
// has ended).
bool processRuns(pid_t pid);

// Makes this process the reaper of orphaned descendants (PR_SET_CHILD_SUBREAPER):
// what a child leaves behind becomes a child of the test, where it can be seen
// and reaped instead of disappearing into init.
void becomeSubreaper();

} // namespace voxlet::test
