// voxlet-test-selection-owner: the other programs of the clipboard tests, on
// the X connection of $DISPLAY.
//
//   owner TYPE=TEXT... [--refuse TYPE]...
//       owns CLIPBOARD and offers each TYPE with its TEXT; a refused type is
//       listed among the targets, but its conversion fails (the answer names
//       no property). Prints "ready" once it owns CLIPBOARD; ends when
//       another program takes it.
//   manager
//       a clipboard manager: owns CLIPBOARD_MANAGER and answers SAVE_TARGETS
//       as the freedesktop hand-over asks: it copies every target of
//       CLIPBOARD from its owner, takes CLIPBOARD over and then answers for
//       it. Prints "ready", then "saved TARGET BYTES" for each target kept
//       and "handed over" when done (with "saving" and "asking TARGET" as
//       it goes).
//   takeover DELAY_MS
//       a clipboard manager of the other kind: whenever another program
//       takes CLIPBOARD, it copies its text at once and takes CLIPBOARD over
//       with it DELAY_MS later (as a manager does whose copy takes a while),
//       one change at a time: what changes meanwhile it does not see.
//       Prints "ready", then "took TEXT" for each take-over.
//   read TARGET [PAUSE_MS]
//       a requestor: converts CLIPBOARD to TARGET and prints "read BYTES
//       TYPE" (or "refused"); an INCR transfer is taken piece by piece, with
//       "started" after the first and PAUSE_MS between pieces.
//   multiple TARGET...
//       converts CLIPBOARD to MULTIPLE with one property per TARGET and
//       prints "TARGET BYTES" for each one given (INCR taken as above) and
//       "TARGET refused" for each one not.
//   timestamp
//       prints "timestamp TIME", the owner's answer to TIMESTAMP.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <deque>
#include <poll.h>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace {

xcb_connection_t* connection = nullptr;
xcb_window_t window = XCB_WINDOW_NONE;

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

xcb_atom_t atom(const std::string& name) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::string nameOf(xcb_atom_t value) {
    Reply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, value), nullptr));
    if (!reply) return {};
    return std::string(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// What the program offers for CLIPBOARD: bytes per target, and the targets
// whose conversion fails.
struct Offer {
    std::map<xcb_atom_t, std::pair<xcb_atom_t, std::string>> data;  // target: type, bytes
    std::vector<xcb_atom_t> refused;
};

void answer(const xcb_selection_request_event_t& request, const Offer& offer) {
    xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
    const xcb_atom_t targets = atom("TARGETS");
    if (request.target == targets) {
        std::vector<xcb_atom_t> list{targets};
        for (const auto& [target, kept] : offer.data) list.push_back(target);
        list.insert(list.end(), offer.refused.begin(), offer.refused.end());
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                            static_cast<std::uint32_t>(list.size()), list.data());
    } else if (const auto found = offer.data.find(request.target); found != offer.data.end()) {
        const auto& [type, bytes] = found->second;
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, property, type, 8,
                            static_cast<std::uint32_t>(bytes.size()), bytes.data());
    } else {
        property = XCB_ATOM_NONE;
    }
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = property;
    xcb_send_event(connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
    xcb_flush(connection);
}

bool own(xcb_atom_t selection) {
    xcb_set_selection_owner(connection, window, selection, XCB_CURRENT_TIME);
    Reply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr));
    return reply && reply->owner == window;
}

// The next event `wanted` accepts, serving our own selection requests
// meanwhile; none when the connection broke.
template <class Wanted>
std::unique_ptr<xcb_generic_event_t, FreeReply> waitFor(const Offer& offer, Wanted wanted) {
    for (;;) {
        std::unique_ptr<xcb_generic_event_t, FreeReply> event(xcb_wait_for_event(connection));
        if (!event) return nullptr;
        if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
            answer(*reinterpret_cast<xcb_selection_request_event_t*>(event.get()), offer);
            continue;
        }
        if (wanted(event.get())) return event;
    }
}

