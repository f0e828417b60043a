#pragma once

#include "Voxlet/Logic/Setup/SetupFeature.hpp"

#include <QPoint>
#include <QRect>

namespace voxlet::app {

// The setup window's phase, from the setup state, and its size from the
// phase, so the window and its content always agree.
namespace SetupWindowMetrics {

struct Phase {
    enum class Kind { ready, initializing, downloading, error };
    Kind kind = Kind::initializing;
    // Only for `ready`; false otherwise.
    bool permissionsReady = false;
    bool accessibilityTrusted = false;
    bool showLaunchButton = false;
    // Lines of text below the permissions: what a missing permission leaves
    // undone, and a Wayland session's routes.
    int noteLines = 0;

    static Phase ready(bool permissionsReady, bool accessibilityTrusted, bool showLaunchButton, int noteLines = 0) {
        return {Kind::ready, permissionsReady, accessibilityTrusted, showLaunchButton, noteLines};
    }
    static Phase initializing() { return {Kind::initializing}; }
    static Phase downloading() { return {Kind::downloading}; }
    static Phase error() { return {Kind::error}; }

    bool operator==(const Phase&) const = default;
};

inline constexpr int width = 520;
inline constexpr int maximumHeight = 620;
// The header (80) and the bottom strip (32) around the phase content.
inline constexpr int chromeHeight = 112;

// The note lines of a ready state (Phase::noteLines).
int noteLines(const SetupFeature::State& state);
// How tall the note lines stand.
inline constexpr int noteLineHeight = 16;

Phase phase(const SetupFeature::State& state);
int contentHeight(const Phase& phase);
// The content height plus 40, at most 620.
int windowHeight(const Phase& phase);
// Whether the phase content is placed in a scroll view (of the window
// height less the chrome).
bool scrolls(const Phase& phase);

// Where a window's frame goes when it has grown: where it is, moved up (or
// left) just enough to stay inside the screen's available area, never above
// (or left of) it.
QPoint placedInside(const QRect& frame, const QRect& area);

} // namespace SetupWindowMetrics

} // namespace voxlet::app
