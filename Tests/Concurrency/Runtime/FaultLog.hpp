#pragma once

#include "Concurrency/Fault.hpp"

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Collects the faults reported while it lives, from any thread, and puts the
// previous handler back when it goes, also when an assertion ends the test
// early.
class FaultLog {
public:
    FaultLog() {
        previous_ = voxlet::concurrency::setFaultHandler([this](std::string_view message) {
            std::lock_guard lock(mutex_);
            messages_.emplace_back(message);
        });
    }
    ~FaultLog() { voxlet::concurrency::setFaultHandler(std::move(previous_)); }
    FaultLog(const FaultLog&) = delete;
    FaultLog& operator=(const FaultLog&) = delete;

    std::vector<std::string> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
    voxlet::concurrency::FaultHandler previous_;
};
