#pragma once

#include "VoxletCore/Export.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxlet {

// A program started with posix_spawn (ProcessSpawn): its argument vector is
// passed as it is (no shell), it leads a new process group, every descriptor
// of this process but the standard streams is closed in the child, and it is
// always reaped. Its standard output and standard error are read
// concurrently to their ends by the process's one ProcessReaper, which wakes
// when the child exits (a pidfd), not on a timer.
class VOXLET_CORE_EXPORT ChildProcess {
public:
    struct Exit {
        // The exit status, or the signal number when a signal ended the child
        // (as a process object reports it).
        int terminationStatus = 0;
        // The signal that ended the child, if one did.
        std::optional<int> terminationSignal;
        std::string output; // everything written to standard output
        std::string error;  // everything written to standard error
    };
    using ExitHandler = std::function<void(Exit)>;

    // Starts `executable` with `arguments` (argv[0] is the executable's path).
    // `onExit` runs once, on the reaper's thread, after the child has been
    // reaped and both pipes are drained. Throws std::system_error with the
    // platform's error when the program cannot be started; `onExit` is then
    // never called.
    static std::shared_ptr<ChildProcess> launch(const std::filesystem::path& executable,
                                                const std::vector<std::string>& arguments, ExitHandler onExit);

    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int processIdentifier() const noexcept { return pid_; }
    // Whether the child has not been reaped yet.
    bool isRunning() const;
    // Asks the child's process group to end (SIGTERM); nothing once reaped.
    void terminate();
    // Ends the child's process group at once (SIGKILL); nothing once reaped.
    void kill();

    struct State; // what the reaper knows of the child

private:
    ChildProcess(int pid, std::shared_ptr<State> state) : pid_(pid), state_(std::move(state)) {}
    void signalGroup(int signal);

    int pid_;
    std::shared_ptr<State> state_;
};

} // namespace voxlet
