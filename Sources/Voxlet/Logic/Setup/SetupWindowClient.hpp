#pragma once

#include <functional>

namespace voxlet::app {

// The first-run setup window. Its own dependency key; the shell binds the
// live value that drives the window.
struct SetupWindowClient {
    std::function<void()> show;
    std::function<void()> close;
    std::function<void()> fitToContent;

    // Each operation reports "Unimplemented: 'SetupWindowClient.<operation>'"
    // (also the test value: a test that opens or closes the window sets its
    // own).
    static SetupWindowClient unimplemented();
};

} // namespace voxlet::app
