#include "VoxletCore/Platform/ProcessReaper.hpp"

#include "VoxletCore/Platform/detail/LoopJob.hpp"

#include "Concurrency/IOExecutor.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace voxlet {

namespace {

void closeQuietly(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// A running child's pipe gives at most this much per wake-up, so one busy
// writer cannot starve the other children.
constexpr int readsPerWakeUp = 16;
// Without pidfds (kernels before 5.3) exits are looked for this often.
constexpr int exitPollMilliseconds = 10;

// Reads what is available now (at most `reads` reads); false once the pipe
// reached its end, which closes it.
bool drain(int& fd, std::string& into, int reads) {
    char buffer[65536];
    for (int i = 0; i < reads; ++i) {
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
    return true;
}

bool hasExited(pid_t pid) {
    siginfo_t info{};
    // WNOWAIT: look at the zombie without reaping it, so its process group
    // stays valid for signals until the loop reaps it.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return errno == ECHILD;
    }
    return info.si_pid == pid;
}

} // namespace

struct ProcessReaper::Entry {
    enum class Kind { exit, output, error };
    struct Source {
        Entry* entry;
        Kind kind;
    };

    pid_t pid = -1;
    // The loop's own.
    int pidfd = -1;
    int outFd = -1;
    int errFd = -1;
    bool exited = false;
    bool killed = false;
    std::string output;
    std::string error;
    ExitHandler onExit;
    std::array<Source, 3> sources{Source{this, Kind::exit}, Source{this, Kind::output}, Source{this, Kind::error}};

    // Guards signals against the reap.
    mutable std::mutex mutex;
    bool reaped = false;

    void signalGroup(int signal) const {
        std::lock_guard lock(mutex);
        if (!reaped) {
            // The group's leader is not reaped yet, so its id cannot have
            // been reused: the signal reaches only the child and its
            // descendants.
            ::kill(-pid, signal);
        }
    }

    // Reaps the exited child (waits for it when it has not exited) and
    // returns how it ended.
    int reap() {
        int status = 0;
        std::lock_guard lock(mutex);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        reaped = true;
        return status;
    }
};

int ProcessReaper::Watch::pid() const noexcept { return entry_->pid; }

bool ProcessReaper::Watch::isReaped() const {
    std::lock_guard lock(entry_->mutex);
    return entry_->reaped;
}

void ProcessReaper::Watch::signalGroup(int signal) const { entry_->signalGroup(signal); }

struct ProcessReaper::Core : std::enable_shared_from_this<Core> {
    using EntryPointer = std::shared_ptr<Entry>;

    explicit Core(concurrency::Executor& executor)
        : executor(executor),
          epollFd(::epoll_create1(EPOLL_CLOEXEC)),
          wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (epollFd < 0 || wakeFd < 0) {
            const int code = errno;
            closeQuietly(epollFd);
            closeQuietly(wakeFd);
            throw std::system_error(code, std::generic_category(), "The process reaper could not be set up");
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = nullptr; // the wake-up
        ::epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &event);
    }
    ~Core() {
        closeQuietly(epollFd);
        closeQuietly(wakeFd);
    }

    concurrency::Executor& executor;
    int epollFd;
    int wakeFd;

    mutable std::mutex mutex;
    std::condition_variable loopEnded;
    std::vector<EntryPointer> arrived; // watched, not yet taken in by the loop
    std::size_t watched = 0;           // watched and not yet reaped
    bool loopRunning = false;
    bool shutDown = false;

