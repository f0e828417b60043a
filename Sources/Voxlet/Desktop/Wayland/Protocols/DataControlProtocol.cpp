#include "Voxlet/Desktop/Wayland/Protocols/DataControlProtocol.hpp"

namespace voxlet::app::wlr {

namespace {

// One slot per argument: the interface of an object or new_id argument,
// null for the others. Messages point into this table.
// Not const itself: wl_message takes the slots as a plain pointer.
const wl_interface* types[] = {
    nullptr,                     // 0: a string or fd argument
    nullptr,                     //
    &dataControlSourceInterface, // 2: create_data_source(new_id)
    &dataControlDeviceInterface, // 3: get_data_device(new_id, seat)
    &wl_seat_interface,          //
    &dataControlSourceInterface, // 5: set_selection(?source)
    &dataControlSourceInterface, // 6: set_primary_selection(?source)
    &dataControlOfferInterface,  // 7: data_offer(new_id)
    &dataControlOfferInterface,  // 8: selection(?offer)
    &dataControlOfferInterface,  // 9: primary_selection(?offer)
};

const wl_message managerRequests[] = {
    {"create_data_source", "n", types + 2},
    {"get_data_device", "no", types + 3},
    {"destroy", "", types + 0},
};

const wl_message deviceRequests[] = {
    {"set_selection", "?o", types + 5},
    {"destroy", "", types + 0},
    {"set_primary_selection", "2?o", types + 6},
};

const wl_message deviceEvents[] = {
    {"data_offer", "n", types + 7},
    {"selection", "?o", types + 8},
    {"finished", "", types + 0},
    {"primary_selection", "2?o", types + 9},
};

const wl_message sourceRequests[] = {
    {"offer", "s", types + 0},
    {"destroy", "", types + 0},
};

const wl_message sourceEvents[] = {
    {"send", "sh", types + 0},
    {"cancelled", "", types + 0},
};

const wl_message offerRequests[] = {
    {"receive", "sh", types + 0},
    {"destroy", "", types + 0},
};

const wl_message offerEvents[] = {
    {"offer", "s", types + 0},
};

} // namespace

const wl_interface dataControlManagerInterface = {"zwlr_data_control_manager_v1", 2, 3, managerRequests, 0, nullptr};
const wl_interface dataControlDeviceInterface = {"zwlr_data_control_device_v1", 2, 3, deviceRequests, 4, deviceEvents};
const wl_interface dataControlSourceInterface = {"zwlr_data_control_source_v1", 1, 2, sourceRequests, 2, sourceEvents};
const wl_interface dataControlOfferInterface = {"zwlr_data_control_offer_v1", 1, 2, offerRequests, 1, offerEvents};

} // namespace voxlet::app::wlr
