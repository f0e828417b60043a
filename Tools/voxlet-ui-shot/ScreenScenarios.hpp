#pragma once

#include <string>
#include <vector>

namespace voxlet::tools {

// The overlay as real windows on the X display: the real service shows an
// event over a desktop-grey backdrop that fills the screen, places its
// windows itself (top or bottom of the screen under the pointer), and the
// whole screen is captured. What the offscreen pictures cannot show: the
// placement.
struct ScreenScenario {
    std::string name;
    std::string description;
};

const std::vector<ScreenScenario>& screenScenarios();

// Captures the named scenario (or "all") into DIR/NAME.png, one line a
// picture on standard output. Needs the QApplication on the xcb platform and
// the main actor installed. 0 when every picture was written, 1 otherwise,
// 2 for an unknown name.
int captureScreenScenarios(const std::string& scenario, const std::string& out);

} // namespace voxlet::tools
