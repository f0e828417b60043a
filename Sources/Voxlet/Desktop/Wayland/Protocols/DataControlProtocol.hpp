#pragma once

// The data-control protocols: a client reads and sets the clipboard and the
// primary selection without a focused surface. wlroots' own
// (zwlr_data_control_manager_v1, version 2) and its successor in the common
// staging set (ext_data_control_manager_v1, version 1) have the same
// requests and events in the same order; only the names, the versions and
// the primary selection's (from the start in ext) differ. Debian's
// wayland-protocols carries neither, so their interface tables are written
// here from the protocols' published definitions; the request numbers
// follow the order of declaration there.

#include "Voxlet/Desktop/Wayland/Protocols/ProtocolRequest.hpp"

#include <cstdint>

namespace voxlet::app::wlr {

extern const wl_interface dataControlManagerInterface; // zwlr_data_control_manager_v1
extern const wl_interface dataControlDeviceInterface;  // zwlr_data_control_device_v1
extern const wl_interface dataControlSourceInterface;  // zwlr_data_control_source_v1
extern const wl_interface dataControlOfferInterface;   // zwlr_data_control_offer_v1

extern const wl_interface extDataControlManagerInterface; // ext_data_control_manager_v1
extern const wl_interface extDataControlDeviceInterface;  // ext_data_control_device_v1
extern const wl_interface extDataControlSourceInterface;  // ext_data_control_source_v1
extern const wl_interface extDataControlOfferInterface;   // ext_data_control_offer_v1

inline constexpr std::uint32_t dataControlManagerVersion = 2;
// The version from which the device reports and sets the primary selection.
inline constexpr std::uint32_t dataControlPrimarySince = 2;

// One protocol's tables, and the versions the client speaks of it.
struct DataControlTables {
    const wl_interface* manager;
    const wl_interface* device;
    const wl_interface* source;
    const wl_interface* offer;
    std::uint32_t version;
    std::uint32_t primarySince;
};
extern const DataControlTables wlrDataControl;
extern const DataControlTables extDataControl;

struct DataControlManager;
struct DataControlDevice;
struct DataControlSource;
struct DataControlOffer;


// Events of each interface, in their order of declaration.
struct DataControlDeviceListener {
    void (*dataOffer)(void* data, DataControlDevice* device, DataControlOffer* offer);
    void (*selection)(void* data, DataControlDevice* device, DataControlOffer* offer);
    void (*finished)(void* data, DataControlDevice* device);
    void (*primarySelection)(void* data, DataControlDevice* device, DataControlOffer* offer);
};
struct DataControlSourceListener {
    void (*send)(void* data, DataControlSource* source, const char* mimeType, std::int32_t fd);
    void (*cancelled)(void* data, DataControlSource* source);
};
struct DataControlOfferListener {
    void (*offer)(void* data, DataControlOffer* offer, const char* mimeType);
};

// The manager: create_data_source, get_data_device, destroy.
// The object made has the interface of the manager's own protocol.
inline DataControlSource* createDataSource(DataControlManager* manager,
                                           const DataControlTables& tables = wlrDataControl) {
    return reinterpret_cast<DataControlSource*>(detail::request(manager, 0, tables.source, 0, nullptr));
}
inline DataControlDevice* getDataDevice(DataControlManager* manager, wl_seat* seat,
                                        const DataControlTables& tables = wlrDataControl) {
    return reinterpret_cast<DataControlDevice*>(detail::request(manager, 1, tables.device, 0, nullptr, seat));
}
inline void destroy(DataControlManager* manager) { detail::request(manager, 2, nullptr, WL_MARSHAL_FLAG_DESTROY); }

// The device: set_selection, destroy, set_primary_selection (wlr: from v2).
inline void setSelection(DataControlDevice* device, DataControlSource* source) {
    detail::request(device, 0, nullptr, 0, source);
}
inline void destroy(DataControlDevice* device) { detail::request(device, 1, nullptr, WL_MARSHAL_FLAG_DESTROY); }
inline void setPrimarySelection(DataControlDevice* device, DataControlSource* source) {
    detail::request(device, 2, nullptr, 0, source);
}

// The source: offer, destroy.
inline void offer(DataControlSource* source, const char* mimeType) { detail::request(source, 0, nullptr, 0, mimeType); }
inline void destroy(DataControlSource* source) { detail::request(source, 1, nullptr, WL_MARSHAL_FLAG_DESTROY); }

// The offer: receive, destroy.
inline void receive(DataControlOffer* offer, const char* mimeType, std::int32_t fd) {
    detail::request(offer, 0, nullptr, 0, mimeType, fd);
}
inline void destroy(DataControlOffer* offer) { detail::request(offer, 1, nullptr, WL_MARSHAL_FLAG_DESTROY); }

} // namespace voxlet::app::wlr
