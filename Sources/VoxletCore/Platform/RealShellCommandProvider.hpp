#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Platform/ShellCommandProviding.hpp"

#include <chrono>

namespace voxlet {

// Runs programs as child processes (ChildProcess): both output pipes are
// drained while the program runs, and the call wakes when it exits. On
// cancel the program's process group gets SIGTERM, then SIGKILL once
// `terminationGracePeriod` has passed on the clock; the call returns only
// after the program has been reaped, so it never outlives a cancel.
class VOXLET_CORE_EXPORT RealShellCommandProvider final : public ShellCommandProviding {
public:
    using ShellCommandProviding::run;

    RealShellCommandProvider() = default;
    explicit RealShellCommandProvider(std::chrono::milliseconds terminationGracePeriod)
        : terminationGracePeriod_(terminationGracePeriod) {}

    concurrency::Task<ShellResult> run(std::filesystem::path executable, std::vector<std::string> arguments,
                                       concurrency::Clock& clock) override;

    static constexpr std::chrono::milliseconds defaultTerminationGracePeriod{500};

private:
    std::chrono::milliseconds terminationGracePeriod_ = defaultTerminationGracePeriod;
};

} // namespace voxlet
