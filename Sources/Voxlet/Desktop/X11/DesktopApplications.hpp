#pragma once

#include "Voxlet/Desktop/TextExtractionService.hpp"
#include "Voxlet/Desktop/X11/X11Session.hpp"

#include <optional>
#include <vector>

namespace voxlet::app {

// The applications of the session, read from its windows: the front one is
// the process of the front window (_NET_ACTIVE_WINDOW, _NET_WM_PID), its
// identifier the window's class.
namespace DesktopApplications {

// The capture's target: the front application unless it is this process;
// then the other application with the smallest class name (a stable choice).
std::optional<TargetApplication> chooseCaptureTarget(const std::optional<X11Window>& front,
                                                     const std::vector<X11Window>& clients, pid_t own);
// The paste's target: the same, but the first other application in the
// session's stacking order.
std::optional<TargetApplication> chooseInsertTarget(const std::optional<X11Window>& front,
                                                    const std::vector<X11Window>& clients, pid_t own);

std::optional<TargetApplication> captureTarget(const X11Session& session);
std::optional<TargetApplication> insertTarget(const X11Session& session);
std::optional<std::int32_t> frontmostPID(const X11Session& session);

} // namespace DesktopApplications

} // namespace voxlet::app
