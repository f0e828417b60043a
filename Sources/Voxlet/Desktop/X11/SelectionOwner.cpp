/*
 * Serves one X11 selection from a thread that has the X connection to itself. Public calls queue a
 * closure under the lock, wake the thread through an eventfd and wait on a future. The thread runs
 * the queued closures, then answers requests from the current offer; a value larger than one piece
 * becomes an INCR transfer that moves on as the requestor deletes the property. The connection
 * must be made before the thread starts, and the thread joined before the connection is closed.
 * The offer is shared under the lock; transfers and atom caches belong to the thread.
 */
#include "Voxlet/Desktop/X11/SelectionOwner.hpp"

#include "Voxlet/Desktop/X11/X11Session.hpp"

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace voxlet::app {

namespace {

using Clock = std::chrono::steady_clock;

// A requestor that takes no piece for this long has given the transfer up.
constexpr auto transferTimeout = std::chrono::seconds(5);
// Pieces of this size kept a transfer as fast as the reader can take them;
// larger ones only grow the server's buffers.
constexpr std::size_t pieceSize = 1024 * 1024;

// X targets that programs ask for a text by, answered from text/plain.
constexpr const char* textTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "TEXT", "STRING"};

} // namespace

// connect() fills the members on the creating thread before run() starts. From then on the thread
// uses the connection, `transfers`, `since` and the atom caches without a lock, while `commands`,
// `quitting` and `current` are read and written under `lock`.
struct SelectionOwner::Loop {
    struct Atoms {
        xcb_atom_t selection, targets, multiple, timestamp, incr, atomPair, integer, utf8, string, manager,
            saveTargets, stamp, saved;
    };
    // An INCR transfer under way: the next piece goes when the requestor
    // deletes the property.
    struct Transfer {
        xcb_window_t requestor;
        xcb_atom_t property;
        xcb_atom_t type;
        // A copy of the view, not of the offer: the bytes it points at must stay readable until
        // the transfer is erased, even after another offer has replaced this one.
        SelectionOffer::View view;
        // Bytes already written; at most view.size, so the subtraction in advance() cannot wrap.
        std::size_t sent = 0;
        Clock::time_point deadline;
    };

    std::string selectionName;
    xcb_connection_t* connection = nullptr;
    xcb_window_t window = XCB_WINDOW_NONE;
    Atoms atoms{};
    std::size_t piece = pieceSize;
    int wake = -1;
    std::thread thread;

    std::mutex lock;
    std::deque<std::function<void()>> commands;
    bool quitting = false;
    std::shared_ptr<SelectionOffer> current;  // guarded by lock; written by the thread
    // The server time of the latest successful take(). Requests and clears stamped earlier concern
    // a former ownership and are told apart by it.
    xcb_timestamp_t since = XCB_CURRENT_TIME;  // the thread's

    std::vector<Transfer> transfers;

    ~Loop() {
        // No thread runs when connect() failed. Otherwise the join has to come before the
        // disconnect and the close, since run() uses both descriptors until it sees `quitting`.
        if (thread.joinable()) {
            {
                std::lock_guard guard(lock);
                quitting = true;
            }
            signal();
            thread.join();
        }
        if (connection) xcb_disconnect(connection);
        if (wake >= 0) ::close(wake);
    }

    xcb_atom_t intern(const char* name) {
        // A round trip to the server, which creates the atom if it does not exist yet. A failed
        // request gives None.
        XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
        return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }

