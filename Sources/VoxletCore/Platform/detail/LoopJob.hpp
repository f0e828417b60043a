#pragma once

#include <memory>
#include <utility>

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

} // namespace voxlet::detail
