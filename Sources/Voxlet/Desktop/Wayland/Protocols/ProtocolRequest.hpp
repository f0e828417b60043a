#pragma once

// What the hand-written protocol tables share: a request sent on an object
// by its number, and a listener given to an object.

#include <wayland-client.h>

#include <cstdint>

namespace voxlet::app::wlr {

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
