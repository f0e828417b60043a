#pragma once

#include "VoxletCore/Export.hpp"

namespace voxlet {

// The one order in which the core's long-lived services stop at the end of
// the process: transfers are cancelled and child processes stopped and
// reaped (so nothing waits on the network or a child), then what the logger
// and the settings store hold reaches the disk, then the I/O executor finishes
// its queue and joins its workers. After it nothing of the core runs; call it
// once, as the last step of main.
VOXLET_CORE_EXPORT void shutdownCoreServices();

} // namespace voxlet
