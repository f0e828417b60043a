#pragma once

#include "VoxletCore/Export.hpp"

#include "Concurrency/CheckedContinuation.hpp"
#include "Concurrency/Task.hpp"

#include <mutex>
#include <optional>

namespace voxlet {

// The waiter of one feedback sound: wait() returns once finish() ran, also
// when finish() came first. Thread-safe; the waiter resumes outside the lock.
class VOXLET_CORE_EXPORT AudioEngineFeedbackCompletion {
public:
    concurrency::Task<void> wait();
    void finish();
    bool isFinished() const;

private:
    mutable std::mutex lock_;
    bool finished_ = false;
    std::optional<concurrency::CheckedContinuation<void>> continuation_;
};

} // namespace voxlet
