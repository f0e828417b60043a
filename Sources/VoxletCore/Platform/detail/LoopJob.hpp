#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace voxlet::detail {

// A long-running loop (the HTTP client's, the process reaper's) posted as one
// job to an executor. The job runs `core->run()`; an executor that destroys it
// unrun (one that was shut down) calls `core->abandon()` instead, so whatever
// waits for the loop is settled either way.
template <class Core>
class LoopJob {
public:
    explicit LoopJob(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    LoopJob(LoopJob&& other) noexcept : core_(std::move(other.core_)) {}
    LoopJob& operator=(LoopJob&&) = delete;
    ~LoopJob() {
        if (core_) core_->abandon();
    }
    void operator()() { std::exchange(core_, nullptr)->run(); }

private:
    std::shared_ptr<Core> core_;
};

// What a loop's abandon() does: hands every item that arrived for the loop
// (under `core.mutex`, in `core.arrived`) to `settle`, outside the lock, until
// none is left; then marks the loop ended (`core.loopRunning`,
// `core.loopEnded`), so a shutdown waiting for it goes on.
template <class Core, class Settle>
void settleArrivals(Core& core, Settle settle) {
    for (;;) {
        decltype(core.arrived) waiting;
        {
            std::lock_guard lock(core.mutex);
            if (core.arrived.empty()) {
                core.loopRunning = false;
                core.loopEnded.notify_all();
                return;
            }
            waiting.swap(core.arrived);
        }
        for (const auto& item : waiting) settle(item);
    }
}

} // namespace voxlet::detail
