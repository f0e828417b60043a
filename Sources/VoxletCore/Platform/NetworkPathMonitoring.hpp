#pragma once

#include "VoxletCore/Export.hpp"

#include <functional>

namespace voxlet {

// Whether the machine can reach a network at all: satisfied while there is a
// route out, unsatisfied when there is none; requiresConnection when a link
// must be brought up first (reported only by monitors that can tell).
enum class NetworkPathStatus { satisfied, unsatisfied, requiresConnection };

// Follows the reachability of the network. After start() the handler hears
// the status once at once, then once for every change, on the monitor's own
// execution context (never the main actor): a handler that needs the main
// actor hops there itself. cancel() stops the updates for good; after it
// returns the handler is not called again.
class VOXLET_CORE_EXPORT NetworkPathMonitoring {
public:
    using PathUpdateHandler = std::function<void(NetworkPathStatus)>;

    virtual ~NetworkPathMonitoring() = default;

    // Set before start(); a later call replaces the handler.
    virtual void setPathUpdateHandler(PathUpdateHandler handler) = 0;
    virtual void start() = 0;
    virtual void cancel() = 0;
};

} // namespace voxlet
