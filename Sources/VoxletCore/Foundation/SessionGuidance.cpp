/*
 * Picks which of the fixed guidance texts fit a session. Both functions only read the routes they
 * are given and keep no state, so they can be called in any order and again whenever the routes
 * change. One builds the step lists, keyboard advice before shortcut advice; the other gives at
 * most one sentence about the portal's question.
 */
#include "VoxletCore/Foundation/SessionGuidance.hpp"

namespace voxlet::SessionGuidance::Wayland {

std::vector<Section> sectionsFor(const SessionRoutes& routes) {
    std::vector<Section> sections;
    const auto kind = routes.probe.kind();
    // Tested before postedKeys, so a refused session gets the restart steps and not the install
    // steps as well.
    if (routes.refused()) {
        sections.push_back(refusedKeyboard);
    } else if (routes.postedKeys == SessionRoutes::PostedKeys::none) {
        switch (kind) {
        case DesktopKind::gnome: sections.push_back(gnomeNoKeyboard); break;
        case DesktopKind::kde: sections.push_back(kdeNoKeyboard); break;
        default: sections.push_back(compositorNoKeyboard); break;
        }
    }
    // Roads the user binds by hand are said too.
    if (routes.hotKeys == SessionRoutes::HotKeys::compositorBindings) {
        sections.push_back(compositorShortcuts);
    } else if (routes.hotKeys == SessionRoutes::HotKeys::systemSettings ||
               routes.hotKeys == SessionRoutes::HotKeys::compositorSettings) {
        sections.push_back(otherShortcuts);
    } else if (routes.hotKeys == SessionRoutes::HotKeys::none) {
        // No default here, unlike the keyboard switch: a kind added to DesktopKind yields no
        // shortcut section until it gets a case.
        switch (kind) {
        case DesktopKind::gnome: sections.push_back(gnomeShortcuts); break;
        case DesktopKind::kde: sections.push_back(kdeShortcuts); break;
        case DesktopKind::sway:
        case DesktopKind::hyprland:
        case DesktopKind::river: sections.push_back(compositorShortcuts); break;
        case DesktopKind::unnamed:
        case DesktopKind::other: sections.push_back(otherShortcuts); break;
        }
    }
    return sections;
}

std::optional<std::string_view> consentNoteFor(const SessionRoutes& routes) {
    // After a refusal the refusedKeyboard section already says what to tick, so the note is left
    // out.
    if (routes.refused() || routes.postedKeys != SessionRoutes::PostedKeys::remoteDesktopPortal) return std::nullopt;
    switch (routes.consent) {
    case SessionRoutes::Consent::asksEachStart: return consentNote;
    case SessionRoutes::Consent::asksOnce: return consentOnceNote;
    case SessionRoutes::Consent::grantsWithoutAsking:
    case SessionRoutes::Consent::none: break;
    }
    return std::nullopt;
}

} // namespace voxlet::SessionGuidance::Wayland