    bool connect(const std::string& displayName) {
        int screenNumber = 0;
        connection = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
        // xcb_connect returns an object even when it fails, so `connection` is set here and the
        // destructor's disconnect frees it.
        if (xcb_connection_has_error(connection)) return false;
        auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        // Steps to the screen the display name chose; `rem` reaches 0 when the server has no
        // screen of that number.
        for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
        if (!screens.rem) return false;
        // The owner: an unmapped window that hears its own property changes
        // (the server's time is read from one).
        window = xcb_generate_id(connection);
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screens.data->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        // The values fill Atoms by position, so their order must match the order of its fields.
        atoms = {intern(selectionName.c_str()), intern("TARGETS"), intern("MULTIPLE"), intern("TIMESTAMP"),
                 intern("INCR"), intern("ATOM_PAIR"), XCB_ATOM_INTEGER, intern("UTF8_STRING"), XCB_ATOM_STRING,
                 intern("CLIPBOARD_MANAGER"), intern("SAVE_TARGETS"), intern("VOXLET_TIME"), intern("VOXLET_SAVE")};
        // A request carries at most the server's largest request, header and
        // all.
        const std::size_t largest = static_cast<std::size_t>(xcb_get_maximum_request_length(connection)) * 4;
        // The server counts its limit in units of 4 bytes, hence the multiplication above. A limit
        // of 65535 units is 262140 bytes and gives pieces of 261116; one of 4194303 units is cut
        // to the 1 MiB of pieceSize.
        piece = std::min(pieceSize, largest > 4096 ? largest - 1024 : 2048);
        // Nonblocking, so that draining it in waitForInput() cannot stall the thread. Several
        // signals add up in one counter and a single read clears them.
        wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        return wake >= 0 && !xcb_connection_has_error(connection);
    }

    void signal() const {
        const std::uint64_t one = 1;
        // The result can be ignored: a write refused because the counter is full means that it is
        // not zero, and poll wakes for that all the same.
        [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
    }

    // Runs `command` on the thread and waits for it (or for `timeout`).
    template <class Result>
    std::optional<Result> call(std::function<Result()> command, std::chrono::milliseconds timeout) {
        // Shared because std::function needs a copyable callable, and because the command may run
        // after the caller's wait has timed out and must still find its promise. Not for use on
        // the loop's own thread, which would wait for itself.
        auto promise = std::make_shared<std::promise<Result>>();
        auto answer = promise->get_future();
        {
            std::lock_guard guard(lock);
            // Once quitting is set, run() returns without looking at the queue, so a command added
            // now would not be answered.
            if (quitting) return std::nullopt;
            commands.emplace_back([promise, command = std::move(command)] { promise->set_value(command()); });
        }
        signal();
        if (answer.wait_for(timeout) != std::future_status::ready) return std::nullopt;
        return answer.get();
    }

    std::shared_ptr<SelectionOffer> offer() {
        std::lock_guard guard(lock);
        return current;
    }
    void setOffer(std::shared_ptr<SelectionOffer> offer) {
        // Declared before the guard, so it is destroyed after the unlock: if this was the last
        // reference, the old offer's destructor runs without the lock held.
        std::shared_ptr<SelectionOffer> old;
        std::lock_guard guard(lock);
        old = std::exchange(current, std::move(offer));
    }

    // The thread: commands and events until the owner ends.
    void run() {
        for (;;) {
            std::deque<std::function<void()>> due;
            {
                std::lock_guard guard(lock);
                if (quitting) return;
                // The queue is emptied by a swap and run after the unlock, because commands call
                // offer() and setOffer(), which take the same non-recursive mutex.
                due.swap(commands);
            }
            for (auto& command : due) command();
            const bool more = dispatchPending();
            // With the connection gone nothing can be served. Dropping the offer makes owns()
            // false, and dropping the transfers leaves no deadline, so the thread sleeps until a
            // command or the end wakes it.
            if (xcb_connection_has_error(connection)) {
                setOffer(nullptr);
                transfers.clear();
            }
            // Events that xcb has already read into its queue do not make the socket readable, so
            // the thread must not sleep while more may be waiting there.
            if (!more) waitForInput(nextDeadline());
        }
    }

    std::optional<Clock::time_point> nextDeadline() const {
        // Stays empty without transfers, which waitForInput() takes as a wait without limit. With
        // deadlines 1 s and 4 s away, the one 1 s away is returned.
        std::optional<Clock::time_point> next;
        for (const auto& transfer : transfers) {
            if (!next || transfer.deadline < *next) next = transfer.deadline;
        }
        return next;
    }

    void waitForInput(std::optional<Clock::time_point> deadline) {
        int wait = -1;
        if (deadline) {
            // Rounded up: 0.4 ms left becomes a wait of 1 ms, where rounding down would give 0 and
            // spin until the deadline.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            // A deadline already passed gives a negative number, which poll would take as no limit
            // at all; 0 makes it return at once.
            wait = static_cast<int>(std::max<long long>(left, 0));
        }
        pollfd descriptors[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {wake, POLLIN, 0}};
        // poll skips a negative descriptor. A broken connection could otherwise report itself
        // ready again and again and keep the thread busy.
        if (xcb_connection_has_error(connection)) descriptors[0].fd = -1;
        // Only the wake counter is drained here; the X socket is left to xcb_poll_for_event. A
        // timeout or an interrupted poll simply returns, and the callers look again in their
        // loops.
        if (::poll(descriptors, 2, wait) > 0 && (descriptors[1].revents & POLLIN)) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto read = ::read(wake, &count, sizeof count);
        }
    }

