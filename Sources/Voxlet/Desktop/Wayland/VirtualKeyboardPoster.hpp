#pragma once

#include "Voxlet/Desktop/EventPosting.hpp"
#include "Voxlet/Desktop/Wayland/VirtualKeymap.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace voxlet::app {

// Where a virtual keyboard's requests go: the compositor's
// zwp_virtual_keyboard_v1 object, or a recorder in tests.
class VirtualKeyboardDevice {
public:
    virtual ~VirtualKeyboardDevice() = default;
    // The keymap, as a file the device may map; sent before any key.
    virtual void keymap(int fd, std::uint32_t size) = 0;
    virtual void key(std::uint32_t evdevCode, bool pressed) = 0;
    virtual void modifiers(const VirtualKeymap::Modifiers& modifiers) = 0;
    // After each key: a wl_display.sync round trip, so the compositor has
    // handled the key when this returns true; false on a protocol error, a
    // broken connection, or no answer within `answerBound`.
    virtual bool flush() { return true; }
    static constexpr std::chrono::milliseconds answerBound{500};

    // The compositor's virtual keyboard on a Wayland connection of its own
    // (WAYLAND_DISPLAY); none where the compositor offers no
    // zwp_virtual_keyboard_manager_v1 or no seat.
    static std::unique_ptr<VirtualKeyboardDevice> connect();
};

// Posts keys through a virtual keyboard with Voxlet's own keymap, in the X11
// poster's chord order, telling the compositor the modifiers after each key
// and waiting for its round trip before the next (on the I/O executor, never
// on the GUI thread). The device is made at the first key (a seat gains a
// keyboard then) and kept while its connection works: one that failed is
// made again at the next key. Like the portal's keyboard it cannot see or
// release the user's physical keys: the caller waits for the hot key's own
// release.
class VirtualKeyboardPoster final : public EventPosting {
public:
    using DeviceFactory = std::unique_ptr<VirtualKeyboardDevice> (*)();
    explicit VirtualKeyboardPoster(DeviceFactory factory = &VirtualKeyboardDevice::connect) : factory_(factory) {}

    // None for a key the keymap lacks, or where no virtual keyboard can be
    // made.
    std::optional<KeyEvent> makeKeyEvent(std::uint16_t virtualKeyCode, bool keyDown) override;
    concurrency::Task<bool> post(KeyEvent event) override;
    // Makes the device now, if it is not made yet (any thread).
    void prepare();

private:
    // The device with the keymap sent, made at the first call; null where
    // none can be made (asked once).
    VirtualKeyboardDevice* device();

    DeviceFactory factory_;
    std::mutex mutex_;
    bool tried_ = false;
    std::optional<VirtualKeymap> keymap_;
    std::unique_ptr<VirtualKeyboardDevice> device_;
};

} // namespace voxlet::app
