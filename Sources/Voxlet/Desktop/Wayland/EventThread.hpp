#pragma once

#include <wayland-client.h>

#include <functional>

namespace voxlet::app {

// Dispatches `display`'s events on the calling thread (a connection's own
// thread) until `turn`, called before every wait, answers false or the
// connection fails. A write to `wake` (an eventfd) ends a wait early and is
// drained.
void dispatchUntil(wl_display* display, int wake, const std::function<bool()>& turn);

// Writes to an eventfd, so its thread's wait ends.
void poke(int wake);

} // namespace voxlet::app
