#pragma once

#include "Concurrency/Executor.hpp"
#include "Concurrency/ManualExecutor.hpp"

#include <memory>

namespace voxlet::concurrency {

// The one global executor of the application's main thread. The program
// installs an executor bound to the Qt event loop, a tool a RunLoop; until
// something is installed it is a ManualExecutor whose home is the thread that
// first asked for it (what tests drain).
class MainActor {
public:
    MainActor() = delete;

    static Executor& executor();

    // Posts `job` to the installed executor, holding it while it posts. From
    // another thread, use this rather than `executor().post(...)`: the
    // reference `executor()` returns dies when another executor is installed
    // meanwhile (each test installs its own).
    static void post(Job job);

    // Installs `executor` (kept alive until replaced) and returns the previous one.
    static std::shared_ptr<Executor> install(std::shared_ptr<Executor> executor);

    // Installs a fresh ManualExecutor whose home is this thread, and returns it.
    static std::shared_ptr<ManualExecutor> installManual();

    // True on the main actor.
    static bool isIsolated();

    // In debug builds, stops the program with a message naming `where` when
    // called off the main actor. Does nothing in release builds.
    static void assertIsolated(const char* where = nullptr);
};

} // namespace voxlet::concurrency
