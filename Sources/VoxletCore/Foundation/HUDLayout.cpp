/*
 * Computes window rectangles from content sizes and the visible frame, keeping no state between
 * calls. Placement is worked out for the capsule, which is the window less its transparent margin:
 * the margin comes off first, the capsule is placed against the frame, and the margin goes back on
 * before snapping.
 */
#include "VoxletCore/Foundation/HUDLayout.hpp"

#include <algorithm>
#include <cmath>

namespace voxlet {

namespace {

double snapped(double value, double scale) {
    // A scale of 1 or less counts as 1, so the division never meets zero. At scale 2, 10.3 becomes
    // round(20.6) / 2 = 10.5.
    const double s = scale > 1 ? scale : 1;
    return std::round(value * s) / s;
}

// Clamped into [lo, hi] only when that range is not empty.
double clampedWhereItFits(double value, double lo, double hi) {
    // std::clamp is undefined when lo exceeds hi, which happens once a menu is larger than the
    // inset frame; the wanted position is then kept.
    return lo <= hi ? std::clamp(value, lo, hi) : value;
}

} // namespace

HUDLayout::Rect HUDLayout::snap(Rect rect, double scale) {
    return {snapped(rect.x, scale), snapped(rect.y, scale), snapped(rect.width, scale), snapped(rect.height, scale)};
}

HUDLayout::Rect HUDLayout::panelFrame(Size contentSize, Rect visibleFrame, HUDPosition position, double scale,
                                      double edgeInset, double shadowBleed) {
    const double capsuleWidth = std::max(contentSize.width - 2 * shadowBleed, 0.0);
    const double capsuleHeight = std::max(contentSize.height - 2 * shadowBleed, 0.0);
    const double capsuleX = visibleFrame.midX() - capsuleWidth / 2;
    // With the frame's bottom at 0, an inset of 20 and a margin of 10, the capsule starts at 20
    // and the window at 10, so the margin may reach into the inset.
    const double capsuleY = position == HUDPosition::bottom ? visibleFrame.minY() + edgeInset
                                                            : visibleFrame.maxY() - edgeInset - capsuleHeight;
    return snap({capsuleX - shadowBleed, capsuleY - shadowBleed, contentSize.width, contentSize.height}, scale);
}

HUDLayout::Size HUDLayout::clampWindowSize(Size fitting, Rect visibleFrame, double edgeInset, double shadowBleed,
                                           double minWidth, double minHeight) {
    // The minimum wins over a narrow frame. With margin 10, inset 20, frame width 1000 and a wish
    // of 2000, this gives 20 + min(2000, 960) = 980.
    const double width = 2 * shadowBleed + std::min(std::max(fitting.width, minWidth),
                                                    std::max(visibleFrame.width - 2 * edgeInset, minWidth));
    const double height =
        std::min(std::max(fitting.height, minHeight + 2 * shadowBleed),
                 std::max(visibleFrame.height - 2 * edgeInset + 2 * shadowBleed, minHeight + 2 * shadowBleed));
    return {width, height};
}

HUDLayout::Rect HUDLayout::visualCapsule(Rect window, double shadowBleed) {
    return window.insetBy(shadowBleed);
}

HUDLayout::Rect HUDLayout::voiceMenuFrame(Size menuSize, Rect readingPanelFrame, Rect visibleFrame,
                                          HUDPosition position, double scale, double gap, double shadowBleed,
                                          double edgeInset) {
    const Rect reading = readingPanelFrame.insetBy(shadowBleed);
    const double menuWidth = std::max(menuSize.width - 2 * shadowBleed, 0.0);
    const double menuHeight = std::max(menuSize.height - 2 * shadowBleed, 0.0);

    const double x = clampedWhereItFits(reading.midX() - menuWidth / 2, visibleFrame.minX() + edgeInset,
                                        visibleFrame.maxX() - edgeInset - menuWidth);
    // The gap lies between the two visible capsules, so the transparent margins of the windows may
    // overlap.
    const double wantedY = position == HUDPosition::bottom ? reading.maxY() + gap : reading.minY() - gap - menuHeight;
    const double y = clampedWhereItFits(wantedY, visibleFrame.minY() + edgeInset,
                                        visibleFrame.maxY() - edgeInset - menuHeight);
    return snap({x - shadowBleed, y - shadowBleed, menuSize.width, menuSize.height}, scale);
}

} // namespace voxlet
