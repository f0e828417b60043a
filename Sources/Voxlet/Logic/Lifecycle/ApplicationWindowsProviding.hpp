#pragma once

#include "Voxlet/Logic/Dependencies/ActivationPolicyWindowSnapshot.hpp"

#include <functional>
#include <vector>

namespace voxlet::app {

// The application object as the lifecycle sees it: its top-level windows, the
// activation policy (0 regular, 1 accessory; X11 has no dock, so the value is
// kept here and only `activate` shows), and the two window changes that call
// for a new decision. Used on the main thread only.
class ApplicationWindowsProviding {
public:
    virtual ~ApplicationWindowsProviding() = default;

    // One snapshot per top-level window, visible or not, in the
    // application's order; empty without an application object.
    virtual std::vector<ActivationPolicyWindowSnapshot> windowSnapshots() const = 0;
    virtual int activationPolicy() const = 0;
    virtual void setActivationPolicy(int policy) = 0;
    // Raises the first visible non-panel window and asks for the focus.
    virtual void activate() = 0;
    // `changed` runs on the main thread whenever a window becomes the active
    // one or is closed or hidden; for the life of the object, never removed.
    virtual void observeWindowChanges(std::function<void()> changed) = 0;
    // Asks the event loop to end normally (the will-terminate work runs).
    virtual void requestTermination() = 0;
};

} // namespace voxlet::app
