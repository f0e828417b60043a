/*
 * Offers the registrar's hot keys to the GlobalShortcuts portal and turns the portal's press and
 * release signals into the registrar's key-up. What the portal reports as bound is mirrored into
 * the shared readings. The owner sets fellBack before calling bind(), since it runs when the
 * portal's session ends.
 */
#include "Voxlet/Desktop/Routes/PortalHotKeys.hpp"

#include "Voxlet/Desktop/HotKeyReadings.hpp"
#include "Voxlet/Desktop/X11/HotKeyRegistrar.hpp"

#include "VoxletCore/Foundation/VLog.hpp"


#include <QMetaObject>

namespace voxlet::app {

PortalHotKeys::PortalHotKeys(HotKeyRegistrar& registrar, QDBusConnection bus) : registrar_(registrar) {
    GlobalShortcutsPortal::Options options;
    options.bus = std::move(bus);
    // A set, so repeated presses of one id count once: press, press, release, release reaches the
    // registrar a single time.
    options.pressed = [this](const std::string& id) { pressed_.insert(id); };
    options.released = [this](const std::string& id) {
        // A release ends the press it follows; a stray one does nothing.
        if (pressed_.erase(id) == 0) return;
        registrar_.keyReleased(id);
    };
    options.boundChanged = [this](const std::vector<GlobalShortcutsPortal::Binding>& bound) { boundChanged(bound); };
    options.ended = [this](GlobalShortcutsPortal::State) {
        // Presses still open are dropped first, so a late release cannot fire a hot key after the
        // portal has ended.
        pressed_.clear();
        if (fellBack) fellBack();
    };
    options.log = [](const std::string& line) { vlog(VLogLevel::info, "{}", line); };
    portal_ = std::make_unique<GlobalShortcutsPortal>(std::move(options));
}

PortalHotKeys::~PortalHotKeys() {
    for (const auto& name : read_) HotKeyReadings::shared().forget(name);
}

void PortalHotKeys::bind() {
    std::vector<GlobalShortcutsPortal::Shortcut> shortcuts;
    for (const auto& name : registrar_.names()) {
        const auto key = registrar_.shortcut(name);
        // A name with no stored shortcut, or one the portal cannot express as a trigger, is still
        // offered, with an empty trigger.
        const auto trigger = key ? GlobalShortcutsPortal::preferredTrigger(key->modifierFlags, key->keyCode) : std::nullopt;
        shortcuts.push_back({name, HotKeyReadings::title(name), trigger.value_or("")});
    }
    if (shortcuts.empty()) return;
    portal_->bind(std::move(shortcuts));
}

// Takes the full list of bindings, not a change to it. If read_ holds listen and readSelection and
// only listen arrives, readSelection is forgotten and read_ becomes listen alone; an empty list
// forgets both.
void PortalHotKeys::boundChanged(const std::vector<GlobalShortcutsPortal::Binding>& bound) {
    auto& readings = HotKeyReadings::shared();
    std::set<std::string> now;
    for (const auto& binding : bound) {
        now.insert(binding.id);
        readings.set(binding.id, HotKeyReading::boundByDesktop);
        readings.setBoundAs(binding.id, binding.triggerDescription);
    }
    // A name the desktop no longer binds has not been bound.
    for (const auto& name : read_) {
        if (!now.count(name)) readings.forget(name);
    }
    read_ = std::move(now);
}

} // namespace voxlet::app
