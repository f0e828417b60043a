/*
 * Runs a Wayland connection's event loop on the calling thread, waiting on the socket and an
 * eventfd together. Each pass asks `turn`, empties the queue, sends what is buffered, waits, reads
 * and dispatches. Another thread changes what `turn` answers first and pokes afterwards, so the
 * next pass sees the change.
 */
#include "Voxlet/Desktop/Wayland/EventThread.hpp"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

namespace voxlet::app {

void dispatchUntil(wl_display* display, int wake, const std::function<bool()>& turn) {
    const int socket = wl_display_get_fd(display);
    while (turn()) {
        while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
        // EAGAIN means the socket is full for now; a later pass sends the rest. Once a read is
        // prepared, each way out must read or cancel it.
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            return;
        }
        std::array<pollfd, 2> watched{{{socket, POLLIN, 0}, {wake, POLLIN, 0}}};
        if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) {
            wl_display_cancel_read(display);
            return;
        }
        if (watched[0].revents & POLLIN) {
            if (wl_display_read_events(display) < 0) return;
        } else {
            wl_display_cancel_read(display);
            if (watched[0].revents & (POLLERR | POLLHUP)) return;
        }
        if (wl_display_dispatch_pending(display) < 0) return;
        if (watched[1].revents & POLLIN) {
            std::uint64_t count = 0;
            // One read takes the whole count, so several pokes cost one wake.
            [[maybe_unused]] auto drained = ::read(wake, &count, sizeof count);
        }
    }
}

void poke(int wake) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake, &one, sizeof one);
}

} // namespace voxlet::app
