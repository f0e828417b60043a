#pragma once

#include "Voxlet/Logic/Dependencies/HUDReadingCommand.hpp"

#include "VoxletCore/Foundation/HUDServicing.hpp"

#include "Concurrency/AsyncStream.hpp"

namespace voxlet::app {

// The HUD as the program holds it: the core's six operations, and the
// stream on which the overlay's reading commands leave it. On the main actor.
class AppHUDServicing : public HUDServicing {
public:
    using HUDServicing::show;

    // A new stream per call; the one handed out before ends, so only the
    // newest consumer receives commands.
    virtual concurrency::AsyncStream<HUDReadingCommand> readingCommandStream() = 0;
};

} // namespace voxlet::app
