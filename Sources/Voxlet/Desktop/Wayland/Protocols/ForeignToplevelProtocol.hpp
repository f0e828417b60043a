#pragma once

// The wlr foreign-toplevel protocol (zwlr_foreign_toplevel_manager_v1,
// version 3): a client follows every toplevel window of the compositor, its
// app id, title and state (activated among them), without a surface of its
// own. Debian's wayland-protocols does not carry it, so its interface
// tables are written here from the protocol's published definition; the
// message numbers follow the order of declaration there.

#include "Voxlet/Desktop/Wayland/Protocols/ProtocolRequest.hpp"

#include <cstdint>

namespace voxlet::app::wlr {

extern const wl_interface foreignToplevelManagerInterface; // zwlr_foreign_toplevel_manager_v1
extern const wl_interface foreignToplevelHandleInterface;  // zwlr_foreign_toplevel_handle_v1

inline constexpr std::uint32_t foreignToplevelManagerVersion = 3;

// The values of the handle's state array.
enum class ToplevelState : std::uint32_t { maximized = 0, minimized = 1, activated = 2, fullscreen = 3 };

struct ForeignToplevelManager;
struct ForeignToplevelHandle;

// Events of each interface, in their order of declaration.
struct ForeignToplevelManagerListener {
    void (*toplevel)(void* data, ForeignToplevelManager* manager, ForeignToplevelHandle* toplevel);
    void (*finished)(void* data, ForeignToplevelManager* manager);
};
struct ForeignToplevelHandleListener {
    void (*title)(void* data, ForeignToplevelHandle* toplevel, const char* title);
    void (*appId)(void* data, ForeignToplevelHandle* toplevel, const char* appId);
    void (*outputEnter)(void* data, ForeignToplevelHandle* toplevel, wl_output* output);
    void (*outputLeave)(void* data, ForeignToplevelHandle* toplevel, wl_output* output);
    void (*state)(void* data, ForeignToplevelHandle* toplevel, wl_array* state);
    void (*done)(void* data, ForeignToplevelHandle* toplevel);
    void (*closed)(void* data, ForeignToplevelHandle* toplevel);
    void (*parent)(void* data, ForeignToplevelHandle* toplevel, ForeignToplevelHandle* parent); // since 3
};

// zwlr_foreign_toplevel_manager_v1: stop (the compositor answers finished).
inline void stop(ForeignToplevelManager* manager) { detail::request(manager, 0, nullptr, 0); }
// zwlr_foreign_toplevel_handle_v1's destroy is its eighth request.
inline void destroy(ForeignToplevelHandle* toplevel) {
    detail::request(toplevel, 7, nullptr, WL_MARSHAL_FLAG_DESTROY);
}

} // namespace voxlet::app::wlr
