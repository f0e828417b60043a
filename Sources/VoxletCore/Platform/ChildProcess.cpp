#include "VoxletCore/Platform/ChildProcess.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace voxlet {

struct ChildProcess::State {
    std::mutex mutex;
    bool reaped = false;
    int pid = -1;
    int pidfd = -1;
    int outFd = -1;
    int errFd = -1;
    ExitHandler onExit;
};

namespace {

void closeQuietly(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

struct SpawnResources {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    bool actionsReady = false;
    bool attributesReady = false;

    ~SpawnResources() {
        for (int* fd : {&out[0], &out[1], &err[0], &err[1]}) {
            closeQuietly(*fd);
        }
        if (actionsReady) {
            posix_spawn_file_actions_destroy(&actions);
        }
        if (attributesReady) {
            posix_spawnattr_destroy(&attributes);
        }
    }
};

[[noreturn]] void fail(int code, const std::string& what) {
    throw std::system_error(code, std::generic_category(), what);
}

void check(int rc, const char* what) {
    if (rc != 0) {
        fail(rc, what);
    }
}

// Reads what is available now; false once the pipe reached its end.
bool drain(int& fd, std::string& into) {
    char buffer[65536];
    while (true) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            into.append(buffer, static_cast<std::size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        }
        // End of the pipe, or an error that ends it: what was read is kept.
        closeQuietly(fd);
        return false;
    }
}

bool hasExited(int pid) {
    siginfo_t info{};
    // WNOWAIT: look at the zombie without reaping it, so its process group
    // stays valid for signals until the monitor reaps it.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return errno == ECHILD;
    }
    return info.si_pid == pid;
}

void monitor(std::shared_ptr<ChildProcess::State> state) {
    std::string output;
    std::string error;
    bool exited = false;
    while (state->outFd >= 0 || state->errFd >= 0 || !exited) {
        if (exited) {
            // The child is gone and everything it wrote is in the pipes; a
            // descendant that still holds them open does not keep us waiting.
            if (state->outFd >= 0) {
                drain(state->outFd, output);
                closeQuietly(state->outFd);
            }
            if (state->errFd >= 0) {
                drain(state->errFd, error);
                closeQuietly(state->errFd);
            }
            break;
        }
        pollfd fds[3];
        nfds_t count = 0;
        int outIndex = -1, errIndex = -1, pidIndex = -1;
        if (state->outFd >= 0) {
            outIndex = static_cast<int>(count);
            fds[count++] = {state->outFd, POLLIN, 0};
        }
        if (state->errFd >= 0) {
            errIndex = static_cast<int>(count);
            fds[count++] = {state->errFd, POLLIN, 0};
        }
        if (state->pidfd >= 0) {
            pidIndex = static_cast<int>(count);
            fds[count++] = {state->pidfd, POLLIN, 0};
        }
        // Without a pidfd (an old kernel) the exit is looked for every 10 ms.
        const int timeout = state->pidfd >= 0 ? -1 : 10;
        const int ready = ::poll(fds, count, timeout);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (outIndex >= 0 && (fds[outIndex].revents & (POLLIN | POLLHUP | POLLERR))) {
            drain(state->outFd, output);
        }
        if (errIndex >= 0 && (fds[errIndex].revents & (POLLIN | POLLHUP | POLLERR))) {
            drain(state->errFd, error);
        }
        if (pidIndex >= 0) {
            exited = (fds[pidIndex].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        } else {
            exited = hasExited(state->pid);
        }
    }

    int status = 0;
    {
        std::lock_guard lock(state->mutex);
        while (::waitpid(state->pid, &status, 0) < 0 && errno == EINTR) {
        }
        state->reaped = true;
        closeQuietly(state->pidfd);
    }
    ChildProcess::Exit exit;
    if (WIFSIGNALED(status)) {
        exit.terminationStatus = WTERMSIG(status);
        exit.terminationSignal = WTERMSIG(status);
    } else {
        exit.terminationStatus = WEXITSTATUS(status);
    }
    exit.output = std::move(output);
    exit.error = std::move(error);
    ChildProcess::ExitHandler onExit = std::move(state->onExit);
    state.reset();
    if (onExit) {
        onExit(std::move(exit));
    }
}

} // namespace