    // The events that came, a bounded number at a time: a requestor taking
    // pieces as fast as they come must not keep a call waiting for its
    // turn. Whether more may be waiting.
    bool dispatchPending() {
        int handled = 0;
        for (; handled < 64; ++handled) {
            auto* raw = xcb_poll_for_event(connection);
            if (!raw) break;
            XcbReply<xcb_generic_event_t> event(raw);
            dispatch(event.get());
        }
        // Transfers whose requestor stopped taking pieces are given up.
        const auto now = Clock::now();
        // Gathered before the erase and handled after it, because stopWatching() keeps listening
        // to a requestor that still has an entry in `transfers`. One with another live transfer
        // therefore stays watched.
        std::vector<xcb_window_t> abandoned;
        for (const auto& transfer : transfers) {
            if (transfer.deadline <= now) abandoned.push_back(transfer.requestor);
        }
        std::erase_if(transfers, [&](const Transfer& transfer) { return transfer.deadline <= now; });
        for (const auto requestor : abandoned) stopWatching(requestor);
        // Sends the answers and pieces written above, which would otherwise sit in xcb's buffer
        // while the thread sleeps in poll.
        xcb_flush(connection);
        return handled == 64;
    }

    // The next event `wanted` takes, the others dispatched meanwhile; none
    // by the deadline.
    template <class Wanted>
    XcbReply<xcb_generic_event_t> waitFor(Clock::time_point deadline, Wanted wanted) {
        // The request whose answer is awaited must reach the server before the thread sleeps. Runs
        // on the loop's thread, and dispatch() does not call back into it, so waits do not nest.
        xcb_flush(connection);
        for (;;) {
            while (auto* raw = xcb_poll_for_event(connection)) {
                XcbReply<xcb_generic_event_t> event(raw);
                if (wanted(event.get())) return event;
                dispatch(event.get());
                xcb_flush(connection);
            }
            // Tested after the queue has been drained, so an event that came just before the
            // deadline is still found.
            if (xcb_connection_has_error(connection) || Clock::now() >= deadline) return nullptr;
            const auto next = nextDeadline();
            waitForInput(next && *next < deadline ? *next : deadline);
        }
    }

    void dispatch(xcb_generic_event_t* event) {
        // The high bit marks an event sent by another client through SendEvent; it is masked off
        // so that both kinds take the same path.
        switch (event->response_type & 0x7f) {
        case XCB_SELECTION_REQUEST:
            answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
            break;
        case XCB_SELECTION_CLEAR: {
            // The time tells which ownership ended: with `since` at 500, a clear stamped 480
            // belongs to an earlier one and leaves the present offer alone.
            const auto* clear = reinterpret_cast<xcb_selection_clear_event_t*>(event);
            // Another program took it: what is under way still goes out.
            if (clear->selection == atoms.selection && clear->time >= since) setOffer(nullptr);
            break;
        }
        case XCB_PROPERTY_NOTIFY:
            advance(*reinterpret_cast<xcb_property_notify_event_t*>(event));
            break;
        case 0: {
            // A requestor window gone while it was served.
            const auto* error = reinterpret_cast<xcb_generic_error_t*>(event);
            std::erase_if(transfers, [&](const Transfer& transfer) { return transfer.requestor == error->resource_id; });
            break;
        }
        default:
            break;
        }
    }

