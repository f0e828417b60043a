/*
 * Starts child processes, captures their output, and ends and reaps them within time limits. A
 * child's pid doubles as the id of its process group, so signals and cleanup can still reach its
 * descendants after the child itself was reaped. wait() is the one place that collects the child's
 * status and stores it; running(), stop() and runProcess() all go through it. The /proc listing
 * supplies what signals cannot tell: whether a process is a zombie, and which group and parent it
 * has.
 */
#include "TestProcess.hpp"

#include "Polling.hpp"

#include "VoxletCore/Platform/ProcessSpawn.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ostream>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace voxlet::test {

namespace {

using Clock = std::chrono::steady_clock;

// The default argument reads errno at the call, so no call that may change it should come between
// the failure and this one.
[[noreturn]] void fail(const std::string& what, int error = errno) {
    throw std::system_error(error, std::generic_category(), what);
}

// An anonymous file in the temporary folder: the child writes through its own
// descriptor, the test reads with pread, so neither side ever blocks.
int makeCaptureFile() {
    std::string folder = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    // Not every file system supports O_TMPFILE; the fallback creates a named file and unlinks it
    // at once, leaving it reachable through the descriptor alone.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string pattern = folder + "/child-output.XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) fail("cannot create a capture file in " + folder);
    ::unlink(pattern.c_str());
    return fd;
}

std::string readWhole(int fd) {
    std::string text;
    char buffer[8192];
    off_t offset = 0;
    for (;;) {
        // The child's descriptor shares its file offset with this one. Reading at an explicit
        // offset leaves the shared one alone, so the child's next write still lands at the end of
        // its output.
        ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
    return text;
}

ExitStatus decode(int raw) {
    // The waits pass no WUNTRACED, so a status means either an exit or a fatal signal, not a stop.
    if (WIFSIGNALED(raw)) return ExitStatus::killedBy(WTERMSIG(raw));
    return ExitStatus::exited(WEXITSTATUS(raw));
}

bool groupExists(pid_t group) {
    // The check for a positive id matters: kill(-0) would address the caller's own group, and an
    // id of -1 would turn into pid 1. EPERM means the group exists but may not be signalled.
    return group > 0 && (::kill(-group, 0) == 0 || errno == EPERM);
}

// A process that has ended but is not reaped yet no longer runs.
bool groupHasLiveMembers(pid_t group) {
    if (!groupExists(group)) return false;
    // Signal 0 also succeeds for a group made up of zombies, so the process states have to be
    // read.
    for (const auto& process : listProcesses()) {
        if (process.group == group && process.state != 'Z') return true;
    }
    return false;
}

} // namespace

std::string ExitStatus::describe() const {
    if (signal != 0) return "signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")";
    return "exit code " + std::to_string(code);
}

// GoogleTest finds this by argument-dependent lookup and uses it to print statuses in failed
// expectations.
void PrintTo(const ExitStatus& status, std::ostream* out) { *out << status.describe(); }

TestProcess::TestProcess(std::vector<std::string> argv) : TestProcess(std::move(argv), Options{}) {}

TestProcess::TestProcess(std::vector<std::string> argv, Options options) : argv_(std::move(argv)) {
    if (argv_.empty()) throw std::invalid_argument("TestProcess: empty argument list");
    stdoutFile_ = makeCaptureFile();
    stderrFile_ = makeCaptureFile();
    int readyWrite = -1;
    if (options.readyPipe) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) fail("cannot create the ready pipe");
        readyFd_ = fds[0];
        // Moved above 3, so the dup2 onto 3 below always clears close-on-exec.
        readyWrite = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
        ::close(fds[1]);
        if (readyWrite < 0) fail("cannot move the ready pipe");
    }

    ProcessSpawn spawn;
    spawn.executable = argv_[0];
    spawn.arguments = argv_;
    spawn.searchPath = true;
    spawn.standardInputFromNull = true;
    spawn.descriptors = {{1, stdoutFile_}, {2, stderrFile_}};
    if (readyWrite >= 0) spawn.descriptors.emplace_back(3, readyWrite);
    spawn.environment = std::move(options.environment);
    spawn.workingDirectory = std::move(options.workingDirectory);
    int error = 0;
    try {
        // The error is held back so that the descriptors can be closed first; the destructor does
        // not run for an object whose constructor throws.
        pid_ = spawn.spawn();
    } catch (const std::system_error& failure) {
        error = failure.code().value();
    }
    // While this process kept the write end open, readReadyLine could not see the pipe close when
    // the child ends.
    if (readyWrite >= 0) ::close(readyWrite);
    if (error != 0) {
        pid_ = -1;
        for (int fd : {stdoutFile_, stderrFile_, readyFd_}) {
            if (fd >= 0) ::close(fd);
        }
        fail("cannot start " + argv_[0], error);
    }
}

TestProcess::~TestProcess() {
    if (pid_ > 0) {
        try {
            // For a child already reaped this returns at once without signalling; the group check
            // below then deals with what it left behind. An exception must not leave the
            // destructor.
            stop();
        } catch (...) {
        }
        // Whatever the child started and left in its group goes too; those
        // that became children of this process (a subreaper) are reaped.
        if (groupExists(pid_)) {
            ::kill(-pid_, SIGKILL);
            pollUntil(std::chrono::seconds(2), [this] {
                // A negative pid waits for any child of this process in that group, and the loop
                // collects all that have ended so far.
                while (::waitpid(-pid_, nullptr, WNOHANG) > 0) {
                }
                return !groupHasLiveMembers(pid_);
            });
        }
    }
    for (int fd : {stdoutFile_, stderrFile_, readyFd_}) {
        if (fd >= 0) ::close(fd);
    }
}

