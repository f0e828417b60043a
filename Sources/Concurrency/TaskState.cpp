#include "Concurrency/TaskState.hpp"

#include "Concurrency/Fault.hpp"

namespace voxlet::concurrency::detail {

namespace {

thread_local TaskState* currentTask = nullptr;

void runHandler(Job& handler) {
    try {
        handler();
    } catch (...) {
        reportThrown("a cancellation handler");
    }
}

} // namespace

// Kept out of line: a coroutine may move between threads, so the thread-local
// must be looked up afresh on every access, never cached across a suspension.
[[gnu::noinline]] TaskState* currentTaskState() noexcept {
    return currentTask;
}

[[gnu::noinline]] void setCurrentTaskState(TaskState* state) noexcept {
    currentTask = state;
}

void TaskState::cancel() {
    std::vector<std::pair<HandlerId, Job>> handlers;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_.exchange(true, std::memory_order_acq_rel)) {
            return;
        }
        handlers = std::move(handlers_);
        handlers_.clear();
        runningHandlers_ = true;
        handlerThread_ = std::this_thread::get_id();
    }
    for (auto& entry : handlers) {
        runHandler(entry.second);
    }
    std::lock_guard lock(mutex_);
    runningHandlers_ = false;
    handlersDone_.notify_all();
}

TaskState::HandlerId TaskState::addCancellationHandler(Job handler) {
    {
        std::lock_guard lock(mutex_);
        if (!cancelled_.load(std::memory_order_acquire)) {
            HandlerId id = nextId_++;
            handlers_.emplace_back(id, std::move(handler));
            return id;
        }
    }
    runHandler(handler);
    return 0;
}

void TaskState::removeCancellationHandler(HandlerId id) {
    if (id == 0) {
        return;
    }
    Job removed;
    std::unique_lock lock(mutex_);
    for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
        if (it->first == id) {
            removed = std::move(it->second);
            handlers_.erase(it);
            lock.unlock();
            return;
        }
    }
    if (runningHandlers_ && handlerThread_ != std::this_thread::get_id()) {
        handlersDone_.wait(lock, [this] { return !runningHandlers_; });
    }
}

} // namespace voxlet::concurrency::detail
