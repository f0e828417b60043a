/*
 * Keeps the settings, kglobalaccel and the shared HotKeyReadings in step for both hot keys. The
 * settings or a default propose a combination, the KGlobalAccelShortcuts object answers with the
 * one in force, and store() writes that answer back and publishes it. bind(), record() and the
 * changed callback all end in store().
 */
#include "Voxlet/Desktop/Wayland/KdeHotKeys.hpp"

#include "Voxlet/Desktop/HotKeyReadings.hpp"

#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

namespace voxlet::app {

namespace {

KdeHotKeys* currentHotKeys = nullptr;

struct Action {
    const char* name;
    const char* friendlyName;
};
// `name` keys the settings, the readings and the shortcuts alike, and bind() compares it with
// "listen" to choose a default.
constexpr Action actions[] = {{"listen", "Listen"}, {"readSelection", "Read Selection"}};

} // namespace

KdeHotKeys::KdeHotKeys(SettingsStore& settings, Released released, QDBusConnection bus) : settings_(settings) {
    KGlobalAccelShortcuts::Options options;
    options.bus = std::move(bus);
    options.key = [released = std::move(released)](const std::string& name, bool pressed) {
        // As on X11, a hot key acts at its release.
        if (!pressed && released) released(name);
    };
    options.changed = [this](const std::string& name, std::optional<HotKey> key) {
        vlog(VLogLevel::info, "HotKeys: {} changed in the system settings", name);
        store(name, key);
    };
    shortcuts_ = std::make_unique<KGlobalAccelShortcuts>(std::move(options));
    currentHotKeys = this;
}

KdeHotKeys::~KdeHotKeys() {
    // An instance built before this one ends has already taken the pointer, and it must stay
    // current.
    if (currentHotKeys == this) currentHotKeys = nullptr;
    for (const auto& action : actions) HotKeyReadings::shared().forget(action.name);
}

KdeHotKeys* KdeHotKeys::current() { return currentHotKeys; }

bool KdeHotKeys::bind(const HotKey& listenDefault, const HotKey& readDefault) {
    bool any = false;
    for (const auto& action : actions) {
        const auto stored = HotKey::storedIn(settings_, action.name);
        const HotKey wanted = stored.value_or(std::string_view(action.name) == "listen" ? listenDefault : readDefault);
        const auto inForce = shortcuts_->bind(action.name, action.friendlyName, wanted);
        // One combination in force is enough for true, even when the other action got none.
        any = any || inForce.has_value();
        store(action.name, inForce);
    }
    return any;
}

void KdeHotKeys::record(const std::string& name, const HotKey& key) {
    // Written before store() compares: if kglobalaccel takes `key` as it is, store() finds the
    // same combination and does not write again. If it takes none, the recorded text stays in the
    // settings.
    settings_.set(HotKey::settingsKey(name), key.storedText());
    store(name, shortcuts_->replace(name, key));
}

void KdeHotKeys::store(const std::string& name, std::optional<HotKey> key) {
    if (!key) {
        // kglobalaccel has no combination for it: pressing nothing reaches us.
        HotKeyReadings::shared().set(name, HotKeyReading::refused);
        return;
    }
    // An action with nothing stored also differs, so a default put in force at the first start is
    // written to the settings here.
    if (HotKey::storedIn(settings_, name) != key) {
        settings_.set(HotKey::settingsKey(name), key->storedText());
        // The readings' observers (the tray, Help, the General page) read
        // the combination again: it changed though the reading did not.
        HotKeyReadings::shared().forget(name);
    }
    HotKeyReadings::shared().set(name, HotKeyReading::boundByDesktop);
}

} // namespace voxlet::app
