#include "VoxletCore/Platform/RealShellCommandProvider.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/CheckedContinuation.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "Concurrency/ThreadPoolExecutor.hpp"
#include "Base/UTF8.hpp"
#include "VoxletCore/Platform/ChildProcess.hpp"

#include <mutex>

namespace voxlet {

using namespace concurrency;

namespace {

// Meets the child's exit (on its monitor thread) with the waiting task,
// whichever comes first.
struct ExitWaiter {
    std::mutex mutex;
    std::optional<ChildProcess::Exit> exit;
    std::optional<CheckedContinuation<ChildProcess::Exit>> continuation;
    // Set by a cancel: the child was asked to stop, and this task kills it
    // once the grace period is over.
    bool cancelled = false;
    std::optional<TaskHandle<void>> killAfterGrace;

    void deliver(ChildProcess::Exit value) {
        std::unique_lock lock(mutex);
        if (continuation) {
            auto waiting = std::move(*continuation);
            continuation.reset();
            lock.unlock();
            waiting.resume(std::move(value));
            return;
        }
        exit = std::move(value);
    }

    void await(CheckedContinuation<ChildProcess::Exit> waiting) {
        std::unique_lock lock(mutex);
        if (exit) {
            auto value = std::move(*exit);
            exit.reset();
            lock.unlock();
            waiting.resume(std::move(value));
            return;
        }
        continuation = std::move(waiting);
    }
};

Task<ChildProcess::Exit> waitForExit(std::shared_ptr<ExitWaiter> waiter) {
    auto body = [waiter](CheckedContinuation<ChildProcess::Exit> continuation) {
        waiter->await(std::move(continuation));
    };
    co_return co_await withCheckedContinuation<ChildProcess::Exit>(body);
}

} // namespace

Task<ShellResult> RealShellCommandProvider::run(std::filesystem::path executable, std::vector<std::string> arguments,
                                                Clock& clock) {
    checkCancellation();
    auto waiter = std::make_shared<ExitWaiter>();
    auto child = ChildProcess::launch(executable, arguments,
                                      [waiter](ChildProcess::Exit exit) { waiter->deliver(std::move(exit)); });

    Clock* graceClock = &clock;
    const auto grace = terminationGracePeriod_;
    auto onCancel = [waiter, child, graceClock, grace] {
        child->terminate();
        auto killAfterGrace = [child, graceClock, grace]() -> Task<void> {
            co_await graceClock->sleep(grace);
            child->kill();
        };
        auto handle = spawn(backgroundExecutor(), killAfterGrace);
        std::lock_guard lock(waiter->mutex);
        waiter->cancelled = true;
        waiter->killAfterGrace = std::move(handle);
    };
    auto waiting = waitForExit(waiter);
    ChildProcess::Exit exit = co_await withTaskCancellationHandler(std::move(waiting), onCancel);

    // The handler cannot run any more: what it set stays as it is.
    std::optional<TaskHandle<void>> killAfterGrace;
    bool cancelled = false;
    {
        std::lock_guard lock(waiter->mutex);
        killAfterGrace = std::move(waiter->killAfterGrace);
        cancelled = waiter->cancelled;
    }
    if (killAfterGrace) {
        // The child is reaped; the pending kill (and its sleep on `clock`)
        // must end before the clock may go away.
        killAfterGrace->cancel();
        try {
            co_await killAfterGrace->value();
        } catch (const CancellationError&) {
        }
    }
    if (cancelled) {
        throw CancellationError();
    }
    co_return ShellResult{exit.terminationStatus, utf8OrEmpty(std::move(exit.output)),
                          utf8OrEmpty(std::move(exit.error)), exit.terminationSignal};
}

} // namespace voxlet
