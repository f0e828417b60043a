#include "Voxlet/Desktop/X11/HotKeyRegistrar.hpp"

#include "VoxletCore/Foundation/VLog.hpp"
#include "Voxlet/Desktop/HotKeyDescription.hpp"
#include "Voxlet/Desktop/HotKeyReadings.hpp"
#include "Voxlet/Desktop/KeyCodeTable.hpp"

#include "VoxletCore/Platform/SettingsStore.hpp"

#include <QCoreApplication>

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <cstdlib>

namespace voxlet::app {

namespace {

// The modifiers a hot key is told apart by; the lock modifiers are not.
constexpr std::uint16_t relevantModifiers =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

HotKeyRegistrar* currentRegistrar = nullptr;

std::string describe(const HotKey& key) {
    return modifierPrefix(key.modifierFlags) + "key " + std::to_string(key.keyCode);
}

} // namespace

HotKeyRegistrar::HotKeyRegistrar(std::optional<X11Session> session, SettingsStore& settings)
    : session_(session), settings_(settings) {
    currentRegistrar = this;
    if (!session_) return;
    numLockMask_ = session_->modifierMaskOf(XK_Num_Lock);
    scrollLockMask_ = session_->modifierMaskOf(XK_Scroll_Lock);
    if (session_->display()) {
        Bool supported = False;
        XkbSetDetectableAutoRepeat(session_->display(), True, &supported);
        detectableAutoRepeat_ = supported == True;
    }
    if (!detectableAutoRepeat_) {
        vlog(VLogLevel::warning, "HotKeys: detectable auto-repeat is not available; a held hot key may repeat");
    }
    QCoreApplication::instance()->installNativeEventFilter(this);
}

HotKeyRegistrar* HotKeyRegistrar::current() { return currentRegistrar; }

HotKeyRegistrar::~HotKeyRegistrar() {
    if (currentRegistrar == this) currentRegistrar = nullptr;
    if (auto* application = QCoreApplication::instance()) application->removeNativeEventFilter(this);
    for (auto& [name, binding] : bindings_) {
        ungrab(binding);
        if (writesReadings_) HotKeyReadings::shared().forget(name);
    }
    flush();
}

std::optional<HotKey> HotKeyRegistrar::shortcut(const std::string& name) const {
    return HotKey::storedIn(settings_, name);
}

void HotKeyRegistrar::setShortcut(const std::string& name, HotKey key) {
    settings_.set(HotKey::settingsKey(name), key.storedText());
    const auto found = bindings_.find(name);
    if (found != bindings_.end() && !suspended_) grab(name, found->second);
}

void HotKeyRegistrar::onKeyUp(const std::string& name, std::function<void()> handler) {
    auto& binding = bindings_[name];
    binding.handler = std::move(handler);
    if (!suspended_) grab(name, binding);
}

void HotKeyRegistrar::suspendGrabs() {
    if (suspended_) return;
    suspended_ = true;
    for (auto& [name, binding] : bindings_) ungrab(binding);
    flush();
}

void HotKeyRegistrar::resumeGrabs() {
    if (!suspended_) return;
    suspended_ = false;
    for (auto& [name, binding] : bindings_) grab(name, binding);
    flush();
}

void HotKeyRegistrar::keyReleased(const std::string& name) {
    const auto found = bindings_.find(name);
    if (found == bindings_.end()) return;
    // A handler may register hot keys itself; it runs on its own copy.
    const auto handler = found->second.handler;
    if (handler) handler();
}

std::vector<std::string> HotKeyRegistrar::names() const {
    std::vector<std::string> names;
    for (const auto& [name, binding] : bindings_) {
        if (binding.handler) names.push_back(name);
    }
    return names;
}

void HotKeyRegistrar::flush() {
    if (session_) xcb_flush(session_->connection());
}

bool HotKeyRegistrar::isGrabbed(const std::string& name) const {
    const auto found = bindings_.find(name);
    return found != bindings_.end() && found->second.grabbed;
}

std::vector<std::uint16_t> HotKeyRegistrar::lockCombinations() const {
    const std::uint16_t locks[] = {XCB_MOD_MASK_LOCK, numLockMask_, scrollLockMask_};
    std::vector<std::uint16_t> combinations{0};
    for (const std::uint16_t lock : locks) {
        if (lock == 0) continue;
        const auto count = combinations.size();
        for (std::size_t i = 0; i < count; ++i) {
            const auto combined = static_cast<std::uint16_t>(combinations[i] | lock);
            bool known = false;
            for (const auto existing : combinations) known = known || existing == combined;
            if (!known) combinations.push_back(combined);
        }
    }
    return combinations;
}

void HotKeyRegistrar::ungrab(Binding& binding) {
    if (session_ && binding.grabbed && binding.keycode) {
        for (const auto locks : lockCombinations()) {
            xcb_ungrab_key(session_->connection(), *binding.keycode, session_->root(),
                           static_cast<std::uint16_t>(binding.modifiers | locks));
        }
    }
    binding.grabbed = false;
    binding.pressed = false;
}

void HotKeyRegistrar::grab(const std::string& name, Binding& binding) {
    // The session's own route binds and reads the hot keys.
    if (!session_) return;
    ungrab(binding);
    binding.keycode.reset();
    const auto key = shortcut(name);
    if (!key) {
        vlog(VLogLevel::warning, "{}", "HotKeys: no shortcut stored for " + name);
        if (writesReadings_) HotKeyReadings::shared().forget(name);
        return;
    }
    const auto symbol = KeyCodeTable::keysym(key->keyCode);
    binding.keycode = symbol ? session_->keycodeOf(*symbol) : std::nullopt;
    binding.modifiers = KeyCodeTable::xModifiers(key->modifierFlags);
    if (!binding.keycode) {
        vlog(VLogLevel::warning, "{}", "HotKeys: " + describe(*key) + " for " + name + " has no key on this keyboard");
        if (writesReadings_) HotKeyReadings::shared().set(name, HotKeyReading::refused);
        return;
    }
    // Checked requests: a refusal comes back here as an error reply instead
    // of reaching Xlib's default handler, which would end the process.
    std::vector<xcb_void_cookie_t> cookies;
    for (const auto locks : lockCombinations()) {
        // Not owner events: with one of the program's own windows focused
        // (the settings window) the key would be reported to that window,
        // not to the root where the filter looks for it.
        cookies.push_back(xcb_grab_key_checked(session_->connection(), 0, session_->root(),
                                               static_cast<std::uint16_t>(binding.modifiers | locks), *binding.keycode,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    bool refused = false;
    for (const auto cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(session_->connection(), cookie)) {
            refused = true;
            std::free(error);
        }
    }
    binding.grabbed = true;
    if (refused) {
        // Half a grab would work with some lock states and not others; none
        // is clearer.
        ungrab(binding);
        vlog(VLogLevel::warning, "{}", "HotKeys: " + describe(*key) + " for " + name +
                      " is already taken by another program; that hot key is not available");
    }
    if (writesReadings_) HotKeyReadings::shared().set(name, refused ? HotKeyReading::refused : HotKeyReading::bound);
    flush();
}

bool HotKeyRegistrar::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (!session_ || eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const auto type = event->response_type & ~0x80;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
    if (key->event != session_->root()) return false;
    for (auto& [name, binding] : bindings_) {
        if (!binding.grabbed || !binding.keycode || key->detail != *binding.keycode) continue;
        if (type == XCB_KEY_PRESS) {
            if ((key->state & relevantModifiers) != binding.modifiers) continue;
            // A held key repeats presses only; its one release follows.
            binding.pressed = true;
            return true;
        }
        if (!binding.pressed) continue;
        // The modifiers may be up already (released first), so the release
        // is matched by the key of the press it ends.
        binding.pressed = false;
        // A handler may register hot keys itself; it runs on its own copy.
        const auto handler = binding.handler;
        if (handler) handler();
        return true;
    }
    return false;
}

} // namespace voxlet::app