// Takes our property `property` (deleting it), the whole of an INCR
// transfer too; its type and bytes, none when it is not there.
std::optional<std::pair<xcb_atom_t, std::string>> take(xcb_atom_t property, const Offer& offer, int pauseMs = 0) {
    const auto get = [&] {
        return Reply<xcb_get_property_reply_t>(xcb_get_property_reply(
            connection, xcb_get_property(connection, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 26),
            nullptr));
    };
    const auto bytesOf = [](const xcb_get_property_reply_t* reply) {
        return std::string(static_cast<const char*>(xcb_get_property_value(reply)),
                           static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    };
    auto reply = get();
    if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
    if (reply->type != atom("INCR")) return std::make_pair(reply->type, bytesOf(reply.get()));
    xcb_flush(connection);
    std::pair<xcb_atom_t, std::string> whole{XCB_ATOM_NONE, {}};
    for (bool first = true;; first = false) {
        const auto changed = waitFor(offer, [&](xcb_generic_event_t* event) {
            if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
            const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
            return notify->window == window && notify->atom == property && notify->state == XCB_PROPERTY_NEW_VALUE;
        });
        if (!changed) return std::nullopt;
        auto next = get();
        if (!next) return std::nullopt;
        xcb_flush(connection);
        if (xcb_get_property_value_length(next.get()) == 0) return whole;
        whole.first = next->type;
        whole.second += bytesOf(next.get());
        if (first) say("started");
        if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
}

// Converts CLIPBOARD to `target` into our property and waits for the answer,
// serving our own selection requests meanwhile; the bytes and their type,
// or none when the conversion failed.
std::optional<std::pair<xcb_atom_t, std::string>> fetch(xcb_atom_t target, const Offer& offer, int pauseMs = 0) {
    const xcb_atom_t clipboard = atom("CLIPBOARD");
    const xcb_atom_t property = atom("VOXLET_TEST_FETCH");
    xcb_convert_selection(connection, window, clipboard, target, property, XCB_CURRENT_TIME);
    xcb_flush(connection);
    const auto event = waitFor(offer, [](xcb_generic_event_t* event) {
        return (event->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
    });
    if (!event) return std::nullopt;
    if (reinterpret_cast<xcb_selection_notify_event_t*>(event.get())->property == XCB_ATOM_NONE) return std::nullopt;
    return take(property, offer, pauseMs);
}

int runRead(const char* target, int pauseMs) {
    const auto data = fetch(atom(target), Offer{}, pauseMs);
    if (!data) {
        say("refused");
        return 0;
    }
    say("read " + std::to_string(data->second.size()) + " " + nameOf(data->first));
    return 0;
}

int runMultiple(int argc, char** argv) {
    std::vector<xcb_atom_t> pairs;
    for (int i = 2; i < argc; ++i) {
        pairs.push_back(atom(argv[i]));
        pairs.push_back(atom("VOXLET_TEST_PART_" + std::to_string(i)));
    }
    const xcb_atom_t list = atom("VOXLET_TEST_MULTIPLE");
    const xcb_atom_t atomPair = atom("ATOM_PAIR");
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, list, atomPair, 32,
                        static_cast<std::uint32_t>(pairs.size()), pairs.data());
    xcb_convert_selection(connection, window, atom("CLIPBOARD"), atom("MULTIPLE"), list, XCB_CURRENT_TIME);
    xcb_flush(connection);
    const auto event = waitFor(Offer{}, [](xcb_generic_event_t* event) {
        return (event->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
    });
    if (!event || reinterpret_cast<xcb_selection_notify_event_t*>(event.get())->property == XCB_ATOM_NONE) {
        say("refused");
        return 0;
    }
    Reply<xcb_get_property_reply_t> answered(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, list, atomPair, 0, 1024), nullptr));
    if (!answered) return 1;
    const auto* given = static_cast<const xcb_atom_t*>(xcb_get_property_value(answered.get()));
    const auto count = static_cast<std::size_t>(xcb_get_property_value_length(answered.get())) / 8;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = argv[2 + i];
        const auto data = given[2 * i + 1] == XCB_ATOM_NONE ? std::nullopt : take(given[2 * i + 1], Offer{});
        say(name + (data ? " " + std::to_string(data->second.size()) : " refused"));
    }
    return 0;
}

int runTimestamp() {
    const auto data = fetch(atom("TIMESTAMP"), Offer{});
    if (!data || data->first != XCB_ATOM_INTEGER || data->second.size() != 4) {
        say("refused");
        return 0;
    }
    std::uint32_t time = 0;
    std::memcpy(&time, data->second.data(), 4);
    say("timestamp " + std::to_string(time));
    return 0;
}

int runOwner(int argc, char** argv) {
    Offer offer;
    const xcb_atom_t utf8 = atom("UTF8_STRING");
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--refuse") == 0 && i + 1 < argc) {
            offer.refused.push_back(atom(argv[++i]));
            continue;
        }
        const char* equals = std::strchr(argv[i], '=');
        if (!equals) continue;
        offer.data[atom(std::string(argv[i], static_cast<std::size_t>(equals - argv[i])))] = {utf8, std::string(equals + 1)};
    }
    const xcb_atom_t clipboard = atom("CLIPBOARD");
    if (!own(clipboard)) return 1;
    say("ready");
    for (;;) {
        std::unique_ptr<xcb_generic_event_t, FreeReply> event(xcb_wait_for_event(connection));
        if (!event) return 1;
        const auto type = event->response_type & 0x7f;
        if (type == XCB_SELECTION_REQUEST) answer(*reinterpret_cast<xcb_selection_request_event_t*>(event.get()), offer);
        if (type == XCB_SELECTION_CLEAR) return 0;
    }
}

