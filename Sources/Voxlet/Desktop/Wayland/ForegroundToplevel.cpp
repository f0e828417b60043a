#include "Voxlet/Desktop/Wayland/ForegroundToplevel.hpp"

#include "Voxlet/Desktop/Wayland/Protocols/ForeignToplevelProtocol.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>

namespace voxlet::app::ForegroundToplevel {

namespace {

struct Window {
    std::string appId;
    bool activated = false;
};

struct Reading {
    wlr::ForeignToplevelManager* manager = nullptr;
    std::map<wlr::ForeignToplevelHandle*, Window> windows;
};

void noteGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
    auto& reading = *static_cast<Reading*>(data);
    if (std::string_view(interface) == wlr::foreignToplevelManagerInterface.name && !reading.manager) {
        reading.manager = static_cast<wlr::ForeignToplevelManager*>(
            wl_registry_bind(registry, name, &wlr::foreignToplevelManagerInterface,
                             std::min(version, wlr::foreignToplevelManagerVersion)));
    }
}

void forgetGlobal(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registryListener = {noteGlobal, forgetGlobal};

void title(void*, wlr::ForeignToplevelHandle*, const char*) {}
void appId(void* data, wlr::ForeignToplevelHandle* handle, const char* id) {
    static_cast<Reading*>(data)->windows[handle].appId = id;
}
void output(void*, wlr::ForeignToplevelHandle*, wl_output*) {}
void state(void* data, wlr::ForeignToplevelHandle* handle, wl_array* states) {
    // An array of 32-bit state values.
    const auto count = states->size / sizeof(std::uint32_t);
    const auto* values = static_cast<const std::uint32_t*>(states->data);
    static_cast<Reading*>(data)->windows[handle].activated =
        std::find(values, values + count, static_cast<std::uint32_t>(wlr::ToplevelState::activated)) !=
        values + count;
}
void done(void*, wlr::ForeignToplevelHandle*) {}
void closed(void* data, wlr::ForeignToplevelHandle* handle) { static_cast<Reading*>(data)->windows[handle] = {}; }
void parent(void*, wlr::ForeignToplevelHandle*, wlr::ForeignToplevelHandle*) {}

const wlr::ForeignToplevelHandleListener handleListener = {title, appId, output, output, state, done, closed, parent};

void toplevel(void* data, wlr::ForeignToplevelManager*, wlr::ForeignToplevelHandle* handle) {
    static_cast<Reading*>(data)->windows[handle];
    wlr::addListener(handle, &handleListener, data);
}
void finished(void*, wlr::ForeignToplevelManager*) {}

const wlr::ForeignToplevelManagerListener managerListener = {toplevel, finished};

} // namespace

std::optional<std::string> activatedAppId(const std::string& display) {
    std::unique_ptr<wl_display, decltype(&wl_display_disconnect)> connection(
        wl_display_connect(display.empty() ? nullptr : display.c_str()), &wl_display_disconnect);
    if (!connection) return std::nullopt;
    Reading reading;
    wl_registry* registry = wl_display_get_registry(connection.get());
    wl_registry_add_listener(registry, &registryListener, &reading);
    const bool answered = wl_display_roundtrip(connection.get()) >= 0;
    wl_registry_destroy(registry);
    if (!answered || !reading.manager) return std::nullopt;
    wlr::addListener(reading.manager, &managerListener, &reading);
    // The first round trip brings the toplevels, the second their app ids
    // and states.
    const bool read = wl_display_roundtrip(connection.get()) >= 0 && wl_display_roundtrip(connection.get()) >= 0;
    std::optional<std::string> front;
    for (auto& [handle, window] : reading.windows) {
        if (read && window.activated && !window.appId.empty()) front = window.appId;
        wlr::destroy(handle);
    }
    // The manager has no destructor request: it is stopped, then let go
    // with the connection.
    wlr::stop(reading.manager);
    wl_display_flush(connection.get());
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(reading.manager));
    return front;
}

} // namespace voxlet::app::ForegroundToplevel
