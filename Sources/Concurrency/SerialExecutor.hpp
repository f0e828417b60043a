#pragma once

#include "Concurrency/Executor.hpp"

#include <memory>

namespace voxlet::concurrency {

// The executor of an actor: runs its jobs one at a time, in posting order, on
// a target executor (the shared background pool by default; a ManualExecutor
// in tests, which then drains it with runUntilIdle()). Destruction waits for
// a running job (unless called from it) and destroys the queued ones unrun.
class SerialExecutor final : public Executor {
public:
    SerialExecutor();
    explicit SerialExecutor(Executor& target);
    ~SerialExecutor() override;

    void post(Job job) override;
    void postAfter(Duration delay, Job job) override;
    ManualExecutor* manualDriver() noexcept override;

private:
    class Queue;
    Executor& target_;
    std::shared_ptr<Queue> queue_;
};

} // namespace voxlet::concurrency
