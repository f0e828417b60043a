/*
 * Reads a selection's value from its owner over an X connection of its own, kept open between
 * reads. A read connects if needed, asks the owner to convert the selection into a property of a
 * hidden window, waits for the notification and hands the property's bytes to the caller's
 * function, in several pieces for an INCR transfer. One lock covers the connection, window and
 * atom cache for the whole read, so reads on one reader follow one another. A wait that ends
 * without its event closes the connection, and the next read opens a new one.
 */
#include "Voxlet/Desktop/X11/SelectionReader.hpp"

#include "Voxlet/Desktop/X11/X11Session.hpp"

#include "Concurrency/IOExecutor.hpp"

#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>

namespace voxlet::app {

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

struct SelectionReader::State {
    std::string displayName;
    std::mutex lock;
    xcb_connection_t* connection = nullptr;
    xcb_window_t window = XCB_WINDOW_NONE;
    // Valid for the present connection only: a restarted server may number its atoms differently,
    // so disconnect() clears them.
    std::map<std::string, xcb_atom_t> atoms;

    ~State() { disconnect(); }

    void disconnect() {
        if (connection) xcb_disconnect(connection);
        connection = nullptr;
        window = XCB_WINDOW_NONE;
        atoms.clear();
    }

    bool connect() {
        // A connection that broke since the last read is replaced here; one still working is kept
        // with its window and atoms.
        if (connection && !xcb_connection_has_error(connection)) return true;
        disconnect();
        int screenNumber = 0;
        connection = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
        if (xcb_connection_has_error(connection)) {
            // Needed after a failure too, since xcb_connect returns an object that has to be
            // released.
            disconnect();
            return false;
        }
        auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
        if (!screens.rem) {
            disconnect();
            return false;
        }
        // The requestor: an unmapped window that hears its property changes
        // (each piece of an INCR transfer is one).
        window = xcb_generate_id(connection);
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screens.data->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection);
        return true;
    }

    xcb_atom_t atom(const std::string& name) {
        if (const auto found = atoms.find(name); found != atoms.end()) return found->second;
        XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr));
        // A failure is not cached, so the next read asks again.
        if (!reply) return XCB_ATOM_NONE;
        atoms.emplace(name, reply->atom);
        return reply->atom;
    }

    // The next event `wanted` accepts, others dropped; none by the deadline
    // or when the connection broke.
    template <class Wanted>
    XcbReply<xcb_generic_event_t> waitFor(Clock::time_point deadline, Wanted wanted) {
        for (;;) {
            // The queue is drained before poll, because events xcb has already read no longer make
            // the socket readable.
            while (auto* event = xcb_poll_for_event(connection)) {
                XcbReply<xcb_generic_event_t> kept(event);
                if (wanted(kept.get())) return kept;
            }
            if (xcb_connection_has_error(connection)) return nullptr;
            // Worked out afresh on each pass, so dropped events do not extend the wait. Part of a
            // millisecond is cut off: 0.7 ms left counts as 0 and ends it.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return nullptr;
            pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
            const int ready = ::poll(&descriptor, 1, static_cast<int>(left));
            // An interrupted poll goes round again with the time that is left; a poll that timed
            // out returns 0 and ends at the check above.
            if (ready < 0 && errno != EINTR) return nullptr;
        }
    }

    // The whole property, deleted as it is read; none when it is gone.
    XcbReply<xcb_get_property_reply_t> take(xcb_atom_t property) {
        // Replies are not bound by the request size: one asks for it all.
        return XcbReply<xcb_get_property_reply_t>(xcb_get_property_reply(
            connection, xcb_get_property(connection, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x1fffffff),
            nullptr));
    }
};

SelectionReader::SelectionReader(std::string displayName)
    : state_(std::make_shared<State>()), executor_(concurrency::ioExecutor(), "com.voxlet.selection-reader") {
    // No connection is made here; the first read() opens it.
    state_->displayName = std::move(displayName);
}

SelectionReader::~SelectionReader() = default;

