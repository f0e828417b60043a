#include "Voxlet/Desktop/Wayland/VirtualKeyboardPoster.hpp"

#include "Voxlet/Desktop/KeyCodeTable.hpp"
#include "Voxlet/Desktop/Wayland/Protocols/VirtualKeyboardProtocol.hpp"

#include "VoxletCore/Foundation/VLog.hpp"

#include <wayland-client.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string_view>

namespace voxlet::app {

namespace {

struct Globals {
    wlr::VirtualKeyboardManager* manager = nullptr;
    wl_seat* seat = nullptr;
};

void noteGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
    auto& globals = *static_cast<Globals*>(data);
    const std::string_view offered(interface);
    if (offered == wlr::virtualKeyboardManagerInterface.name && !globals.manager) {
        globals.manager = static_cast<wlr::VirtualKeyboardManager*>(
            wl_registry_bind(registry, name, &wlr::virtualKeyboardManagerInterface,
                             std::min(version, wlr::virtualKeyboardManagerVersion)));
    } else if (offered == wl_seat_interface.name && !globals.seat) {
        // The first seat: a desktop session has one.
        globals.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    }
}

void forgetGlobal(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registryListener = {noteGlobal, forgetGlobal};

// The compositor's virtual keyboard. Requests only: the connection has
// nothing to listen to, so it is used from the posting thread alone.
class WaylandVirtualKeyboard final : public VirtualKeyboardDevice {
public:
    WaylandVirtualKeyboard(wl_display* display, Globals globals, wlr::VirtualKeyboard* keyboard)
        : display_(display), globals_(globals), keyboard_(keyboard) {}
    ~WaylandVirtualKeyboard() override {
        wlr::destroy(keyboard_);
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(globals_.manager));
        wl_seat_destroy(globals_.seat);
        wl_display_roundtrip(display_);
        wl_display_disconnect(display_);
    }

    void keymap(int fd, std::uint32_t size) override {
        wlr::keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, size);
    }
    void key(std::uint32_t evdevCode, bool pressed) override {
        wlr::key(keyboard_, now(), evdevCode,
                 pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    }
    void modifiers(const VirtualKeymap::Modifiers& m) override {
        wlr::modifiers(keyboard_, m.depressed, m.latched, m.locked, m.group);
    }
    // A round trip: the keys are the compositor's before the caller goes on.
    void flush() override { wl_display_roundtrip(display_); }

private:
    static std::uint32_t now() {
        return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    }

    wl_display* display_;
    Globals globals_;
    wlr::VirtualKeyboard* keyboard_;
};

} // namespace

std::unique_ptr<VirtualKeyboardDevice> VirtualKeyboardDevice::connect() {
    wl_display* display = wl_display_connect(nullptr);
    if (!display) return nullptr;
    Globals globals;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &globals);
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
    if (!globals.manager || !globals.seat) {
        if (globals.manager) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(globals.manager));
        if (globals.seat) wl_seat_destroy(globals.seat);
        wl_display_disconnect(display);
        return nullptr;
    }
    auto* keyboard = wlr::createVirtualKeyboard(globals.manager, globals.seat);
    return std::make_unique<WaylandVirtualKeyboard>(display, globals, keyboard);
}

VirtualKeyboardDevice* VirtualKeyboardPoster::device() {
    if (tried_) return device_.get();
    tried_ = true;
    keymap_ = VirtualKeymap::make();
    if (!keymap_) {
        vlog(VLogLevel::error, "Keys: Voxlet's keymap did not compile; no key is posted");
        return nullptr;
    }
    device_ = factory_();
    if (!device_) {
        vlog(VLogLevel::warning, "Keys: the compositor offers no virtual keyboard; no key is posted");
        return nullptr;
    }
    std::uint32_t size = 0;
    const int fd = keymap_->sharedFile(size);
    if (fd < 0) {
        vlog(VLogLevel::error, "Keys: the keymap could not be shared; no key is posted");
        device_.reset();
        return nullptr;
    }
    device_->keymap(fd, size);
    // The request carries a duplicate of the descriptor.
    ::close(fd);
    device_->flush();
    return device_.get();
}

void VirtualKeyboardPoster::prepare() {
    std::lock_guard lock(mutex_);
    device();
}

std::optional<KeyEvent> VirtualKeyboardPoster::makeKeyEvent(std::uint16_t virtualKeyCode, bool keyDown) {
    const auto symbol = KeyCodeTable::keysym(virtualKeyCode);
    if (!symbol) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (!device() || !keymap_->evdevCode(*symbol)) return std::nullopt;
    return KeyEvent{virtualKeyCode, *symbol, keyDown, 0};
}

void VirtualKeyboardPoster::post(const KeyEvent& event) {
    std::lock_guard lock(mutex_);
    auto* keyboard = device();
    if (!keyboard) return;
    for (const auto& [keysym, pressed] : KeyCodeTable::chordHalf(event.serverKeyCode, event.keyDown, event.flags)) {
        const auto code = keymap_->evdevCode(keysym);
        if (!code) continue;
        keyboard->key(*code, pressed);
        keyboard->modifiers(keymap_->update(*code, pressed));
    }
    keyboard->flush();
}

} // namespace voxlet::app
