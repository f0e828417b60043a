#pragma once

#include "VoxletCore/Export.hpp"

#include "Concurrency/Executor.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace voxlet {

// Where every child process of this system is waited for: one loop, a job on
// an executor (the I/O executor unless told otherwise) that runs while any
// child is watched and ends when none is. It waits on each child's pidfd and
// output pipes with epoll, woken by an eventfd when a child is added, so no
// thread waits for any one child. A child is reaped only after its exit,
// once what it wrote is read; a descendant that holds its pipes open does not
// delay that.
class VOXLET_CORE_EXPORT ProcessReaper {
public:
    struct Outcome {
        int waitStatus = 0;  // as waitpid reports it
        std::string output;  // everything read from the output descriptor
        std::string error;   // everything read from the error descriptor
    };
    using ExitHandler = std::function<void(Outcome)>;

    struct Entry;

    // A watched child. Signals reach its process group only until it is
    // reaped, so they cannot hit a process that reuses its id.
    class VOXLET_CORE_EXPORT Watch {
    public:
        int pid() const noexcept;
        bool isReaped() const;
        // Signals the child's process group; nothing once it is reaped.
        void signalGroup(int signal) const;

    private:
        friend class ProcessReaper;
        explicit Watch(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
        std::shared_ptr<Entry> entry_;
    };

    ProcessReaper();
    explicit ProcessReaper(concurrency::Executor& executor);
    // shutdown().
    ~ProcessReaper();
    ProcessReaper(const ProcessReaper&) = delete;
    ProcessReaper& operator=(const ProcessReaper&) = delete;

    // The process's reaper. It lives to the end of the process; shut it down
    // before the I/O executor.
    static ProcessReaper& shared();

    // Takes over `pid` (a child of this process that leads its own process
    // group) and the read ends `outputFd` and `errorFd` (-1 for none; the
    // reaper makes them non-blocking and closes them). `onExit` runs once, on
    // the loop's thread, after the child has been reaped and its pipes read.
    // After shutdown() the child is killed and reaped at once and
    // std::system_error (ECANCELED) is thrown; `onExit` is then never called.
    Watch watch(int pid, int outputFd, int errorFd, ExitHandler onExit);

    // Kills the process group of every child still watched (SIGKILL), reaps
    // them (each onExit still runs) and waits for the loop to end; later
    // watches are refused as above. Idempotent; never call it from an onExit.
    void shutdown();

    // Children watched and not yet reaped.
    std::size_t watchedCount() const;

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

} // namespace voxlet
