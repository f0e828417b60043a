/*
 * Describes the wlr toplevel manager and its window handles to libwayland, which numbers messages
 * by their position in these arrays. The manager's toplevel event creates a handle, whose own
 * events then report on that window.
 */
#include "Voxlet/Desktop/Wayland/Protocols/ForeignToplevelProtocol.hpp"

namespace voxlet::app::wlr {

namespace {

const wl_message managerRequests[] = {
    {"stop", "", plainArguments},
};

const wl_message managerEvents[] = {
    {"toplevel", "n", argumentTypes<&foreignToplevelHandleInterface>},
    {"finished", "", plainArguments},
};

// destroy must stay at index 7, the number the header's destroy() sends. Requests the program has
// no wrapper for keep their rows, as they hold the later numbers in place.
const wl_message handleRequests[] = {
    {"set_maximized", "", plainArguments},
    {"unset_maximized", "", plainArguments},
    {"set_minimized", "", plainArguments},
    {"unset_minimized", "", plainArguments},
    {"activate", "o", argumentTypes<&wl_seat_interface>},
    {"close", "", plainArguments},
    {"set_rectangle", "oiiii", argumentTypes<&wl_surface_interface, nullptr, nullptr, nullptr, nullptr>},
    {"destroy", "", plainArguments},
    {"set_fullscreen", "2?o", argumentTypes<&wl_output_interface>},
    {"unset_fullscreen", "2", plainArguments},
};

// Same order as the fields of ForeignToplevelHandleListener, since an event's number picks the
// function called. "3?o" is a nullable object from version 3 on.
const wl_message handleEvents[] = {
    {"title", "s", plainArguments},
    {"app_id", "s", plainArguments},
    {"output_enter", "o", argumentTypes<&wl_output_interface>},
    {"output_leave", "o", argumentTypes<&wl_output_interface>},
    {"state", "a", plainArguments},
    {"done", "", plainArguments},
    {"closed", "", plainArguments},
    {"parent", "3?o", argumentTypes<&foreignToplevelHandleInterface>},
};

} // namespace

const wl_interface foreignToplevelManagerInterface = {"zwlr_foreign_toplevel_manager_v1", 3, 1, managerRequests,
                                                      2, managerEvents};
const wl_interface foreignToplevelHandleInterface = {"zwlr_foreign_toplevel_handle_v1", 3, 10, handleRequests, 8,
                                                     handleEvents};

} // namespace voxlet::app::wlr
