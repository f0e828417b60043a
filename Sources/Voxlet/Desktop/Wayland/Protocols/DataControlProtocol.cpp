#include "Voxlet/Desktop/Wayland/Protocols/DataControlProtocol.hpp"

namespace voxlet::app::wlr {

namespace {

const wl_message managerRequests[] = {
    {"create_data_source", "n", argumentTypes<&dataControlSourceInterface>},
    {"get_data_device", "no", argumentTypes<&dataControlDeviceInterface, &wl_seat_interface>},
    {"destroy", "", plainArguments},
};

const wl_message deviceRequests[] = {
    {"set_selection", "?o", argumentTypes<&dataControlSourceInterface>},
    {"destroy", "", plainArguments},
    {"set_primary_selection", "2?o", argumentTypes<&dataControlSourceInterface>},
};

const wl_message deviceEvents[] = {
    {"data_offer", "n", argumentTypes<&dataControlOfferInterface>},
    {"selection", "?o", argumentTypes<&dataControlOfferInterface>},
    {"finished", "", plainArguments},
    {"primary_selection", "2?o", argumentTypes<&dataControlOfferInterface>},
};

const wl_message sourceRequests[] = {
    {"offer", "s", plainArguments},
    {"destroy", "", plainArguments},
};

const wl_message sourceEvents[] = {
    {"send", "sh", plainArguments},
    {"cancelled", "", plainArguments},
};

const wl_message offerRequests[] = {
    {"receive", "sh", plainArguments},
    {"destroy", "", plainArguments},
};

const wl_message offerEvents[] = {
    {"offer", "s", plainArguments},
};

} // namespace

const wl_interface dataControlManagerInterface = {"zwlr_data_control_manager_v1", 2, 3, managerRequests, 0, nullptr};
const wl_interface dataControlDeviceInterface = {"zwlr_data_control_device_v1", 2, 3, deviceRequests, 4, deviceEvents};
const wl_interface dataControlSourceInterface = {"zwlr_data_control_source_v1", 1, 2, sourceRequests, 2, sourceEvents};
const wl_interface dataControlOfferInterface = {"zwlr_data_control_offer_v1", 1, 2, offerRequests, 1, offerEvents};

} // namespace voxlet::app::wlr
