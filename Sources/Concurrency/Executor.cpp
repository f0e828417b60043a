#include "Concurrency/Executor.hpp"

#include "Concurrency/TaskState.hpp"
#include "Concurrency/TimerQueue.hpp"

#include <mutex>

namespace voxlet::concurrency {

namespace detail {

// Lets a delayed job find its executor only while that executor exists.
struct ExecutorLink {
    std::mutex mutex;
    Executor* target = nullptr;

    void post(Job job) {
        std::lock_guard lock(mutex);
        if (target != nullptr) {
            target->post(std::move(job));
        }
    }
};

} // namespace detail

namespace {
thread_local Executor* currentExecutor = nullptr;
} // namespace

Executor::Executor() : link_(std::make_shared<detail::ExecutorLink>()) {
    link_->target = this;
}

Executor::~Executor() {
    retire();
}

void Executor::retire() noexcept {
    std::lock_guard lock(link_->mutex);
    link_->target = nullptr;
}

void Executor::postAfter(Duration delay, Job job) {
    auto deadline = std::chrono::steady_clock::now() + delay;
    detail::TimerQueue::shared().schedule(deadline, [link = link_, job = std::move(job)]() mutable {
        link->post(std::move(job));
    });
}

bool Executor::isCurrent() const {
    return currentExecutor == this;
}

Executor* Executor::current() noexcept {
    return currentExecutor;
}

bool Executor::isCurrentWithHome(bool onHomeThread) const noexcept {
    Executor* running = currentExecutor;
    return running == this || (running == nullptr && onHomeThread);
}

void Executor::runJob(Job& job) {
    // Put back on every way out, a job that throws included.
    struct Restore {
        Executor* executor = currentExecutor;
        detail::TaskState* task = detail::currentTaskState();
        ~Restore() {
            currentExecutor = executor;
            detail::setCurrentTaskState(task);
        }
    } restore;
    currentExecutor = this;
    job();
}

} // namespace voxlet::concurrency
