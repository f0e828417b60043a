/*
 * Describes the virtual keyboard manager, and the keyboard it creates for a seat, to libwayland.
 */
#include "Voxlet/Desktop/Wayland/Protocols/VirtualKeyboardProtocol.hpp"

namespace voxlet::app::wlr {

namespace {

// The seat comes before the new keyboard in "on", so its interface takes the first slot.
const wl_message managerRequests[] = {
    {"create_virtual_keyboard", "on", argumentTypes<&wl_seat_interface, &virtualKeyboardInterface>},
};

// No argument is an object, so the null slots of plainArguments serve all four.
const wl_message keyboardRequests[] = {
    {"keymap", "uhu", plainArguments},
    {"key", "uuu", plainArguments},
    {"modifiers", "uuuu", plainArguments},
    {"destroy", "", plainArguments},
};

} // namespace

const wl_interface virtualKeyboardManagerInterface = {"zwp_virtual_keyboard_manager_v1", 1, 1, managerRequests, 0,
                                                      nullptr};
const wl_interface virtualKeyboardInterface = {"zwp_virtual_keyboard_v1", 1, 4, keyboardRequests, 0, nullptr};

} // namespace voxlet::app::wlr
