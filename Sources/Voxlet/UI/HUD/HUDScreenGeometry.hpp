#pragma once

#include "VoxletCore/Foundation/HUDLayout.hpp"
#include "VoxletCore/Foundation/HUDPosition.hpp"

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>
#include <vector>

class QScreen;

namespace voxlet::app {

// One screen as the overlay places itself on it, in Qt's logical pixels
// (y down): its whole geometry, the part panels and docks leave free, and
// its device pixel ratio.
struct HUDScreen {
    QRect geometry;
    QRect availableGeometry;
    double scale = 1;
};

// Where the overlay's windows go, between Qt's y-down screen coordinates and
// the y-up frame the layout arithmetic works in. The flip y' = -(y + height)
// is its own inverse and keeps every screen in one frame.
namespace HUDScreenGeometry {

HUDLayout::Rect toLayout(const QRect& rect);
QRect toQt(const HUDLayout::Rect& rect);

// The first screen whose geometry holds the pointer, else the primary one
// (`primary`, none when there is no screen at all).
std::optional<std::size_t> targetScreen(const std::vector<HUDScreen>& screens, QPoint cursor,
                                        std::optional<std::size_t> primary);

// The overlay window for content wanting `fitting` (margin included), on
// `screen`: clamped to the visible frame, its capsule centred and 16 points
// inside the top or bottom edge.
QRect panelRect(const HUDScreen& screen, QSize fitting, HUDPosition position);

// The voice menu window for content wanting `fitting`, beside the overlay
// window `overlay` on `screen`.
QRect voiceMenuRect(const HUDScreen& screen, QSize fitting, const QRect& overlay, HUDPosition position);

// The widest the content may grow on `screen`, margin included.
int maxContentWidth(const HUDScreen& screen);

// The screens Qt knows now, in its order, and the index of the primary one.
std::vector<HUDScreen> currentScreens(std::optional<std::size_t>* primary);

} // namespace HUDScreenGeometry

} // namespace voxlet::app
