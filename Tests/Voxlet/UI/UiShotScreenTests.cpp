// voxlet-ui-shot --screen: the overlay's states as real windows on a private
// X server, placed by the overlay's own service, the whole screen captured.
#include "Support/TestEnvironment.hpp"
#include "Support/TestProcess.hpp"
#include "Support/VirtualDesktop.hpp"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using voxlet::test::ExitStatus;
using voxlet::test::TestProcess;

std::string tool() { return (voxlet::test::buildDir() / "bin" / "voxlet-ui-shot").string(); }

std::vector<std::string> listedScreenScenarios() {
    TestProcess list({tool(), "--screen", "--list"});
    EXPECT_EQ(list.wait(60s), ExitStatus::exited(0)) << list.errorOutput();
    std::vector<std::string> names;
    std::istringstream lines(list.output());
    for (std::string line; std::getline(lines, line);) names.push_back(line.substr(0, line.find('\t')));
    return names;
}

// The rows the overlay covers: the backdrop is a vertical gradient, the same
// colour along a row, so a row with another colour in it holds the overlay.
struct Rows {
    int first = -1;
    int last = -1;
    int height() const { return first < 0 ? 0 : last - first + 1; }
};

Rows overlayRows(const QImage& screen) {
    Rows rows;
    for (int y = 0; y < screen.height(); ++y) {
        const QRgb backdrop = screen.pixel(1, y);
        for (int x = 0; x < screen.width(); ++x) {
            if (screen.pixel(x, y) != backdrop) {
                if (rows.first < 0) rows.first = y;
                rows.last = y;
                break;
            }
        }
    }
    return rows;
}

std::map<std::string, Rows> captureAll(const fs::path& folder, const char* scale,
                                       const std::vector<std::string>& names) {
    TestProcess shot({tool(), "--screen", "--scenario", "all", "--out", folder.string(), "--scale", scale});
    EXPECT_EQ(shot.wait(180s), ExitStatus::exited(0)) << shot.errorOutput();
    std::map<std::string, Rows> found;
    for (const auto& name : names) {
        const QImage image(QString::fromStdString((folder / (name + ".png")).string()));
        EXPECT_FALSE(image.isNull()) << name << " was not written";
        if (image.isNull()) continue;
        EXPECT_EQ(image.size(), QSize(1280, 800)) << name << ": the whole screen";
        found[name] = overlayRows(image);
    }
    return found;
}

TEST(UiShotScreen, EachStateIsCapturedWhereTheServicePlacesItAtBothScales) {
    voxlet::test::VirtualDesktop desktop;
    const auto names = listedScreenScenarios();
    for (const char* expected : {"screen-toast-top", "screen-recording-top", "screen-recording-bottom",
                                 "screen-transcribing-top", "screen-reading-top", "screen-reading-bottom",
                                 "screen-voice-menu-top", "screen-voice-menu-bottom"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    }
    const auto folder = voxlet::test::freshFolder();
    const auto single = captureAll(folder / "1x", "1", names);
    const auto doubled = captureAll(folder / "2x", "2", names);
    for (const auto& name : names) {
        for (const auto* shots : {&single, &doubled}) {
            ASSERT_TRUE(shots->contains(name)) << name;
            const Rows rows = shots->at(name);
            const char* scale = shots == &single ? " at 1x" : " at 2x";
            ASSERT_GT(rows.height(), 20) << name << scale << ": no overlay on the screen";
            if (name.ends_with("-top")) {
                EXPECT_LT(rows.first, 80) << name << scale << ": not at the top";
            } else {
                EXPECT_GT(rows.last, 800 - 80) << name << scale << ": not at the bottom";
            }
        }
        // Twice the pixels at twice the scale (the menu may meet the screen's edge).
        if (name.find("voice-menu") == std::string::npos) {
            EXPECT_NEAR(doubled.at(name).height(), 2 * single.at(name).height(), 0.15 * 2 * single.at(name).height())
                << name;
        }
    }
    // The menu's capsule adds to the overlay's.
    EXPECT_GT(single.at("screen-voice-menu-top").height(), single.at("screen-reading-top").height() + 100);
    EXPECT_GT(single.at("screen-voice-menu-bottom").height(), single.at("screen-reading-bottom").height() + 100);
}

} // namespace