    // The server's time now, from a change of a property of our own window.
    std::optional<xcb_timestamp_t> serverTime() {
        // Appending zero elements leaves the property as it is, yet the server still reports a
        // change, and the report carries its time.
        xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, atoms.stamp, XCB_ATOM_INTEGER, 32, 0, nullptr);
        // Two seconds stay below the 3000 ms that own() and release() wait, so a silent server
        // ends the wait here first.
        const auto changed = waitFor(Clock::now() + std::chrono::seconds(2), [&](xcb_generic_event_t* event) {
            if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
            const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
            // Matches our window and this atom alone, so that the property deletes of running
            // transfers still go to dispatch() during the wait.
            return notify->window == window && notify->atom == atoms.stamp;
        });
        if (!changed) return std::nullopt;
        return reinterpret_cast<xcb_property_notify_event_t*>(changed.get())->time;
    }

    xcb_window_t ownerOf(xcb_atom_t selection) {
        XcbReply<xcb_get_selection_owner_reply_t> reply(
            xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr));
        // A failed reply reads the same as a selection without an owner.
        return reply ? reply->owner : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
    }

    bool take(std::shared_ptr<SelectionOffer> offer) {
        const auto time = serverTime();
        if (!time) return false;
        xcb_set_selection_owner(connection, window, atoms.selection, *time);
        // Setting the owner has no reply, and the server ignores it silently when the time is
        // older than the last change, so the owner is asked for. On failure the previous offer and
        // time stay as they were.
        if (ownerOf(atoms.selection) != window) return false;
        // No event is dispatched between the server's answer and these two lines, so a request
        // that arrived meanwhile is served from the new offer with the new time.
        since = *time;
        setOffer(std::move(offer));
        return true;
    }

    bool empty() {
        if (offer()) {
            setOffer(nullptr);
            // Uses the time of our own taking, not a fresh one: if another program has taken the
            // selection since, the server finds this request too old and leaves the new owner in
            // place.
            xcb_set_selection_owner(connection, XCB_WINDOW_NONE, atoms.selection, since);
            xcb_flush(connection);
            return true;
        }
        if (ownerOf(atoms.selection) == XCB_WINDOW_NONE) return false;
        // Here the owner is another program, so a current time is needed for the server to accept
        // the change, and the result is asked for.
        const auto time = serverTime();
        if (!time) return false;
        xcb_set_selection_owner(connection, XCB_WINDOW_NONE, atoms.selection, *time);
        return ownerOf(atoms.selection) == XCB_WINDOW_NONE;
    }

    bool stillOurs() {
        // The server is asked only while there is an offer. A reply that fails counts as ownership
        // lost.
        if (offer() && ownerOf(atoms.selection) != window) setOffer(nullptr);
        return offer() != nullptr;
    }

    void answer(const xcb_selection_request_event_t& request);
    bool convert(SelectionOffer& offer, xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property);
    std::optional<std::string> typeFor(SelectionOffer& offer, xcb_atom_t target);
    std::vector<xcb_atom_t> targets(SelectionOffer& offer);
    void advance(const xcb_property_notify_event_t& notify);
    void stopWatching(xcb_window_t requestor);
    bool saveWithManager(std::chrono::milliseconds timeout);

    std::string nameOf(xcb_atom_t atom) {
        XcbReply<xcb_get_atom_name_reply_t> reply(
            xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atom), nullptr));
        if (!reply) return {};
        // The name in the reply has no terminating zero, so its length is passed along.
        return std::string(xcb_get_atom_name_name(reply.get()),
                           static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
    }
    // Caches for both directions, saving a round trip for each repeated lookup. An atom keeps its
    // name for as long as the server runs, so the entries do not go stale.
    std::map<xcb_atom_t, std::string> names;
    std::map<std::string, xcb_atom_t> interned;
    const std::string& cachedName(xcb_atom_t atom) {
        auto found = names.find(atom);
        if (found == names.end()) found = names.emplace(atom, nameOf(atom)).first;
        // A reference into the map stays valid when later entries are added, which typeFor()
        // relies on.
        return found->second;
    }
    xcb_atom_t cachedAtom(const std::string& name) {
        auto found = interned.find(name);
        if (found == interned.end()) found = interned.emplace(name, intern(name.c_str())).first;
        return found->second;
    }
};