std::optional<std::string> TestProcess::readReadyLine(std::chrono::milliseconds timeout) {
    if (readyFd_ < 0) throw std::logic_error("TestProcess: started without a ready pipe");
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // The buffer is searched before the deadline is checked, so a line already received is
        // returned even with a zero time-out. If one read brings "a\nb\n", this call returns "a"
        // and the next returns "b" without polling.
        if (auto newline = readyBuffer_.find('\n'); newline != std::string::npos) {
            auto line = readyBuffer_.substr(0, newline);
            readyBuffer_.erase(0, newline + 1);
            return line;
        }
        // Recomputed in each round, so interruptions and partial lines do not extend the total
        // wait. Less than one millisecond left rounds down to 0 and counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd entry{readyFd_, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) fail("poll on the ready pipe");
        if (ready == 0) return std::nullopt;
        char buffer[256];
        const ssize_t n = ::read(readyFd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt; // closed without a full line
        readyBuffer_.append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<ExitStatus> TestProcess::wait(std::chrono::milliseconds timeout) {
    // A second waitpid on a reaped child would fail with ECHILD and throw, so the stored status
    // has to answer first.
    if (status_) return status_;
    // The predicate runs at least once, so a time-out of 0 makes a single check without sleeping.
    pollUntil(timeout, [this] {
        int raw = 0;
        const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
        if (r == pid_) {
            status_ = decode(raw);
        } else if (r < 0 && errno != EINTR) {
            fail("waitpid " + std::to_string(pid_));
        }
        return status_.has_value();
    });
    return status_;
}

bool TestProcess::running() { return !wait(std::chrono::milliseconds(0)).has_value(); }

void TestProcess::signal(int signalNumber) const {
    // Once the child is reaped its pid may be given to another process; until then even a zombie
    // keeps it reserved.
    if (!status_) ::kill(pid_, signalNumber);
}

void TestProcess::signalGroup(int signalNumber) const {
    // Does not depend on status_, because the group can outlive the child that led it.
    if (groupExists(pid_)) ::kill(-pid_, signalNumber);
}

// Waits at most the grace period plus ten seconds. The result is the child's real status, so a
// child that handles SIGTERM and exits with 0 yields exit code 0, not a signal.
ExitStatus TestProcess::stop(std::chrono::milliseconds grace) {
    if (auto done = wait(std::chrono::milliseconds(0))) return *done;
    signalGroup(SIGTERM);
    if (auto done = wait(grace)) return *done;
    signalGroup(SIGKILL);
    // SIGKILL cannot be caught; only a process stuck in the kernel survives this long.
    if (auto done = wait(std::chrono::seconds(10))) return *done;
    throw std::runtime_error("TestProcess: " + argv_[0] + " survived SIGKILL");
}

bool TestProcess::groupAlive() const { return groupHasLiveMembers(pid_); }

std::string TestProcess::output() const { return readWhole(stdoutFile_); }
std::string TestProcess::errorOutput() const { return readWhole(stderrFile_); }

// On return the child object is destroyed, which kills whatever the command left running in its
// group; a background process meant to survive must leave that group.
RunResult runProcess(std::vector<std::string> argv, std::chrono::milliseconds timeout,
                     TestProcess::Options options) {
    TestProcess child(std::move(argv), std::move(options));
    RunResult result;
    if (auto status = child.wait(timeout)) {
        result.status = *status;
    } else {
        result.timedOut = true;
        result.status = child.stop(std::chrono::milliseconds(500));
    }
    result.output = child.output();
    result.errorOutput = child.errorOutput();
    return result;
}

std::vector<ProcessEntry> listProcesses() {
    std::vector<ProcessEntry> result;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue; // ended while we looked
        // "pid (command) state ppid pgrp ...": the command may hold spaces and
        // parentheses, so it ends at the last ')'.
        const auto open = line.find('(');
        // For "42 (a (b)) S 1 42" the first '(' is at 3 and the last ')' at 9, so the command is
        // the 5 characters "a (b)" and the state is read from index 11.
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size()) continue;
        ProcessEntry process;
        process.pid = std::stoi(name);
        process.command = line.substr(open + 1, close - open - 1);
        char state = '?';
        int parent = 0;
        int group = 0;
        if (std::sscanf(line.c_str() + close + 2, "%c %d %d", &state, &parent, &group) != 3) continue;
        process.state = state;
        process.parent = parent;
        process.group = group;
        result.push_back(process);
    }
    return result;
}

std::vector<ProcessEntry> childrenOf(pid_t parent) {
    auto all = listProcesses();
    std::erase_if(all, [&](const ProcessEntry& p) { return p.parent != parent; });
    return all;
}

bool processRuns(pid_t pid) {
    for (const auto& process : listProcesses()) {
        // The listing is a snapshot, so the answer can be out of date as soon as it is returned.
        if (process.pid == pid) return process.state != 'Z';
    }
    return false;
}

void becomeSubreaper() {
    // Without this, orphaned descendants are not children of this process, and the waitpid calls
    // on them or their group cannot reap them.
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) fail("PR_SET_CHILD_SUBREAPER");
}

} // namespace voxlet::test
