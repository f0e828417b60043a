#include "Voxlet/Desktop/Wayland/Protocols/ForeignToplevelProtocol.hpp"

namespace voxlet::app::wlr {

namespace {

// One slot per argument: the interface of an object or new_id argument,
// null for the others. Not const itself: wl_message takes it as a plain
// pointer.
const wl_interface* types[] = {
    nullptr,                          // 0: plain arguments (set_rectangle's four ints follow its surface)
    nullptr,                          //
    nullptr,                          //
    nullptr,                          //
    &foreignToplevelHandleInterface,  // 4: toplevel(new_id)
    &wl_seat_interface,               // 5: activate(seat)
    &wl_surface_interface,            // 6: set_rectangle(surface, x, y, width, height)
    nullptr,                          //
    nullptr,                          //
    nullptr,                          //
    nullptr,                          //
    &wl_output_interface,             // 11: set_fullscreen(?output)
    &wl_output_interface,             // 12: output_enter(output)
    &wl_output_interface,             // 13: output_leave(output)
    &foreignToplevelHandleInterface,  // 14: parent(?handle)
};

const wl_message managerRequests[] = {
    {"stop", "", types + 0},
};

const wl_message managerEvents[] = {
    {"toplevel", "n", types + 4},
    {"finished", "", types + 0},
};

const wl_message handleRequests[] = {
    {"set_maximized", "", types + 0},
    {"unset_maximized", "", types + 0},
    {"set_minimized", "", types + 0},
    {"unset_minimized", "", types + 0},
    {"activate", "o", types + 5},
    {"close", "", types + 0},
    {"set_rectangle", "oiiii", types + 6},
    {"destroy", "", types + 0},
    {"set_fullscreen", "2?o", types + 11},
    {"unset_fullscreen", "2", types + 0},
};

const wl_message handleEvents[] = {
    {"title", "s", types + 0},
    {"app_id", "s", types + 0},
    {"output_enter", "o", types + 12},
    {"output_leave", "o", types + 13},
    {"state", "a", types + 0},
    {"done", "", types + 0},
    {"closed", "", types + 0},
    {"parent", "3?o", types + 14},
};

} // namespace

const wl_interface foreignToplevelManagerInterface = {"zwlr_foreign_toplevel_manager_v1", 3, 1, managerRequests,
                                                      2, managerEvents};
const wl_interface foreignToplevelHandleInterface = {"zwlr_foreign_toplevel_handle_v1", 3, 10, handleRequests, 8,
                                                     handleEvents};

} // namespace voxlet::app::wlr