std::vector<xcb_atom_t> SelectionOwner::Loop::targets(SelectionOffer& offer) {
    // The three targets served by the loop itself come first, then the offer's own types, then the
    // other names for text.
    std::vector<xcb_atom_t> list{atoms.targets, atoms.multiple, atoms.timestamp};
    for (const auto& type : offer.types()) list.push_back(cachedAtom(type));
    if (offer.offers(PasteboardType::plainText)) {
        for (const char* name : textTargets) {
            // STRING is Latin-1: a text offered in it must be plain ASCII.
            if (std::string_view(name) == "STRING" && !offer.textIsAscii()) continue;
            const auto atom = cachedAtom(name);
            // The offer may list one of these names as a type of its own; the check keeps it from
            // appearing twice.
            if (std::find(list.begin(), list.end(), atom) == list.end()) list.push_back(atom);
        }
    }
    return list;
}

// The offered type a target asks for; none when it is not offered.
std::optional<std::string> SelectionOwner::Loop::typeFor(SelectionOffer& offer, xcb_atom_t target) {
    const auto& name = cachedName(target);
    // An exact match goes first, so a type offered under one of the text names gives its own data.
    // Otherwise UTF8_STRING, for example, falls through to the plain text.
    if (offer.offers(name)) return name;
    if (!offer.offers(PasteboardType::plainText)) return std::nullopt;
    for (const char* text : textTargets) {
        if (name == text) return std::string(PasteboardType::plainText);
    }
    return std::nullopt;
}

bool SelectionOwner::Loop::convert(SelectionOffer& offer, xcb_window_t requestor, xcb_atom_t target,
                                   xcb_atom_t property) {
    // True means that the property has been written and answer() may name it; false means that
    // nothing was written. TARGETS and TIMESTAMP return before the note below, so asking what is
    // on offer does not count as taking the data.
    if (target == atoms.targets) {
        const auto list = targets(offer);
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                            static_cast<std::uint32_t>(list.size()), list.data());
        return true;
    }
    if (target == atoms.timestamp) {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, requestor, property, atoms.integer, 32, 1, &since);
        return true;
    }
    const auto type = typeFor(offer, target);
    if (!type) return false;
    const auto view = offer.view(*type);
    if (!view) return false;
    if (target == atoms.string && !offer.textIsAscii()) return false;
    // The requestor gets the data: what a paste's proof waits for.
    offer.requests()->note();
    // TEXT leaves the encoding to the owner, so it is answered as UTF8_STRING; STRING keeps its
    // own type. A target such as text/plain;charset=utf-8 is its own reply type.
    const bool text = target == atoms.string || cachedName(target) == "TEXT" || target == atoms.utf8;
    const xcb_atom_t replyType = text ? (target == atoms.string ? atoms.string : atoms.utf8) : target;
    // With pieces of 1 MiB, a value of 1048576 bytes still fits one property, and one byte more
    // starts an INCR transfer.
    if (view->size <= piece) {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, requestor, property, replyType, 8,
                            static_cast<std::uint32_t>(view->size), view->bytes);
        return true;
    }
    // INCR: the requestor's deletes of the property ask for each piece.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Selected before the INCR property is written, so that its delete cannot be missed. Event
    // masks are kept per client, so the requestor's own choice of events is untouched.
    xcb_change_window_attributes(connection, requestor, XCB_CW_EVENT_MASK, &mask);
    // The property holds 32 bits: a value of 5 GiB is announced as 4294967295, which is still a
    // true lower bound.
    const auto lowerBound = static_cast<std::uint32_t>(std::min<std::size_t>(view->size, 0xffffffffu));
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, requestor, property, atoms.incr, 32, 1, &lowerBound);
    // No data goes out yet: the first piece is written by advance() when the requestor deletes the
    // INCR property.
    transfers.push_back(Transfer{requestor, property, replyType, *view, 0, Clock::now() + transferTimeout});
    return true;
}

