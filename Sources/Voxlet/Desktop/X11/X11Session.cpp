/*
 * Wraps an X connection in blocking questions about windows, processes and keys. Most methods send
 * a request, wait for its reply and turn a missing reply into an empty result, so callers see no X
 * errors. Property reads and describe() are the base on which the front window, the window list
 * and the selection owner are built, with fallbacks for sessions that lack a window manager or an
 * extension. The key methods rest on the keymap and the modifier map, and keycodeOf() needs the
 * Xlib display as well.
 */
#include "Voxlet/Desktop/X11/X11Session.hpp"

#include <QGuiApplication>

#include <X11/Xlib.h>
#include <xcb/res.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace voxlet::app {

// The native interface is null unless Qt runs on X11. The session borrows both pointers and closes
// neither, so it must not be used after the application is gone.
std::optional<X11Session> X11Session::current() {
    auto* application = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!application || !application->connection()) return std::nullopt;
    return X11Session(application->connection(), application->display());
}

// Leaves the search for the root to the constructor below, which sets display_ to null; the real
// display is therefore stored afterwards.
X11Session::X11Session(xcb_connection_t* connection, Display* display)
    : X11Session(connection, display ? DefaultScreen(display) : 0) {
    display_ = display;
}

X11Session::X11Session(xcb_connection_t* connection, int screenNumber) : connection_(connection), display_(nullptr) {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    auto iterator = xcb_setup_roots_iterator(setup);
    // Screen entries vary in length, so screen n is reached by n steps, not by an index. A number
    // past the last screen ends with rem at 0 and leaves root_ at XCB_WINDOW_NONE.
    for (int i = 0; i < screenNumber && iterator.rem > 0; ++i) xcb_screen_next(&iterator);
    if (iterator.rem > 0) root_ = iterator.data->root;
}

// The 0 asks the server to create the atom when nobody has yet, so XCB_ATOM_NONE comes back only
// when the request failed. Each call waits for the server, which is why fixed names are kept in
// statics by the callers.
xcb_atom_t X11Session::atom(std::string_view name) const {
    const auto cookie = xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data());
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_, cookie, nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::optional<std::uint32_t> X11Session::cardinalProperty(xcb_window_t window, xcb_atom_t property) const {
    const auto cookie = xcb_get_property(connection_, 0, window, property, XCB_ATOM_CARDINAL, 0, 1);
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection_, cookie, nullptr));
    // The length is in bytes, so 4 is one 32-bit value. A property that is unset or of another
    // type comes back without a value and ends here too.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return std::nullopt;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

std::optional<xcb_window_t> X11Session::windowProperty(xcb_window_t window, xcb_atom_t property) const {
    const auto cookie = xcb_get_property(connection_, 0, window, property, XCB_ATOM_WINDOW, 0, 1);
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection_, cookie, nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return std::nullopt;
    const auto value = *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
    // A window manager may write 0 for "no active window"; treating it as unset lets frontWindow()
    // go on to the input focus.
    if (value == XCB_WINDOW_NONE) return std::nullopt;
    return value;
}

X11Window X11Session::describe(xcb_window_t window) const {
    X11Window result;
    result.window = window;
    // Interned on the first call and then shared by every session of the process, which holds as
    // long as they speak to the same server.
    static const xcb_atom_t pidAtom = atom("_NET_WM_PID");
    result.pid = static_cast<pid_t>(cardinalProperty(window, pidAtom).value_or(0));
    const auto cookie = xcb_get_property(connection_, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256);
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection_, cookie, nullptr));
    if (reply && reply->format == 8) {
        const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
        const std::string value(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
        // WM_CLASS is two strings, each closed by a zero byte. For "xterm", 0, "XTerm", 0 the
        // split is at 5 and the end at 11, so the class is the 5 characters from 6. Without a
        // first zero the whole value becomes the instance name; without a second one the class
        // runs to the end.
        const auto split = value.find('\0');
        result.instanceName = value.substr(0, split);
        if (split != std::string::npos) {
            const auto end = value.find('\0', split + 1);
            result.className = value.substr(split + 1, end == std::string::npos ? std::string::npos : end - split - 1);
        }
    }
    return result;
}

