#pragma once

#include "Voxlet/Logic/Composable/Describe.hpp"

#include <string>

namespace voxlet::app {

// The text another program handed over to be read.
struct AppServiceEvent {
    std::string readSelectionFromPasteboard;
    bool operator==(const AppServiceEvent&) const = default;
    static constexpr auto fields() {
        return std::make_tuple(field<&AppServiceEvent::readSelectionFromPasteboard>("readSelectionFromPasteboard"));
    }
};

} // namespace voxlet::app
