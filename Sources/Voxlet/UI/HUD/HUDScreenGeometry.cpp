/*
 * Flips Qt screen rectangles into the layout arithmetic's y-up frame, has HUDLayout work out a
 * window frame there, and flips the answer back into whole logical pixels. The overlay and the
 * voice menu both have their wanted size clamped before they are placed. Nothing is kept between
 * calls: one function reads the live screens from Qt, and the rest work on the screens handed to
 * them.
 */
#include "Voxlet/UI/HUD/HUDScreenGeometry.hpp"

#include "VoxletCore/Foundation/Constants.hpp"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace voxlet::app::HUDScreenGeometry {

namespace HUD = Constants::HUD;

// A rect at y 100, 50 high, gets y -150, its bottom edge with y up; -(-150 + 50) = 100 brings it
// back.
HUDLayout::Rect toLayout(const QRect& rect) {
    return {double(rect.x()), -double(rect.y() + rect.height()), double(rect.width()), double(rect.height())};
}

QRect toQt(const HUDLayout::Rect& rect) {
    // Qt places widgets on whole logical pixels; the layout has snapped to
    // device pixels already, so at scale 2 a half point rounds here.
    const int x = int(std::lround(rect.x));
    const int width = int(std::lround(rect.width));
    const int height = int(std::lround(rect.height));
    const int y = int(std::lround(-(rect.y + rect.height)));
    return QRect(x, y, width, height);
}

std::optional<std::size_t> targetScreen(const std::vector<HUDScreen>& screens, QPoint cursor,
                                        std::optional<std::size_t> primary) {
    for (std::size_t i = 0; i < screens.size(); ++i) {
        if (screens[i].geometry.contains(cursor)) return i;
    }
    // An index past the end counts as none, so a caller may index `screens` with whatever comes
    // back.
    if (primary && *primary < screens.size()) return primary;
    return std::nullopt;
}

int maxContentWidth(const HUDScreen& screen) {
    // The inset comes off both sides, and minWidth wins where the screen is too narrow. The shadow
    // margin is added last because it surrounds the capsule.
    return int(std::max(double(screen.availableGeometry.width()) - 2 * HUD::edgeInset, HUD::minWidth) +
               2 * HUD::shadowBleed);
}

namespace {

HUDLayout::Size clamped(const HUDScreen& screen, QSize fitting) {
    HUDLayout::Size size{double(fitting.width()), double(fitting.height())};
    // A side below 1, as from a widget with no usable size hint, replaces both sides, not just the
    // bad one.
    if (std::min(size.width, size.height) < 1) size = {HUD::minWidth, HUD::contentHeight};
    return HUDLayout::clampWindowSize(size, toLayout(screen.availableGeometry), HUD::edgeInset, HUD::shadowBleed,
                                      HUD::minWidth, HUD::contentHeight);
}

} // namespace

QRect panelRect(const HUDScreen& screen, QSize fitting, HUDPosition position) {
    const auto frame = HUDLayout::panelFrame(clamped(screen, fitting), toLayout(screen.availableGeometry), position,
                                             screen.scale, HUD::edgeInset, HUD::shadowBleed);
    return toQt(frame);
}

QRect voiceMenuRect(const HUDScreen& screen, QSize fitting, const QRect& overlay, HUDPosition position) {
    const auto frame =
        HUDLayout::voiceMenuFrame(clamped(screen, fitting), toLayout(overlay), toLayout(screen.availableGeometry),
                                  position, screen.scale, HUD::voiceMenuGap, HUD::shadowBleed, HUD::edgeInset);
    return toQt(frame);
}

std::vector<HUDScreen> currentScreens(std::optional<std::size_t>* primary) {
    std::vector<HUDScreen> screens;
    const auto all = QGuiApplication::screens();
    QScreen* main = QGuiApplication::primaryScreen();
    if (primary) *primary = std::nullopt;
    for (QScreen* screen : all) {
        // The size before the push is the index this screen is about to get.
        if (primary && screen == main) *primary = screens.size();
        screens.push_back({screen->geometry(), screen->availableGeometry(), screen->devicePixelRatio()});
    }
    return screens;
}

} // namespace voxlet::app::HUDScreenGeometry