void SelectionOwner::Loop::answer(const xcb_selection_request_event_t& request) {
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    // A refusal until a conversion succeeds. The notification is sent either way, so a refused
    // requestor is not left waiting.
    notify.property = XCB_ATOM_NONE;
    // Obsolete requestors name no property: the target is the property then.
    const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
    const auto offer = this->offer();
    // A request older than our ownership was meant for the previous owner: with `since` at 500,
    // one stamped 480 is refused. XCB_CURRENT_TIME carries no time to compare and is let through.
    const bool ours = offer && request.selection == atoms.selection && request.owner == window &&
                      (request.time == XCB_CURRENT_TIME || request.time >= since);
    if (ours && request.target == atoms.multiple && request.property != XCB_ATOM_NONE) {
        // MULTIPLE: pairs of target and property, each converted as if asked
        // alone; a failed one's property is replaced by None in the list.
        XcbReply<xcb_get_property_reply_t> pairs(xcb_get_property_reply(
            connection,
            xcb_get_property(connection, 0, request.requestor, property, atoms.atomPair, 0, 0x10000),
            nullptr));
        if (pairs && pairs->format == 32 && pairs->type == atoms.atomPair) {
            auto* list = static_cast<xcb_atom_t*>(xcb_get_property_value(pairs.get()));
            // The length is in bytes: 48 bytes are 12 atoms, or 6 pairs. A last atom without a
            // partner is dropped by the division.
            const auto count = static_cast<std::size_t>(xcb_get_property_value_length(pairs.get())) / 4 / 2;
            for (std::size_t i = 0; i < count; ++i) {
                // A MULTIPLE inside the list is refused here. The list is edited in place in the
                // reply's buffer and then written back.
                if (list[2 * i] == atoms.multiple ||
                    !convert(*offer, request.requestor, list[2 * i], list[2 * i + 1])) {
                    list[2 * i + 1] = XCB_ATOM_NONE;
                }
            }
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, property, atoms.atomPair, 32,
                                static_cast<std::uint32_t>(count * 2), list);
            // Named even if some pairs failed, since the list tells which. A list of the wrong
            // type or format leaves the refusal standing.
            notify.property = property;
        }
    } else if (ours && convert(*offer, request.requestor, request.target, property)) {
        notify.property = property;
    }
    // Sent after the property writes on the same connection, so the data is in place when the
    // requestor hears of it. Without an event mask it goes to the client that created the window.
    xcb_send_event(connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
}

void SelectionOwner::Loop::advance(const xcb_property_notify_event_t& notify) {
    // Our own writes of the property are reported as well, as new values; answering those would
    // send the next piece before the last was read.
    if (notify.state != XCB_PROPERTY_DELETE) return;
    const auto found = std::find_if(transfers.begin(), transfers.end(), [&](const Transfer& transfer) {
        return transfer.requestor == notify.window && transfer.property == notify.atom;
    });
    if (found == transfers.end()) return;
    auto& transfer = *found;
    // The next piece; an empty one after the last ends the transfer.
    const std::size_t size = std::min(piece, transfer.view.size - transfer.sent);
    // A value of 2.5 MiB in 1 MiB pieces goes out as 1, 1 and 0.5 MiB, and the fourth delete is
    // answered with zero bytes.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, transfer.requestor, transfer.property, transfer.type, 8,
                        static_cast<std::uint32_t>(size), transfer.view.bytes + transfer.sent);
    transfer.sent += size;
    // Renewed with each piece, so the limit is on a stall and not on the length of the whole
    // transfer.
    transfer.deadline = Clock::now() + transferTimeout;
    if (size == 0) {
        // Copied because the erase invalidates `transfer`, and the erase must come first or
        // stopWatching() would still find the entry.
        const auto requestor = transfer.requestor;
        transfers.erase(found);
        stopWatching(requestor);
    }
}

// Stops hearing a requestor's property changes once no transfer to it is
// under way.
void SelectionOwner::Loop::stopWatching(xcb_window_t requestor) {
    if (std::any_of(transfers.begin(), transfers.end(),
                    [&](const Transfer& transfer) { return transfer.requestor == requestor; })) {
        return;
    }
    const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    // If the window is already gone, the error comes back as an event and dispatch() deals with
    // it.
    xcb_change_window_attributes(connection, requestor, XCB_CW_EVENT_MASK, &none);
}

