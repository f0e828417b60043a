#include "Voxlet/App/ShutdownWatchdog.hpp"

#include "VoxletCore/Foundation/TimingMarks.hpp"
#include "VoxletCore/Foundation/VLog.hpp"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace voxlet::app {

namespace {

void reportAndExit(const std::string& step) {
    const std::string line = "ShutdownWatchdog: the shutdown did not finish within 5 s; step not finished: " + step;
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    vlog(VLogLevel::error, "{}", line);
    VLog::shared()->flush();
    ::_exit(1);
}

} // namespace

ShutdownWatchdog::ShutdownWatchdog(Expiry expiry) : expiry_(expiry ? std::move(expiry) : Expiry(reportAndExit)) {}

ShutdownWatchdog::~ShutdownWatchdog() { disarm(); }

ShutdownWatchdog& ShutdownWatchdog::shared() {
    // Never destroyed: a static's destructor at exit would join a thread
    // that may be the one ending the process.
    static auto* watchdog = new ShutdownWatchdog();
    return *watchdog;
}

void ShutdownWatchdog::arm(std::chrono::milliseconds bound) {
    std::lock_guard lock(mutex_);
    if (armed_ || disarmed_) return;
    armed_ = true;
    thread_ = std::thread([this, deadline = Clock::now() + bound] { watch(deadline); });
}

bool ShutdownWatchdog::isArmed() const {
    std::lock_guard lock(mutex_);
    return armed_ && !disarmed_;
}

void ShutdownWatchdog::step(std::string name) {
    if (TimingMarks::enabled()) {
        std::string mark = "teardown." + name;
        std::replace(mark.begin(), mark.end(), ' ', '_');
        TimingMarks::mark(mark);
    }
    std::lock_guard lock(mutex_);
    step_ = std::move(name);
}

std::string ShutdownWatchdog::currentStep() const {
    std::lock_guard lock(mutex_);
    return step_;
}

void ShutdownWatchdog::beginTeardown() {
    std::lock_guard lock(mutex_);
    tearingDown_ = true;
}

bool ShutdownWatchdog::isTearingDown() const {
    std::lock_guard lock(mutex_);
    return tearingDown_;
}

void ShutdownWatchdog::disarm() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        disarmed_ = true;
        thread = std::move(thread_);
    }
    changed_.notify_all();
    if (thread.joinable()) thread.join();
}

void ShutdownWatchdog::watch(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (changed_.wait_until(lock, deadline, [this] { return disarmed_; })) return;
    const std::string step = step_;
    lock.unlock();
    expiry_(step);
}

} // namespace voxlet::app
