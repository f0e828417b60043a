#include "VoxletCore/Platform/ShellCommandProviding.hpp"

#include "Concurrency/ContinuousClock.hpp"

namespace voxlet {

concurrency::Task<ShellResult> ShellCommandProviding::run(std::filesystem::path executable,
                                                          std::vector<std::string> arguments) {
    concurrency::ContinuousClock clock;
    co_return co_await run(std::move(executable), std::move(arguments), clock);
}

} // namespace voxlet
