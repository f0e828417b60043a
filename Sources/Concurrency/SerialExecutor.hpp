#pragma once

#include "Concurrency/Executor.hpp"

#include <memory>
#include <string>

namespace voxlet::concurrency {

// The executor of an actor: runs its jobs one at a time, in posting order, on
// a target executor (the shared background pool by default; a ManualExecutor
// in tests, which then drains it with runUntilIdle()). Destruction waits for
// a running job (unless called from it) and destroys the queued ones unrun.
class SerialExecutor final : public Executor {
public:
    SerialExecutor();
    explicit SerialExecutor(Executor& target);
    // The same, named (a queue's label, such as "com.voxlet.vlog"), so logs
    // and checks can say which queue they mean.
    explicit SerialExecutor(std::string label);
    SerialExecutor(Executor& target, std::string label);
    ~SerialExecutor() override;

    // Empty unless one was given.
    const std::string& label() const noexcept { return label_; }

    void post(Job job) override;
    void postAfter(Duration delay, Job job) override;
    ManualExecutor* manualDriver() noexcept override;

private:
    class Queue;
    Executor& target_;
    std::string label_;
    std::shared_ptr<Queue> queue_;
};

} // namespace voxlet::concurrency