int runManager() {
    const xcb_atom_t manager = atom("CLIPBOARD_MANAGER");
    const xcb_atom_t saveTargets = atom("SAVE_TARGETS");
    const xcb_atom_t clipboard = atom("CLIPBOARD");
    const xcb_atom_t targets = atom("TARGETS");
    if (!own(manager)) return 1;
    say("ready");
    Offer kept;
    for (;;) {
        std::unique_ptr<xcb_generic_event_t, FreeReply> event(xcb_wait_for_event(connection));
        if (!event) return 1;
        if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST) continue;
        const auto request = *reinterpret_cast<xcb_selection_request_event_t*>(event.get());
        if (request.selection == clipboard) {
            answer(request, kept);
            continue;
        }
        if (request.selection != manager || request.target != saveTargets) {
            answer(request, Offer{});
            continue;
        }
        // The hand-over: every target of the owner's CLIPBOARD, then ours.
        say("saving");
        Offer saved;
        if (const auto list = fetch(targets, kept); list && list->first == XCB_ATOM_ATOM) {
            const auto* atoms = reinterpret_cast<const xcb_atom_t*>(list->second.data());
            const std::size_t count = list->second.size() / sizeof(xcb_atom_t);
            for (std::size_t i = 0; i < count; ++i) {
                const std::string name = nameOf(atoms[i]);
                if (name == "TARGETS" || name == "MULTIPLE" || name == "TIMESTAMP" || name == "SAVE_TARGETS" ||
                    name == "DELETE" || name == "INCR") {
                    continue;
                }
                say("asking " + name);
                if (const auto data = fetch(atoms[i], kept)) {
                    saved.data[atoms[i]] = *data;
                    say("saved " + name + " " + std::to_string(data->second.size()));
                }
            }
        }
        kept = std::move(saved);
        own(clipboard);
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = request.property == XCB_ATOM_NONE ? request.target : request.property;
        xcb_send_event(connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&notify));
        xcb_flush(connection);
        say("handed over");
    }
}

xcb_window_t ownerOf(xcb_atom_t selection) {
    Reply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr));
    return reply ? reply->owner : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
}

int runTakeover(int delayMs) {
    using Clock = std::chrono::steady_clock;
    const xcb_atom_t clipboard = atom("CLIPBOARD");
    const xcb_atom_t utf8 = atom("UTF8_STRING");
    say("ready");
    Offer kept;
    std::deque<std::pair<Clock::time_point, std::string>> pending;
    xcb_window_t seen = ownerOf(clipboard);
    for (;;) {
        // Requests for what we own are answered as they come.
        while (auto* raw = xcb_poll_for_event(connection)) {
            std::unique_ptr<xcb_generic_event_t, FreeReply> event(raw);
            if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
                answer(*reinterpret_cast<xcb_selection_request_event_t*>(event.get()), kept);
            }
        }
        if (xcb_connection_has_error(connection)) return 1;
        const auto owner = ownerOf(clipboard);
        if (owner != seen) {
            seen = owner;
            if (owner != window && owner != XCB_WINDOW_NONE && pending.empty()) {
                if (const auto text = fetch(utf8, kept)) {
                    pending.emplace_back(Clock::now() + std::chrono::milliseconds(delayMs), text->second);
                }
            }
        }
        if (!pending.empty() && Clock::now() >= pending.front().first) {
            kept.data.clear();
            kept.data[utf8] = {utf8, pending.front().second};
            kept.data[atom("text/plain;charset=utf-8")] = {utf8, pending.front().second};
            own(clipboard);
            seen = window;
            say("took " + pending.front().second);
            pending.pop_front();
        }
        pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
        ::poll(&descriptor, 1, 5);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) return 1;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    window = xcb_generate_id(connection);
    // It hears its own property changes: each piece of an INCR transfer.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &mask);
    if (std::strcmp(argv[1], "owner") == 0) return runOwner(argc, argv);
    if (std::strcmp(argv[1], "manager") == 0) return runManager();
    if (std::strcmp(argv[1], "takeover") == 0 && argc > 2) return runTakeover(std::atoi(argv[2]));
    if (std::strcmp(argv[1], "read") == 0 && argc > 2) return runRead(argv[2], argc > 3 ? std::atoi(argv[3]) : 0);
    if (std::strcmp(argv[1], "multiple") == 0 && argc > 2) return runMultiple(argc, argv);
    if (std::strcmp(argv[1], "timestamp") == 0) return runTimestamp();
    return 2;
}
