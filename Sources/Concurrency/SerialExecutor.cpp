/*
 * Serializes jobs on top of another executor by queueing them and posting a drain job to the
 * target when work arrives. A drain takes jobs from the front and runs them outside the lock, so a
 * job can post more. The mutex guards the jobs, the owner pointer and both flags; once the owner
 * is cleared, no further job is accepted or started.
 */
#include "Concurrency/SerialExecutor.hpp"

#include "Concurrency/ThreadPoolExecutor.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace voxlet::concurrency {

// Shared with the drain jobs on the target, which may outlive the executor.
class SerialExecutor::Queue : public std::enable_shared_from_this<Queue> {
public:
    Queue(SerialExecutor* owner, Executor& target) : owner_(owner), target_(target) {}

    void enqueue(Job job) {
        bool schedule = false;
        {
            std::lock_guard lock(mutex_);
            if (owner_ == nullptr) {
                return;
            }
            jobs_.push_back(std::move(job));
            // Three posts to an idle queue add three jobs but one drain; a second drain could run
            // jobs side by side.
            schedule = !scheduled_;
            scheduled_ = true;
        }
        if (schedule) {
            scheduleDrain();
        }
    }

    // Stops running jobs; waits for the running one unless called from it.
    std::deque<Job> detach(bool fromOwnJob) {
        std::unique_lock lock(mutex_);
        owner_ = nullptr;
        if (!fromOwnJob) {
            idle_.wait(lock, [this] { return !running_; });
        }
        std::deque<Job> left;
        // The caller destroys these after the lock is released, since a job's destructor may post
        // here again and would deadlock.
        left.swap(jobs_);
        return left;
    }

private:
    // Runs a batch, then yields the target's thread to other work.
    static constexpr std::size_t batch = 64;

    void scheduleDrain() {
        target_.post([self = shared_from_this()] { self->drain(); });
    }

    void drain() {
        for (std::size_t ran = 0; ran < batch; ++ran) {
            Job job;
            SerialExecutor* owner = nullptr;
            {
                std::lock_guard lock(mutex_);
                if (owner_ == nullptr || jobs_.empty()) {
                    // Cleared under the lock that saw the queue empty, so a job added right after
                    // schedules a new drain.
                    scheduled_ = false;
                    return;
                }
                job = std::move(jobs_.front());
                jobs_.pop_front();
                owner = owner_;
                // Set under the lock that read the owner, so a detach() from outside waits until
                // the job has finished.
                running_ = true;
            }
            try {
                owner->runJob(job);
            } catch (...) {
                // The queue keeps going; the error goes to whoever drives the target.
                finishJob();
                scheduleDrain();
                throw;
            }
            finishJob();
        }
        // The flag stays set, so posts add no second drain: 100 queued jobs run as 64, then 36.
        scheduleDrain();
    }

    void finishJob() {
        {
            std::lock_guard lock(mutex_);
            running_ = false;
        }
        idle_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<Job> jobs_;
    SerialExecutor* owner_;
    Executor& target_;
    bool scheduled_ = false;
    bool running_ = false;
};

SerialExecutor::SerialExecutor() : SerialExecutor(backgroundExecutor()) {}

SerialExecutor::SerialExecutor(Executor& target)
    : target_(target), queue_(std::make_shared<Queue>(this, target)) {}

SerialExecutor::SerialExecutor(std::string label) : SerialExecutor(backgroundExecutor(), std::move(label)) {}

SerialExecutor::SerialExecutor(Executor& target, std::string label)
    : target_(target), label_(std::move(label)), queue_(std::make_shared<Queue>(this, target)) {}

SerialExecutor::~SerialExecutor() {
    retire();
    auto left = queue_->detach(Executor::current() == this);
}

void SerialExecutor::post(Job job) {
    queue_->enqueue(std::move(job));
}

void SerialExecutor::postAfter(Duration delay, Job job) {
    // Holds the queue, not this executor: a delay ending after destruction finds no owner and
    // drops the job.
    target_.postAfter(delay, [queue = queue_, job = std::move(job)]() mutable { queue->enqueue(std::move(job)); });
}

ManualExecutor* SerialExecutor::manualDriver() noexcept {
    return target_.manualDriver();
}

} // namespace voxlet::concurrency
