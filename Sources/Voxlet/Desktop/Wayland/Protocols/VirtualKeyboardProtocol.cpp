#include "Voxlet/Desktop/Wayland/Protocols/VirtualKeyboardProtocol.hpp"

namespace voxlet::app::wlr {

namespace {

// One slot per argument: the interface of an object or new_id argument,
// null for the others. Not const itself: wl_message takes it as a plain
// pointer.
const wl_interface* types[] = {
    nullptr,                   // 0: plain arguments (modifiers takes four)
    nullptr,                   //
    nullptr,                   //
    nullptr,                   //
    &wl_seat_interface,        // 4: create_virtual_keyboard(seat, new_id)
    &virtualKeyboardInterface, //
};

const wl_message managerRequests[] = {
    {"create_virtual_keyboard", "on", types + 4},
};

const wl_message keyboardRequests[] = {
    {"keymap", "uhu", types + 0},
    {"key", "uuu", types + 0},
    {"modifiers", "uuuu", types + 0},
    {"destroy", "", types + 0},
};

} // namespace

const wl_interface virtualKeyboardManagerInterface = {"zwp_virtual_keyboard_manager_v1", 1, 1, managerRequests, 0,
                                                      nullptr};
const wl_interface virtualKeyboardInterface = {"zwp_virtual_keyboard_v1", 1, 4, keyboardRequests, 0, nullptr};

} // namespace voxlet::app::wlr
