#pragma once

#include "Voxlet/Desktop/Wayland/GlobalShortcutsPortal.hpp"

#include <functional>
#include <memory>
#include <set>
#include <string>

namespace voxlet::app {

class HotKeyRegistrar;

// The hot keys through the GlobalShortcuts portal, where that is the
// session's road: each name of the registrar is offered with its title and
// its stored shortcut as the preferred trigger; the desktop's press
// (Activated) and release (Deactivated) of a bound shortcut run the name's
// key-up handler on the release, as an X grab does. Each name's reading says
// what the portal bound (bound by the desktop, under the desktop's own name
// for the combination). A binding that answers no shortcut, fails or is
// closed leaves no reading and hands the hot keys to the next road
// (`fellBack`). GUI thread.
class PortalHotKeys {
public:
    PortalHotKeys(HotKeyRegistrar& registrar, QDBusConnection bus = QDBusConnection::sessionBus());
    ~PortalHotKeys();
    PortalHotKeys(const PortalHotKeys&) = delete;
    PortalHotKeys& operator=(const PortalHotKeys&) = delete;

    // Binds the registrar's names with their handlers registered; once per
    // session (again after one ended).
    void bind();
    GlobalShortcutsPortal::State state() const { return portal_->state(); }

    // Runs when the portal left the hot keys to the next road.
    std::function<void()> fellBack;

private:
    void boundChanged(const std::vector<GlobalShortcutsPortal::Binding>& bound);

    HotKeyRegistrar& registrar_;
    std::unique_ptr<GlobalShortcutsPortal> portal_;
    std::set<std::string> pressed_;
    std::set<std::string> read_; // the names with a reading of ours
};

} // namespace voxlet::app
