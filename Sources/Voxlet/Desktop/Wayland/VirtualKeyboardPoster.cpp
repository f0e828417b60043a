/*
 * Turns key events into requests on a Wayland connection of the program's own and waits for the
 * compositor to answer each one. The poster's entry points take one mutex and go through device(),
 * which on first use compiles the keymap, connects, hands the keymap over and waits for an answer.
 * A posted event is split into key symbols, each looked up in the keymap, sent as a key with the
 * modifier state that follows from it, and flushed before the next. The keymap and the device
 * belong together: a key that gets no answer drops both, so the next call starts afresh with no
 * modifier held.
 */
#include "Voxlet/Desktop/Wayland/VirtualKeyboardPoster.hpp"

#include "Voxlet/Desktop/KeyCodeTable.hpp"
#include "Voxlet/Desktop/Wayland/Protocols/VirtualKeyboardProtocol.hpp"

#include "VoxletCore/Foundation/VLog.hpp"

#include "Concurrency/IOExecutor.hpp"
#include "Concurrency/SwitchTo.hpp"

#include <wayland-client.h>

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <string_view>

namespace voxlet::app {

namespace {

// Filled by the registry listener during connect(), then copied into the device, which owns both
// proxies from there on.
struct Globals {
    wlr::VirtualKeyboardManager* manager = nullptr;
    wl_seat* seat = nullptr;
};

void noteGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
    auto& globals = *static_cast<Globals*>(data);
    const std::string_view offered(interface);
    // The first match is kept. The bind uses the lower of the offered version and the one the
    // interface tables describe, since binding above either is a protocol error: a compositor
    // offering 2 is bound at 1.
    if (offered == wlr::virtualKeyboardManagerInterface.name && !globals.manager) {
        globals.manager = static_cast<wlr::VirtualKeyboardManager*>(
            wl_registry_bind(registry, name, &wlr::virtualKeyboardManagerInterface,
                             std::min(version, wlr::virtualKeyboardManagerVersion)));
    } else if (offered == wl_seat_interface.name && !globals.seat) {
        // The first seat: a desktop session has one.
        globals.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    }
}

// Globals are read once, in connect(), so a removal changes nothing; the entry exists because
// libwayland calls through the listener table and needs a function there.
void forgetGlobal(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registryListener = {noteGlobal, forgetGlobal};

// The compositor's virtual keyboard. Requests only: the connection has
// nothing to listen to, so it is used from the posting thread alone.
class WaylandVirtualKeyboard final : public VirtualKeyboardDevice {
public:
    WaylandVirtualKeyboard(wl_display* display, Globals globals, wlr::VirtualKeyboard* keyboard)
        : display_(display), globals_(globals), keyboard_(keyboard) {}
    ~WaylandVirtualKeyboard() override {
        // Objects go in reverse order of creation. The round trip sends the buffered destroy
        // request and lets the compositor handle it before the connection closes.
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
        // Key state constants are wl_keyboard's, as the protocol shares them; the code goes out as
        // evdev, without xkb's offset of 8.
        wlr::key(keyboard_, now(), evdevCode,
                 pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    }
    void modifiers(const VirtualKeymap::Modifiers& m) override {
        wlr::modifiers(keyboard_, m.depressed, m.latched, m.locked, m.group);
    }
    // A round trip bounded in time: the compositor answers the sync after
    // every request before it, or the connection has failed.
    bool flush() override {
        bool done = false;
        auto* callback = wl_display_sync(display_);
        wl_callback_add_listener(callback, &syncListener, &done);
        const bool answered = awaitDone(done);
        // A late answer to a destroyed callback is dropped by the library.
        wl_callback_destroy(callback);
        // An answered sync alone is not enough: a protocol error raised by an earlier request
        // shows up as the display's error.
        return answered && wl_display_get_error(display_) == 0;
    }

private:
    static void syncDone(void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }
    static constexpr wl_callback_listener syncListener = {syncDone};

    // Reads the connection's events until `done`, at most answerBound; false
    // on an error of the connection or at the bound.
    bool awaitDone(const bool& done) {
        const auto deadline = std::chrono::steady_clock::now() + answerBound;
        while (!done) {
            // A read may be prepared only while the event queue is empty, so queued events are
            // dispatched first. After it succeeds, each way out must either read or cancel.
            while (wl_display_prepare_read(display_) != 0) {
                if (wl_display_dispatch_pending(display_) < 0) return false;
            }
            // The dispatching above may have run syncDone already; polling now would wait for an
            // event that need not come.
            if (done) {
                wl_display_cancel_read(display_);
                break;
            }
            // Without this the sync request could stay in the client's buffer and never be
            // answered. EAGAIN means the socket is full for now; the flush is tried again on the
            // next turn.
            if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
                wl_display_cancel_read(display_);
                return false;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                wl_display_cancel_read(display_);
                return false;
            }
            pollfd descriptor{wl_display_get_fd(display_), POLLIN, 0};
            // The cast above drops fractions of a millisecond, so one is added: with 12.7 ms left,
            // left is 12 and the poll waits up to 13, not waking just short of the deadline.
            const int ready = ::poll(&descriptor, 1, static_cast<int>(left.count()) + 1);
            if (ready <= 0) {
                wl_display_cancel_read(display_);
                if (ready < 0 && errno == EINTR) continue;
                if (ready < 0) return false;
                // A timeout is not decided here: the next turn dispatches what is queued and then
                // finds no time left.
                continue;
            }
            if (wl_display_read_events(display_) < 0) return false;
            if (wl_display_dispatch_pending(display_) < 0) return false;
        }
        return true;
    }

    // Milliseconds of the steady clock cut to the protocol's 32 bits; the value wraps after about
    // 49.7 days, so only differences between stamps mean anything.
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
    // The compositor announces its globals before it answers this sync, so one round trip is
    // enough to fill the struct. The registry is destroyed right after, because its listener
    // points at a local variable.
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

// Call with mutex_ held. tried_ makes a failure final where trying again would not help (no
// keymap, no virtual keyboard, no shared file): later calls return null at once and log nothing
// more. Only a missing answer clears it. A non-null result implies that keymap_ is set.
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
    if (!device_->flush()) {
        vlog(VLogLevel::warning, "Keys: the virtual keyboard's keymap had no answer from the compositor; no key is posted");
        device_.reset();
        tried_ = false;
        return nullptr;
    }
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
    // device() must come first, as it is what fills keymap_. The first call may therefore block
    // while the connection is made.
    if (!device() || !keymap_->evdevCode(*symbol)) return std::nullopt;
    return KeyEvent{virtualKeyCode, *symbol, keyDown, 0};
}

concurrency::Task<bool> VirtualKeyboardPoster::post(KeyEvent event) {
    // Each round trip blocks its caller: a worker of the I/O executor waits.
    co_await concurrency::switchTo(concurrency::ioExecutor());
    // Taken after the switch and held to the end with no suspension in between, so it is released
    // on the thread that locked it, and the keys of two posts cannot interleave.
    std::lock_guard lock(mutex_);
    auto* keyboard = device();
    if (!keyboard) co_return false;
    bool taken = true;
    for (const auto& [keysym, pressed] : KeyCodeTable::chordHalf(event.serverKeyCode, event.keyDown, event.flags)) {
        const auto code = keymap_->evdevCode(keysym);
        // A symbol the keymap lacks is skipped and does not make the post fail.
        if (!code) continue;
        keyboard->key(*code, pressed);
        // The compositor is told the modifiers explicitly. For a left Control press the key goes
        // out first, then a depressed mask with Control set, so the next key is read as modified.
        keyboard->modifiers(keymap_->update(*code, pressed));
        if (keyboard->flush()) continue;
        taken = false;
        break;
    }
    if (!taken) {
        // The connection failed or the compositor is not answering: the
        // device is given up (the compositor releases what it held) and a
        // new one is made for the next key.
        vlog(VLogLevel::warning, "Keys: the compositor gave no answer to a virtual keyboard's key; the key was not taken");
        device_.reset();
        // The xkb state may still count a modifier as held; a new keymap starts with none,
        // matching the new device. Clearing tried_ is what lets device() build again.
        keymap_.reset();
        tried_ = false;
    }
    co_return taken;
}

} // namespace voxlet::app
