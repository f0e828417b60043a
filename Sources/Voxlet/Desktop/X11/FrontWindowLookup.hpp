#pragma once

#include "Voxlet/Desktop/TextExtractionService.hpp"
#include "Voxlet/Desktop/X11/X11Session.hpp"

#include "Concurrency/SerialExecutor.hpp"

#include <memory>
#include <optional>
#include <string>

namespace voxlet::app {

// The capture's target read away from the GUI thread. Its X11 lookups
// (_NET_ACTIVE_WINDOW, _NET_WM_PID, WM_CLASS, the client list) wait for the
// X server and the probe of /proc/<pid>/fd for the kernel, as long as either
// is busy; on the GUI thread that wait is a frozen window. So they run on a
// serial executor of their own over the I/O executor, on an X connection of
// their own to the program's display (opened there on first use, opened
// again after a failure): the connection Qt made is only ever used on the
// GUI thread. The answers are DesktopApplications' own.
class FrontWindowLookup {
public:
    // To the display of the program's connection (DISPLAY's without an Xlib
    // display); the session's connection itself is not used. Without a
    // session (Wayland without XWayland) every lookup answers none.
    explicit FrontWindowLookup(const X11Session* session);
    ~FrontWindowLookup();
    FrontWindowLookup(const FrontWindowLookup&) = delete;
    FrontWindowLookup& operator=(const FrontWindowLookup&) = delete;

    // DesktopApplications::captureTarget over the lookup's connection; none
    // when the display cannot be reached. Blocking: call it on executor().
    std::optional<TargetApplication> captureTarget();

    concurrency::Executor& executor() { return executor_; }

    struct State;

private:
    std::shared_ptr<State> state_;
    // Destroyed first: a running lookup ends before its connection closes.
    concurrency::SerialExecutor executor_;
};

} // namespace voxlet::app
