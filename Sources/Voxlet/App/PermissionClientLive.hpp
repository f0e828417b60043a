#pragma once

#include "Voxlet/Logic/Dependencies/PermissionClient.hpp"

#include <memory>

namespace voxlet::app {

class SessionRoutesState;

// The live permission readers over the program's routes: the trust and the
// session's readings are the value the program acts on.
PermissionClient::LiveParts livePermissionParts(std::shared_ptr<SessionRoutesState> routes);

} // namespace voxlet::app
