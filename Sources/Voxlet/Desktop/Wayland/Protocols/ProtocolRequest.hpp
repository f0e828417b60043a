#pragma once

// What the hand-written protocol tables share: the argument slots of a
// message, a request sent on an object by its number, and a listener given
// to an object.

#include <wayland-client.h>

#include <cstdint>

namespace voxlet::app::wlr {

// The argument slots of one message (wl_message's `types`): the interface
// of each object or new_id argument, in the signature's order, null for the
// others. Not const itself: wl_message takes it as a plain pointer.
template <const wl_interface*... Interfaces> inline const wl_interface* argumentTypes[] = {Interfaces...};
// The slots of a message whose arguments are all plain values (numbers,
// strings, arrays, descriptors), or that has none.
inline const wl_interface* plainArguments[5] = {};

namespace detail {
// One request on `object`: `created` is the interface of the object a
// new_id argument makes (its slot is passed as null), `flags` may destroy
// the object once the request is sent.
template <class T, class... Args>
wl_proxy* request(T* object, std::uint32_t opcode, const wl_interface* created, std::uint32_t flags, Args... args) {
    auto* proxy = reinterpret_cast<wl_proxy*>(object);
    return wl_proxy_marshal_flags(proxy, opcode, created, wl_proxy_get_version(proxy), flags, args...);
}
} // namespace detail

template <class T, class Listener> int addListener(T* object, const Listener* listener, void* data) {
    return wl_proxy_add_listener(reinterpret_cast<wl_proxy*>(object),
                                 reinterpret_cast<void (**)(void)>(const_cast<Listener*>(listener)), data);
}

} // namespace voxlet::app::wlr
