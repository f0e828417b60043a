#pragma once

#include "Concurrency/Fault.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace voxlet::testing {

// Collects what the runtime's fault report receives while it lives (the
// previous handler comes back after), so a test can check that a misuse was
// reported, or that nothing was.
class FaultRecorder {
public:
    FaultRecorder() {
        previous_ = concurrency::setFaultHandler([this](std::string_view message) {
            std::lock_guard lock(mutex_);
            messages_.emplace_back(message);
        });
    }
    ~FaultRecorder() { concurrency::setFaultHandler(std::move(previous_)); }
    FaultRecorder(const FaultRecorder&) = delete;
    FaultRecorder& operator=(const FaultRecorder&) = delete;

    // The messages so far, which are then forgotten.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(messages_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> messages_;
    concurrency::FaultHandler previous_;
};

// Fails the running test on every fault reported while it lives (a TestStore
// failure, an unimplemented client called): without it, the default handler
// only writes them to standard error and the test passes.
class FailOnFaults {
public:
    FailOnFaults() {
        previous_ = concurrency::setFaultHandler([](std::string_view message) {
            ADD_FAILURE() << "fault reported: " << message;
        });
    }
    ~FailOnFaults() { concurrency::setFaultHandler(std::move(previous_)); }
    FailOnFaults(const FailOnFaults&) = delete;
    FailOnFaults& operator=(const FailOnFaults&) = delete;

private:
    concurrency::FaultHandler previous_;
};

} // namespace voxlet::testing