std::shared_ptr<ChildProcess> ChildProcess::launch(const std::filesystem::path& executable,
                                                   const std::vector<std::string>& arguments, ExitHandler onExit) {
    SpawnResources resources;
    if (::pipe2(resources.out, O_CLOEXEC) != 0 || ::pipe2(resources.err, O_CLOEXEC) != 0) {
        fail(errno, "Failed to create pipes");
    }
    check(posix_spawn_file_actions_init(&resources.actions), "posix_spawn_file_actions_init");
    resources.actionsReady = true;
    check(posix_spawn_file_actions_adddup2(&resources.actions, resources.out[1], STDOUT_FILENO), "adddup2");
    check(posix_spawn_file_actions_adddup2(&resources.actions, resources.err[1], STDERR_FILENO), "adddup2");
    // Nothing of this process but the three standard streams reaches the child.
    check(posix_spawn_file_actions_addclosefrom_np(&resources.actions, STDERR_FILENO + 1), "addclosefrom");

    check(posix_spawnattr_init(&resources.attributes), "posix_spawnattr_init");
    resources.attributesReady = true;
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t allSignals;
    sigfillset(&allSignals);
    check(posix_spawnattr_setsigmask(&resources.attributes, &noSignals), "setsigmask");
    check(posix_spawnattr_setsigdefault(&resources.attributes, &allSignals), "setsigdefault");
    check(posix_spawnattr_setpgroup(&resources.attributes, 0), "setpgroup");
    check(posix_spawnattr_setflags(&resources.attributes,
                                   POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
          "setflags");

    std::vector<std::string> argvStrings;
    argvStrings.reserve(arguments.size() + 1);
    argvStrings.push_back(executable.string());
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(argvStrings.size() + 1);
    for (auto& argument : argvStrings) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, executable.c_str(), &resources.actions, &resources.attributes, argv.data(),
                                 environ);
    if (rc != 0) {
        fail(rc, "Failed to launch " + executable.string());
    }
    closeQuietly(resources.out[1]);
    closeQuietly(resources.err[1]);

    auto state = std::make_shared<State>();
    state->pid = pid;
    state->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (state->pidfd >= 0) {
        ::fcntl(state->pidfd, F_SETFD, FD_CLOEXEC);
    }
    state->outFd = std::exchange(resources.out[0], -1);
    state->errFd = std::exchange(resources.err[0], -1);
    for (int fd : {state->outFd, state->errFd}) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    state->onExit = std::move(onExit);

    std::shared_ptr<ChildProcess> child(new ChildProcess(pid, state));
    try {
        std::thread(monitor, state).detach();
    } catch (...) {
        ::kill(-pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        state->reaped = true;
        closeQuietly(state->pidfd);
        closeQuietly(state->outFd);
        closeQuietly(state->errFd);
        throw;
    }
    return child;
}

ChildProcess::~ChildProcess() {
    // A child nobody waits for any more must not live on.
    kill();
}

bool ChildProcess::isRunning() const {
    std::lock_guard lock(state_->mutex);
    return !state_->reaped;
}

void ChildProcess::signalGroup(int signal) {
    std::lock_guard lock(state_->mutex);
    if (!state_->reaped) {
        // The group's leader is not reaped yet, so its id cannot have been
        // reused: the signal reaches only the child and its descendants.
        ::kill(-pid_, signal);
    }
}

void ChildProcess::terminate() { signalGroup(SIGTERM); }

void ChildProcess::kill() { signalGroup(SIGKILL); }

} // namespace voxlet