bool SelectionReader::read(const std::string& selection, const std::string& target,
                           const std::function<void(const std::uint8_t*, std::size_t)>& piece,
                           std::chrono::milliseconds timeout) {
    auto& s = *state_;
    // Held while `piece` runs, so `piece` must not call read() on the same reader: the mutex is
    // not recursive.
    std::lock_guard guard(s.lock);
    if (!s.connect()) return false;
    bool timedOut = false;
    const bool answered = readLocked(s, selection, target, piece, timeout, timedOut);
    // A late answer to a read given up must not be taken for the next one's.
    if (timedOut) s.disconnect();
    return answered;
}

bool SelectionReader::readLocked(State& s, const std::string& selection, const std::string& target,
                                 const std::function<void(const std::uint8_t*, std::size_t)>& piece,
                                 std::chrono::milliseconds timeout, bool& timedOut) {
    const xcb_atom_t selectionAtom = s.atom(selection);
    const xcb_atom_t targetAtom = s.atom(target);
    const xcb_atom_t property = s.atom("VOXLET_SELECTION");
    const xcb_atom_t incr = s.atom("INCR");
    // None is 0, so this catches an atom the server did not give.
    if (!selectionAtom || !targetAtom || !property || !incr) return false;

    // Removes what an earlier read may have left, so that the property read below comes from this
    // conversion.
    xcb_delete_property(s.connection, s.window, property);
    xcb_convert_selection(s.connection, s.window, selectionAtom, targetAtom, property, XCB_CURRENT_TIME);
    xcb_flush(s.connection);
    // The timeout bounds this wait and then each wait for a piece, not the whole read: with 1 s, a
    // transfer of ten pieces may take about ten.
    const auto notified = s.waitFor(Clock::now() + timeout, [&](xcb_generic_event_t* event) {
        if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
        const auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
        return notify->requestor == s.window && notify->selection == selectionAtom && notify->target == targetAtom;
    });
    if (!notified) {
        // Set for a broken connection as well, since waitFor() returns nothing in both cases;
        // read() then closes it.
        timedOut = true;
        return false;
    }
    // A refused conversion (or no owner) names no property.
    if (reinterpret_cast<xcb_selection_notify_event_t*>(notified.get())->property == XCB_ATOM_NONE) return false;

    const auto first = s.take(property);
    // Type None means that the property does not exist.
    if (!first || first->type == XCB_ATOM_NONE) return false;
    if (first->type != incr) {
        const auto length = xcb_get_property_value_length(first.get());
        // An empty value counts as no answer, and `piece` is not called.
        if (length <= 0) return false;
        piece(static_cast<const std::uint8_t*>(xcb_get_property_value(first.get())), static_cast<std::size_t>(length));
        return true;
    }

    // INCR: the delete above asked for the first piece; each piece read (and
    // so deleted) asks for the next, until an empty one ends the transfer.
    xcb_flush(s.connection);
    std::size_t received = 0;
    for (;;) {
        const auto changed = s.waitFor(Clock::now() + timeout, [&](xcb_generic_event_t* event) {
            if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
            const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
            // Only new values count, since our own deletes are reported for the same property. The
            // report of the INCR property itself came before the notification and was dropped by
            // the first wait.
            return notify->window == s.window && notify->atom == property && notify->state == XCB_PROPERTY_NEW_VALUE;
        });
        if (!changed) {
            timedOut = true;
            return false;
        }
        const auto next = s.take(property);
        if (!next) return false;
        const auto length = xcb_get_property_value_length(next.get());
        // Pieces of 1, 1 and 0.5 MiB and then an empty one give true; an empty piece at the start
        // gives false, like an empty value without INCR.
        if (length <= 0) return received > 0;
        xcb_flush(s.connection);
        // The bytes belong to the reply, which is freed at the end of this pass, so `piece` must
        // copy what it keeps. A later failure returns false although these bytes were already
        // handed over.
        piece(static_cast<const std::uint8_t*>(xcb_get_property_value(next.get())), static_cast<std::size_t>(length));
        received += static_cast<std::size_t>(length);
    }
}

} // namespace voxlet::app
