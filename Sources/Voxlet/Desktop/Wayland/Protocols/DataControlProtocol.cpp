/*
 * Describes two data-control protocols to libwayland, which reads these tables to encode requests
 * and decode events. A message's position in its array is its number on the wire, so the rows must
 * keep the order of the request numbers and listener fields in the header. Manager and device
 * messages name interfaces and so exist once per protocol, while the source and offer messages are
 * shared. The two DataControlTables at the end let a caller pick a protocol at run time.
 */
#include "Voxlet/Desktop/Wayland/Protocols/DataControlProtocol.hpp"

namespace voxlet::app::wlr {

namespace {

// In a signature "n" is a new object and "o" an existing one, each with its interface in the
// matching slot: "no" takes the device made, then the seat.
const wl_message managerRequests[] = {
    {"create_data_source", "n", argumentTypes<&dataControlSourceInterface>},
    {"get_data_device", "no", argumentTypes<&dataControlDeviceInterface, &wl_seat_interface>},
    {"destroy", "", plainArguments},
};

// The ext protocol: the same messages over its own interfaces, every one at
// version 1 (the primary selection's messages carry no version mark).
const wl_interface* extTypes[] = {
    nullptr,                        // 0: a string or fd argument
    nullptr,                        //
    &extDataControlSourceInterface, // 2: create_data_source(new_id)
    &extDataControlDeviceInterface, // 3: get_data_device(new_id, seat)
    &wl_seat_interface,             //
    &extDataControlSourceInterface, // 5: set_selection(?source)
    &extDataControlSourceInterface, // 6: set_primary_selection(?source)
    &extDataControlOfferInterface,  // 7: data_offer(new_id)
    &extDataControlOfferInterface,  // 8: selection(?offer)
    &extDataControlOfferInterface,  // 9: primary_selection(?offer)
};

// Each offset points at a message's first slot, and the signature says how many are read:
// get_data_device reads 3 and 4. An entry inserted into extTypes shifts every offset after it.
const wl_message extManagerRequests[] = {
    {"create_data_source", "n", extTypes + 2},
    {"get_data_device", "no", extTypes + 3},
    {"destroy", "", extTypes + 0},
};

// "?" lets the source be null, which clears the selection.
const wl_message extDeviceRequests[] = {
    {"set_selection", "?o", extTypes + 5},
    {"destroy", "", extTypes + 0},
    {"set_primary_selection", "?o", extTypes + 6},
};

const wl_message extDeviceEvents[] = {
    {"data_offer", "n", extTypes + 7},
    {"selection", "?o", extTypes + 8},
    {"finished", "", extTypes + 0},
    {"primary_selection", "?o", extTypes + 9},
};

// The leading 2 in a signature is the version that brought the message, in step with
// dataControlPrimarySince.
const wl_message deviceRequests[] = {
    {"set_selection", "?o", argumentTypes<&dataControlSourceInterface>},
    {"destroy", "", plainArguments},
    {"set_primary_selection", "2?o", argumentTypes<&dataControlSourceInterface>},
};

// For "n", libwayland makes the offer's proxy from the interface in the slot before it calls the
// listener. The offer of a selection event may be null, when nothing is selected.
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

// "h" is a file descriptor; the one that arrives with send belongs to the listener, which has to
// close it.
const wl_message sourceEvents[] = {
    {"send", "sh", plainArguments},
    {"cancelled", "", plainArguments},
};

// libwayland duplicates the descriptor it sends, so the caller of receive still has its own to
// close.
const wl_message offerRequests[] = {
    {"receive", "sh", plainArguments},
    {"destroy", "", plainArguments},
};

const wl_message offerEvents[] = {
    {"offer", "s", plainArguments},
};

} // namespace

// After the name and version come the request count and array, then the event count and array. The
// counts are written by hand and must follow the arrays: here three requests and no events.
const wl_interface dataControlManagerInterface = {"zwlr_data_control_manager_v1", 2, 3, managerRequests, 0, nullptr};
const wl_interface dataControlDeviceInterface = {"zwlr_data_control_device_v1", 2, 3, deviceRequests, 4, deviceEvents};
const wl_interface dataControlSourceInterface = {"zwlr_data_control_source_v1", 1, 2, sourceRequests, 2, sourceEvents};
const wl_interface dataControlOfferInterface = {"zwlr_data_control_offer_v1", 1, 2, offerRequests, 1, offerEvents};

// The source's and the offer's messages name no other interface: shared.
const wl_interface extDataControlManagerInterface = {"ext_data_control_manager_v1", 1, 3, extManagerRequests, 0, nullptr};
const wl_interface extDataControlDeviceInterface = {"ext_data_control_device_v1", 1, 3, extDeviceRequests, 4, extDeviceEvents};
const wl_interface extDataControlSourceInterface = {"ext_data_control_source_v1", 1, 2, sourceRequests, 2, sourceEvents};
const wl_interface extDataControlOfferInterface = {"ext_data_control_offer_v1", 1, 2, offerRequests, 1, offerEvents};

const DataControlTables wlrDataControl = {&dataControlManagerInterface, &dataControlDeviceInterface,
                                          &dataControlSourceInterface,  &dataControlOfferInterface,
                                          dataControlManagerVersion,    dataControlPrimarySince};
// Both versions are 1: the primary selection is there as soon as the protocol is.
const DataControlTables extDataControl = {&extDataControlManagerInterface, &extDataControlDeviceInterface,
                                          &extDataControlSourceInterface,  &extDataControlOfferInterface, 1, 1};

} // namespace voxlet::app::wlr