    // The loop's own.
    std::vector<EntryPointer> entries;

    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
    }

    void listen(Entry& entry, int fd, Entry::Kind kind) {
        if (fd < 0) {
            return;
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = &entry.sources[static_cast<std::size_t>(kind)];
        ::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event);
    }

    void forget(int& fd) {
        if (fd >= 0) {
            ::epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
            closeQuietly(fd);
        }
    }

    // Reads the last of the pipes, reaps the child and reports it.
    void finish(const EntryPointer& entry) {
        // The child is gone and everything it wrote is in the pipes; a
        // descendant that still holds them open does not keep us waiting.
        if (entry->outFd >= 0) {
            drain(entry->outFd, entry->output, std::numeric_limits<int>::max());
        }
        if (entry->errFd >= 0) {
            drain(entry->errFd, entry->error, std::numeric_limits<int>::max());
        }
        forget(entry->outFd);
        forget(entry->errFd);
        forget(entry->pidfd);
        Outcome outcome;
        outcome.waitStatus = entry->reap();
        outcome.output = std::move(entry->output);
        outcome.error = std::move(entry->error);
        ExitHandler onExit = std::move(entry->onExit);
        std::erase(entries, entry);
        {
            std::lock_guard lock(mutex);
            --watched;
        }
        if (onExit) {
            onExit(std::move(outcome));
        }
    }

    void takeIn(const EntryPointer& entry) {
        listen(*entry, entry->pidfd, Entry::Kind::exit);
        listen(*entry, entry->outFd, Entry::Kind::output);
        listen(*entry, entry->errFd, Entry::Kind::error);
        entries.push_back(entry);
    }

    void run() {
        std::array<epoll_event, 64> events{};
        for (;;) {
            std::vector<EntryPointer> fresh;
            bool stopping = false;
            {
                std::lock_guard lock(mutex);
                fresh.swap(arrived);
                stopping = shutDown;
                if (fresh.empty() && entries.empty()) {
                    loopRunning = false;
                    loopEnded.notify_all();
                    return;
                }
            }
            for (const auto& entry : fresh) {
                takeIn(entry);
            }
            if (stopping) {
                for (const auto& entry : entries) {
                    if (!std::exchange(entry->killed, true)) {
                        entry->signalGroup(SIGKILL);
                    }
                }
            }

            const bool anyWithoutPidfd = std::any_of(entries.begin(), entries.end(),
                                                     [](const EntryPointer& e) { return e->pidfd < 0; });
            const int ready = ::epoll_wait(epollFd, events.data(), static_cast<int>(events.size()),
                                           anyWithoutPidfd ? exitPollMilliseconds : -1);
            for (int i = 0; i < ready; ++i) {
                auto* source = static_cast<Entry::Source*>(events[static_cast<std::size_t>(i)].data.ptr);
                if (source == nullptr) {
                    std::uint64_t count = 0;
                    [[maybe_unused]] const ssize_t read = ::read(wakeFd, &count, sizeof count);
                    continue;
                }
                Entry& entry = *source->entry;
                switch (source->kind) {
                case Entry::Kind::exit:
                    entry.exited = true;
                    break;
                case Entry::Kind::output:
                    if (!drain(entry.outFd, entry.output, readsPerWakeUp)) {
                        forget(entry.outFd);
                    }
                    break;
                case Entry::Kind::error:
                    if (!drain(entry.errFd, entry.error, readsPerWakeUp)) {
                        forget(entry.errFd);
                    }
                    break;
                }
            }
            std::vector<EntryPointer> ended;
            for (const auto& entry : entries) {
                if (entry->pidfd < 0 && !entry->exited) {
                    entry->exited = hasExited(entry->pid);
                }
                if (entry->exited) {
                    ended.push_back(entry);
                }
            }
            for (const auto& entry : ended) {
                finish(entry);
            }
        }
    }

    void abandon() {
        detail::settleArrivals(*this, [this](const EntryPointer& entry) {
            entries.push_back(entry);
            entry->signalGroup(SIGKILL);
            finish(entry);
        });
    }

    // False when the reaper is shut down.
    bool add(const EntryPointer& entry) {
        bool startLoop = false;
        {
            std::lock_guard lock(mutex);
            if (shutDown) {
                return false;
            }
            arrived.push_back(entry);
            ++watched;
            startLoop = !std::exchange(loopRunning, true);
        }
        if (startLoop) {
            executor.post(detail::LoopJob<Core>(shared_from_this()));
        } else {
            wake();
        }
        return true;
    }

    void shutdown() {
        std::unique_lock lock(mutex);
        shutDown = true;
        if (loopRunning) {
            wake();
        }
        loopEnded.wait(lock, [this] { return !loopRunning; });
    }
};

ProcessReaper::ProcessReaper() : ProcessReaper(concurrency::ioExecutor()) {}

ProcessReaper::ProcessReaper(concurrency::Executor& executor) : core_(std::make_shared<Core>(executor)) {}

ProcessReaper::~ProcessReaper() { shutdown(); }

ProcessReaper& ProcessReaper::shared() {
    // Never destroyed, like the I/O executor its loop runs on.
    static ProcessReaper* reaper = new ProcessReaper();
    return *reaper;
}

ProcessReaper::Watch ProcessReaper::watch(int pid, int outputFd, int errorFd, ExitHandler onExit) {
    auto entry = std::make_shared<Entry>();
    entry->pid = pid;
    entry->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (entry->pidfd >= 0) {
        ::fcntl(entry->pidfd, F_SETFD, FD_CLOEXEC);
    }
    entry->outFd = outputFd;
    entry->errFd = errorFd;
    for (int fd : {outputFd, errorFd}) {
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    }
    entry->onExit = std::move(onExit);
    if (!core_->add(entry)) {
        // The child must not outlive the refusal.
        entry->signalGroup(SIGKILL);
        entry->reap();
        closeQuietly(entry->pidfd);
        closeQuietly(entry->outFd);
        closeQuietly(entry->errFd);
        throw std::system_error(ECANCELED, std::generic_category(), "The process reaper is shut down");
    }
    return Watch(std::move(entry));
}

void ProcessReaper::shutdown() { core_->shutdown(); }

std::size_t ProcessReaper::watchedCount() const {
    std::lock_guard lock(core_->mutex);
    return core_->watched;
}

} // namespace voxlet
