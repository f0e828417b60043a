#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace voxlet::app {

// The bound on the program's end. Quit and a termination signal arm it; the
// teardown names each step as it begins. Should the process still run when
// the bound has passed, the step that did not finish is reported and the
// process ends with status 1. Nothing else ends the process early: a
// shutdown that finishes in time runs every step to its end.
class ShutdownWatchdog {
public:
    using Clock = std::chrono::steady_clock;
    // Reported with the unfinished step's name; the default logs it and
    // ends the process with status 1.
    using Expiry = std::function<void(const std::string& step)>;

    static constexpr std::chrono::milliseconds defaultBound{5000};

    explicit ShutdownWatchdog(Expiry expiry = {});
    ~ShutdownWatchdog();
    ShutdownWatchdog(const ShutdownWatchdog&) = delete;
    ShutdownWatchdog& operator=(const ShutdownWatchdog&) = delete;

    // The process's one watchdog.
    static ShutdownWatchdog& shared();

    // Starts the bound, once: later calls keep the first start.
    void arm(std::chrono::milliseconds bound = defaultBound);
    bool isArmed() const;
    // The step now running (also before arming: the bound reports the step
    // that runs when it passes).
    void step(std::string name);
    std::string currentStep() const;
    // The teardown after the event loop has begun (the first step named
    // after `beginTeardown`): nothing may end the process from the side now.
    void beginTeardown();
    bool isTearingDown() const;
    // The shutdown ended in time: the bound no longer applies.
    void disarm();

private:
    void watch(Clock::time_point deadline);

    Expiry expiry_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
    std::string step_ = "event loop";
    bool armed_ = false;
    bool disarmed_ = false;
    bool tearingDown_ = false;
};

} // namespace voxlet::app
