#pragma once

// The virtual keyboard protocol (zwp_virtual_keyboard_manager_v1, version
// 1): a client posts key presses on a seat with a keymap of its own, so the
// keys it means do not depend on the user's layout. Debian's
// wayland-protocols does not carry it, so its interface tables are written
// here from the protocol's published definition; the request numbers follow
// the order of declaration there.

#include "Voxlet/Desktop/Wayland/Protocols/ProtocolRequest.hpp"

#include <cstdint>

namespace voxlet::app::wlr {

extern const wl_interface virtualKeyboardManagerInterface; // zwp_virtual_keyboard_manager_v1
extern const wl_interface virtualKeyboardInterface;        // zwp_virtual_keyboard_v1

inline constexpr std::uint32_t virtualKeyboardManagerVersion = 1;

struct VirtualKeyboardManager;
struct VirtualKeyboard;

// zwp_virtual_keyboard_manager_v1: create_virtual_keyboard(seat, new_id).
// It has no destructor request: the proxy is let go with wl_proxy_destroy.
inline VirtualKeyboard* createVirtualKeyboard(VirtualKeyboardManager* manager, wl_seat* seat) {
    return reinterpret_cast<VirtualKeyboard*>(detail::request(manager, 0, &virtualKeyboardInterface, 0, seat, nullptr));
}

// zwp_virtual_keyboard_v1: keymap, key, modifiers, destroy. The keymap's
// format is wl_keyboard's (WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1), a key's state
// wl_keyboard's key state; key codes are evdev codes (xkb's minus 8).
inline void keymap(VirtualKeyboard* keyboard, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
    detail::request(keyboard, 0, nullptr, 0, format, fd, size);
}
inline void key(VirtualKeyboard* keyboard, std::uint32_t time, std::uint32_t code, std::uint32_t state) {
    detail::request(keyboard, 1, nullptr, 0, time, code, state);
}
inline void modifiers(VirtualKeyboard* keyboard, std::uint32_t depressed, std::uint32_t latched,
                      std::uint32_t locked, std::uint32_t group) {
    detail::request(keyboard, 2, nullptr, 0, depressed, latched, locked, group);
}
inline void destroy(VirtualKeyboard* keyboard) { detail::request(keyboard, 3, nullptr, WL_MARSHAL_FLAG_DESTROY); }

} // namespace voxlet::app::wlr
