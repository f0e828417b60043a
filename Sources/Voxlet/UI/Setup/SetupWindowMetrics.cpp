#include "Voxlet/UI/Setup/SetupWindowMetrics.hpp"

#include "VoxletCore/Foundation/SessionGuidance.hpp"

namespace voxlet::app::SetupWindowMetrics {

int noteLines(const SetupFeature::State& state) {
    int lines = 0;
    if (state.showLaunchButton) {
        if (state.microphonePermission != SetupMicrophonePermission::authorized) ++lines;
        if (!state.isAccessibilityTrusted) ++lines;
    }
    // The routes are shown in setup on a Wayland session, where they say
    // what asks and how the keys are bound.
    const auto& routes = state.session.routes;
    if (state.session.wayland()) {
        const bool consentNote =
            state.isAccessibilityTrusted && SessionGuidance::Wayland::consentNoteFor(routes).has_value();
        lines += static_cast<int>(routes.lines().size()) + (consentNote ? 2 : 0);
    }
    // The quick start's row that writes the desktop's shortcuts, where the
    // hot keys go that way.
    if (state.session.wayland() && state.isAccessibilityTrusted &&
        routes.hotKeys == SessionRoutes::HotKeys::desktopShortcuts) {
        lines += 3;
    }
    // Or the compositor's lines to add to its configuration, with their note.
    if (state.session.wayland() && state.isAccessibilityTrusted &&
        routes.hotKeys == SessionRoutes::HotKeys::compositorBindings) {
        lines += 5;
    }
    return lines;
}

Phase phase(const SetupFeature::State& state) {
    switch (state.modelState.kind()) {
    case ModelState::Kind::missing:
    case ModelState::Kind::initializing: return Phase::initializing();
    case ModelState::Kind::downloading: return Phase::downloading();
    case ModelState::Kind::error: return Phase::error();
    case ModelState::Kind::ready:
        return Phase::ready(state.microphonePermission == SetupMicrophonePermission::authorized &&
                                state.isAccessibilityTrusted,
                            state.isAccessibilityTrusted, state.showLaunchButton, noteLines(state));
    }
    return Phase::initializing();
}

int contentHeight(const Phase& phase) {
    switch (phase.kind) {
    case Phase::Kind::initializing:
    case Phase::Kind::downloading: return 212;
    case Phase::Kind::error: return 228;
    case Phase::Kind::ready: {
        const int base = !phase.accessibilityTrusted ? 454 : (phase.permissionsReady ? 482 : 244);
        return base + (phase.showLaunchButton ? 76 : 0) + phase.noteLines * noteLineHeight;
    }
    }
    return 212;
}

int windowHeight(const Phase& phase) { return std::min(contentHeight(phase) + 40, maximumHeight); }

bool scrolls(const Phase& phase) { return contentHeight(phase) + 40 > maximumHeight; }

QPoint placedInside(const QRect& frame, const QRect& area) {
    const auto along = [](int start, int length, int areaStart, int areaLength) {
        const int overrun = start + length - (areaStart + areaLength);
        if (overrun > 0) start -= overrun;
        return std::max(start, areaStart);
    };
    return {along(frame.x(), frame.width(), area.x(), area.width()),
            along(frame.y(), frame.height(), area.y(), area.height())};
}

} // namespace voxlet::app::SetupWindowMetrics