// Climbs from parent to parent until the next one up is the root. Under a window manager that
// reparents, the result is the frame, not the client's own window. The root itself, a failed reply
// and a chain of more than 64 steps give XCB_WINDOW_NONE.
xcb_window_t X11Session::topLevelOf(xcb_window_t window) const {
    // A window's ancestry is short; the bound guards against a server that
    // answers with a cycle.
    for (int depth = 0; depth < 64 && window != XCB_WINDOW_NONE && window != root_; ++depth) {
        XcbReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
        if (!tree) return XCB_WINDOW_NONE;
        if (tree->parent == root_ || tree->parent == XCB_WINDOW_NONE) return window;
        window = tree->parent;
    }
    return XCB_WINDOW_NONE;
}

std::optional<pid_t> X11Session::selectionOwnerPID(std::string_view selection) const {
    XcbReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, atom(selection)), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE) return std::nullopt;
    const xcb_window_t window = owner->owner;
    // The server knows which connection made the window, and of a local one
    // its process: a toolkit's selection window is often a hidden window
    // with no _NET_WM_PID of its own.
    const auto* resources = xcb_get_extension_data(connection_, &xcb_res_id);
    // The check must come before the query: xcb shuts the connection down when it is sent a
    // request of an extension the server lacks, and Qt uses this same connection.
    if (resources && resources->present) {
        xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        XcbReply<xcb_res_query_client_ids_reply_t> ids(xcb_res_query_client_ids_reply(
            connection_, xcb_res_query_client_ids(connection_, 1, &spec), nullptr));
        if (ids) {
            for (auto it = xcb_res_query_client_ids_ids_iterator(ids.get()); it.rem > 0;
                 xcb_res_client_id_value_next(&it)) {
                if (!(it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID)) continue;
                // The length counts 32-bit words; with none there is no pid to read.
                if (xcb_res_client_id_value_value_length(it.data) < 1) continue;
                const auto pid = static_cast<pid_t>(*xcb_res_client_id_value_value(it.data));
                if (pid > 0) return pid;
            }
        }
    }
    static const xcb_atom_t pidAtom = atom("_NET_WM_PID");
    // The window's own property wins over its top level's. topLevelOf() may find nothing, which
    // the check below skips.
    for (const xcb_window_t candidate : {window, topLevelOf(window)}) {
        if (candidate == XCB_WINDOW_NONE) continue;
        const auto pid = cardinalProperty(candidate, pidAtom);
        if (pid && *pid > 0) return static_cast<pid_t>(*pid);
    }
    return std::nullopt;
}

std::optional<X11Window> X11Session::frontWindow() const {
    static const xcb_atom_t activeAtom = atom("_NET_ACTIVE_WINDOW");
    if (auto active = windowProperty(root_, activeAtom)) return describe(*active);

    XcbReply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    if (!focus) return std::nullopt;
    xcb_window_t window = focus->focus;
    // With the focus on the pointer root, or on the root itself, no window is named. The pointer's
    // child is then the root's direct child under it, or none over the bare background.
    if (window == XCB_INPUT_FOCUS_POINTER_ROOT || window == root_) {
        XcbReply<xcb_query_pointer_reply_t> pointer(
            xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
        window = pointer ? pointer->child : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
    }
    // Also covers a focus set to nothing, since XCB_INPUT_FOCUS_NONE is 0 as well.
    if (window == XCB_WINDOW_NONE) return std::nullopt;
    const xcb_window_t topLevel = topLevelOf(window);
    if (topLevel == XCB_WINDOW_NONE) return std::nullopt;
    return describe(topLevel);
}

std::vector<X11Window> X11Session::clientWindows() const {
    std::vector<xcb_window_t> candidates;
    static const xcb_atom_t clientList = atom("_NET_CLIENT_LIST_STACKING");
    // The length is in 32-bit units, so up to 4096 windows are read.
    const auto cookie = xcb_get_property(connection_, 0, root_, clientList, XCB_ATOM_WINDOW, 0, 4096);
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection_, cookie, nullptr));
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) > 0) {
        const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
        // Bytes to windows: 12 bytes are 3 entries. An empty list goes to the branch below like a
        // missing one; the server lists the root's children from bottom to top, so the order means
        // the same.
        candidates.assign(windows, windows + xcb_get_property_value_length(reply.get()) / 4);
    } else {
        XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
        if (tree) {
            const auto* children = xcb_query_tree_children(tree.get());
            candidates.assign(children, children + xcb_query_tree_children_length(tree.get()));
        }
    }
    std::vector<X11Window> result;
    for (const xcb_window_t window : candidates) {
        XcbReply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, window), nullptr));
        // A window can vanish between the listing and this question, which leaves no reply.
        // Override-redirect windows are menus, tooltips and the like, which a window manager does
        // not handle.
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE || attributes->override_redirect) continue;
        auto described = describe(window);
        if (described.pid > 0) result.push_back(std::move(described));
    }
    return result;
}

