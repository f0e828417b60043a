#pragma once

#include "Concurrency/Fault.hpp"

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

} // namespace voxlet::testing
