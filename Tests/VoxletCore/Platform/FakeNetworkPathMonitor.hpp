#pragma once

// A path monitor a test drives by hand: send() calls the handler at once on
// the calling thread, as the real monitor does on its own.

#include "VoxletCore/Platform/NetworkPathMonitoring.hpp"

#include <atomic>
#include <mutex>

namespace voxlet::test {

class FakeNetworkPathMonitor final : public NetworkPathMonitoring {
public:
    void setPathUpdateHandler(PathUpdateHandler handler) override {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    void start() override { started = true; }
    void cancel() override {
        cancelled = true;
        std::lock_guard lock(mutex_);
        handler_ = nullptr;
    }

    // False when no handler is installed (or the monitor was cancelled).
    bool send(NetworkPathStatus status) {
        PathUpdateHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = handler_;
        }
        if (!handler || !started || cancelled) return false;
        handler(status);
        return true;
    }
    bool hasHandler() const {
        std::lock_guard lock(mutex_);
        return static_cast<bool>(handler_);
    }

    std::atomic<bool> started{false};
    std::atomic<bool> cancelled{false};

private:
    mutable std::mutex mutex_;
    PathUpdateHandler handler_;
};

} // namespace voxlet::test
