#include "VoxletCore/Platform/ChildProcess.hpp"

#include "VoxletCore/Platform/ProcessReaper.hpp"
#include "VoxletCore/Platform/ProcessSpawn.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace voxlet {

struct ChildProcess::State {
    ProcessReaper::Watch watch;
};

namespace {

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw std::system_error(errno, std::generic_category(), "Failed to create pipes");
        }
        read = fds[0];
        write = fds[1];
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe() {
        for (int fd : {read, write}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    void closeWriteEnd() {
        ::close(std::exchange(write, -1));
    }
};

ChildProcess::Exit exitOf(ProcessReaper::Outcome outcome) {
    ChildProcess::Exit exit;
    const int status = outcome.waitStatus;
    if (WIFSIGNALED(status)) {
        exit.terminationStatus = WTERMSIG(status);
        exit.terminationSignal = WTERMSIG(status);
    } else {
        exit.terminationStatus = WEXITSTATUS(status);
    }
    exit.output = std::move(outcome.output);
    exit.error = std::move(outcome.error);
    return exit;
}

} // namespace

std::shared_ptr<ChildProcess> ChildProcess::launch(const std::filesystem::path& executable,
                                                   const std::vector<std::string>& arguments, ExitHandler onExit) {
    Pipe output;
    Pipe error;
    ProcessSpawn spawn;
    spawn.executable = executable;
    spawn.arguments.reserve(arguments.size() + 1);
    spawn.arguments.push_back(executable.string());
    spawn.arguments.insert(spawn.arguments.end(), arguments.begin(), arguments.end());
    spawn.descriptors = {{STDOUT_FILENO, output.write}, {STDERR_FILENO, error.write}};
    const pid_t pid = spawn.spawn();
    output.closeWriteEnd();
    error.closeWriteEnd();

    auto handler = [onExit = std::move(onExit)](ProcessReaper::Outcome outcome) {
        if (onExit) {
            onExit(exitOf(std::move(outcome)));
        }
    };
    // The reaper owns the read ends from here on, also when it refuses.
    auto watch = ProcessReaper::shared().watch(pid, std::exchange(output.read, -1), std::exchange(error.read, -1),
                                               std::move(handler));
    auto state = std::make_shared<State>(State{std::move(watch)});
    return std::shared_ptr<ChildProcess>(new ChildProcess(pid, std::move(state)));
}

ChildProcess::~ChildProcess() {
    // A child nobody waits for any more must not live on.
    kill();
}

bool ChildProcess::isRunning() const { return !state_->watch.isReaped(); }

void ChildProcess::signalGroup(int signal) { state_->watch.signalGroup(signal); }

void ChildProcess::terminate() { signalGroup(SIGTERM); }

void ChildProcess::kill() { signalGroup(SIGKILL); }

} // namespace voxlet
