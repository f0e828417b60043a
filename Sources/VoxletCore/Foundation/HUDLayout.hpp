#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Foundation/HUDPosition.hpp"

namespace voxlet {

// The frame arithmetic of the overlay capsule and of the voice menu beside
// the reading capsule. Pure functions in points of the window system, with
// the y axis growing upwards (minY is a rectangle's bottom edge); turning
// the results into screen coordinates is the overlay's business. Each
// window carries a transparent margin of `shadowBleed` on every side.
struct VOXLET_CORE_EXPORT HUDLayout {
    struct Size {
        double width = 0;
        double height = 0;
        friend bool operator==(const Size&, const Size&) = default;
    };

    struct Rect {
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;

        double minX() const noexcept { return x; }
        double minY() const noexcept { return y; }
        double maxX() const noexcept { return x + width; }
        double maxY() const noexcept { return y + height; }
        double midX() const noexcept { return x + width / 2; }
        double midY() const noexcept { return y + height / 2; }
        // Smaller by `by` on all four sides.
        Rect insetBy(double by) const noexcept { return {x + by, y + by, width - 2 * by, height - 2 * by}; }

        friend bool operator==(const Rect&, const Rect&) = default;
    };

    // The overlay window for content of `contentSize` (margin included):
    // centred horizontally, its capsule `edgeInset` from the top or bottom
    // of the visible frame, snapped to device pixels.
    static Rect panelFrame(Size contentSize, Rect visibleFrame, HUDPosition position, double scale, double edgeInset,
                           double shadowBleed);

    // Each value rounded to a device pixel (whole points when the scale is
    // at most 1); halves go away from zero.
    static Rect snap(Rect rect, double scale);

    // The window size for a capsule that would like `fitting` (its width
    // without the margin, its height with it), kept within the visible frame
    // and never below the minimum capsule size. Not snapped.
    static Size clampWindowSize(Size fitting, Rect visibleFrame, double edgeInset, double shadowBleed, double minWidth,
                                double minHeight);

    // The visible capsule inside a window.
    static Rect visualCapsule(Rect window, double shadowBleed);

    // The voice menu window: centred on the reading capsule, `gap` above it
    // (overlay at the bottom) or below it (at the top), kept `edgeInset`
    // inside the visible frame where it fits, snapped.
    static Rect voiceMenuFrame(Size menuSize, Rect readingPanelFrame, Rect visibleFrame, HUDPosition position,
                               double scale, double gap, double shadowBleed, double edgeInset);
};

} // namespace voxlet
