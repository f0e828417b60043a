#pragma once

#include <string>

namespace voxlet::app {

// The text another program handed over to be read.
struct AppServiceEvent {
    std::string readSelectionFromPasteboard;
    bool operator==(const AppServiceEvent&) const = default;
};

} // namespace voxlet::app
