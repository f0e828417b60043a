#pragma once

#include "VoxletCore/Export.hpp"

#include "Concurrency/Clock.hpp"
#include "Concurrency/Task.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace voxlet {

// How an external program ended, with everything it wrote.
struct VOXLET_CORE_EXPORT ShellResult {
    // The exit status, or the signal number when a signal ended the program.
    std::int32_t terminationStatus = 0;
    std::string output; // standard output as UTF-8; empty when it is not UTF-8
    std::string error;  // standard error as UTF-8; empty when it is not UTF-8
    // The signal that ended the program, if one did: a death by signal is a
    // failure even when the signal's number would read as a success.
    std::optional<int> terminationSignal;

    bool isSuccess() const noexcept { return terminationStatus == 0 && !terminationSignal; }

    friend bool operator==(const ShellResult&, const ShellResult&) = default;
};

// Runs external programs (the unzip tool, the whisper program). A non-zero
// status is not an error of the runner: callers look at isSuccess().
class VOXLET_CORE_EXPORT ShellCommandProviding {
public:
    virtual ~ShellCommandProviding() = default;

    // Runs `executable` with `arguments` on a fresh continuous clock.
    virtual concurrency::Task<ShellResult> run(std::filesystem::path executable, std::vector<std::string> arguments);

    // Runs `executable` with `arguments` (no shell; passed as they are). A
    // program that cannot be started fails with the platform's error
    // (std::system_error). Cancelling the calling task stops the program and
    // fails with CancellationError; waits of the stop use `clock`.
    virtual concurrency::Task<ShellResult> run(std::filesystem::path executable, std::vector<std::string> arguments,
                                               concurrency::Clock& clock) = 0;
};

} // namespace voxlet