// xcb keeps the answer per connection, so only the first call can wait for the server.
bool X11Session::hasXTest() const {
    const auto* extension = xcb_get_extension_data(connection_, &xcb_test_id);
    return extension && extension->present;
}

std::optional<xcb_keycode_t> X11Session::keycodeOf(std::uint32_t keysym) const {
    if (!display_) return std::nullopt;
    // Xlib answers from its own copy of the keymap, and 0 means that no key carries the symbol.
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    if (code == 0) return std::nullopt;
    return static_cast<xcb_keycode_t>(code);
}

std::uint16_t X11Session::modifierMaskOf(std::uint32_t keysym) const {
    const auto code = keycodeOf(keysym);
    if (!code) return 0;
    XcbReply<xcb_get_modifier_mapping_reply_t> mapping(
        xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr));
    if (!mapping) return 0;
    const auto* codes = xcb_get_modifier_mapping_keycodes(mapping.get());
    const int perModifier = mapping->keycodes_per_modifier;
    // The map has 8 rows of equal width, from Shift, Lock and Control to Mod5, and the row number
    // is the bit of the mask. With 4 keys a row, a match at index 17 is in row 4 and gives 1 << 4
    // = 16.
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < perModifier; ++i) {
            if (codes[modifier * perModifier + i] == *code) return static_cast<std::uint16_t>(1u << modifier);
        }
    }
    return 0;
}

std::vector<xcb_keycode_t> X11Session::heldModifierKeys() const {
    const auto mappingCookie = xcb_get_modifier_mapping(connection_);
    // Both requests go out before either reply is awaited, so the two cost one round trip and show
    // nearly the same moment.
    const auto keymapCookie = xcb_query_keymap(connection_);
    XcbReply<xcb_get_modifier_mapping_reply_t> mapping(xcb_get_modifier_mapping_reply(connection_, mappingCookie, nullptr));
    XcbReply<xcb_query_keymap_reply_t> keymap(xcb_query_keymap_reply(connection_, keymapCookie, nullptr));
    std::vector<xcb_keycode_t> held;
    if (!mapping || !keymap) return held;
    const auto* codes = xcb_get_modifier_mapping_keycodes(mapping.get());
    const int count = xcb_get_modifier_mapping_keycodes_length(mapping.get());
    for (int i = 0; i < count; ++i) {
        const xcb_keycode_t code = codes[i];
        // Unused places in a row are filled with 0.
        if (code == 0) continue;
        // The key state is a bitmap of 32 bytes, one bit a key: code 50 is bit 2 of byte 6.
        const bool down = (keymap->keys[code / 8] >> (code % 8)) & 1;
        // A key may stand in several rows of the map; it is listed once, so a caller that releases
        // the list releases it once.
        if (down && std::find(held.begin(), held.end(), code) == held.end()) held.push_back(code);
    }
    return held;
}

} // namespace voxlet::app