// The freedesktop hand-over: SAVE_TARGETS converted on CLIPBOARD_MANAGER
// (no list: every target is to be kept); the manager copies CLIPBOARD from
// us meanwhile, then answers.
bool SelectionOwner::Loop::saveWithManager(std::chrono::milliseconds timeout) {
    if (!offer() || ownerOf(atoms.manager) == XCB_WINDOW_NONE) return false;
    const auto time = serverTime();
    if (!time) return false;
    xcb_delete_property(connection, window, atoms.saved);
    xcb_convert_selection(connection, window, atoms.manager, atoms.saveTargets, atoms.saved, *time);
    // The manager's own requests for the contents arrive during this wait, and waitFor() passes
    // them to dispatch(), so the copying happens here.
    const auto answered = waitFor(Clock::now() + timeout, [&](xcb_generic_event_t* event) {
        if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
        const auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
        return notify->requestor == window && notify->selection == atoms.manager && notify->target == atoms.saveTargets;
    });
    if (!answered) return false;
    // The last pieces the manager asked for before it answered.
    while (!transfers.empty()) {
        const auto next = *nextDeadline();
        if (Clock::now() >= next) break;
        waitFor(next, [](xcb_generic_event_t*) { return false; });
    }
    // A manager that refused answers too, but names no property.
    return reinterpret_cast<xcb_selection_notify_event_t*>(answered.get())->property != XCB_ATOM_NONE;
}

SelectionOwner::SelectionOwner(std::string displayName, std::string selection) : loop_(std::make_shared<Loop>()) {
    loop_->selectionName = std::move(selection);
    if (!loop_->connect(displayName)) return;
    // A plain pointer, since ~Loop joins the thread; a shared one would let the thread keep its
    // own Loop alive, and that destructor would not run.
    loop_->thread = std::thread([loop = loop_.get()] { loop->run(); });
}

SelectionOwner::~SelectionOwner() {
    // Runs while the thread still serves, because the manager reads the contents from it. Only
    // then is `loop_` released and the thread ended.
    if (loop_->thread.joinable() && loop_->selectionName == "CLIPBOARD") handOver();
}

// Tells whether the connection was made at the start; it stays true if the connection breaks
// later, while the offer is dropped.
bool SelectionOwner::connected() const { return loop_->thread.joinable(); }

bool SelectionOwner::own(std::shared_ptr<SelectionOffer> offer) {
    if (!connected() || !offer) return false;
    // A timeout and a refusal by the server both come back as false.
    return loop_
        ->call<bool>([loop = loop_.get(), offer = std::move(offer)]() mutable { return loop->take(std::move(offer)); },
                     std::chrono::milliseconds(3000))
        .value_or(false);
}

bool SelectionOwner::release() {
    if (!connected()) return false;
    return loop_->call<bool>([loop = loop_.get()] { return loop->empty(); }, std::chrono::milliseconds(3000))
        .value_or(false);
}

bool SelectionOwner::confirm() {
    if (!connected()) return false;
    return loop_->call<bool>([loop = loop_.get()] { return loop->stillOurs(); }, std::chrono::milliseconds(3000))
        .value_or(false);
}

// Reads the shared pointer under the lock without going through the thread, so it does not wait
// for the server, and it gives null when there was no connection.
std::shared_ptr<SelectionOffer> SelectionOwner::offer() const { return loop_->offer(); }

bool SelectionOwner::handOver(std::chrono::milliseconds timeout) {
    if (!connected() || !owns()) return false;
    // Leaves room for the manager's answer, the last pieces and a margin: with the default timeout
    // that is 5 + 5 + 1 = 11 seconds.
    return loop_
        ->call<bool>([loop = loop_.get(), timeout] { return loop->saveWithManager(timeout); },
                     timeout + std::chrono::milliseconds(transferTimeout) + std::chrono::seconds(1))
        .value_or(false);
}

} // namespace voxlet::app
