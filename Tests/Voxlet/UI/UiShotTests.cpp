#include "Support/TestEnvironment.hpp"
#include "Support/TestProcess.hpp"

#include <QColor>
#include <QImage>
#include <QSet>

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

// The scenario names the tool lists.
std::vector<std::string> listedScenarios() {
    TestProcess list({tool(), "--list"});
    const auto status = list.wait(60s);
    EXPECT_EQ(status, ExitStatus::exited(0)) << list.errorOutput();
    std::vector<std::string> names;
    std::istringstream lines(list.output());
    for (std::string line; std::getline(lines, line);) names.push_back(line.substr(0, line.find('\t')));
    return names;
}

// Draws every scenario into `folder` at `scale`; the size of each picture.
std::map<std::string, QSize> drawAll(const fs::path& folder, const std::string& scale) {
    TestProcess shot({tool(), "--scenario", "all", "--out", folder.string(), "--scale", scale});
    const auto status = shot.wait(120s);
    EXPECT_EQ(status, ExitStatus::exited(0)) << shot.errorOutput();
    std::map<std::string, QSize> sizes;
    for (const auto& name : listedScenarios()) {
        const QImage image(QString::fromStdString((folder / (name + ".png")).string()));
        EXPECT_FALSE(image.isNull()) << name << " was not written";
        if (image.isNull()) continue;
        sizes[name] = image.size();
        // Not blank: more than a background, and not all transparent.
        QSet<QRgb> colours;
        bool opaque = false;
        for (int y = 0; y < image.height() && colours.size() < 16; y += 1) {
            for (int x = 0; x < image.width(); x += 1) {
                const QRgb pixel = image.pixel(x, y);
                colours.insert(pixel);
                opaque = opaque || qAlpha(pixel) == 255;
            }
        }
        EXPECT_GE(colours.size(), 3) << name << " is blank";
        EXPECT_TRUE(opaque) << name << " is transparent";
    }
    return sizes;
}

TEST(UiShot, drawsEveryScenarioAtBothScales) {
    const auto names = listedScenarios();
    for (const char* expected : {"page-header", "page-header-missing-icon", "page-header-plain", "form-section",
                                 "help-keycaps", "settings-tab-icons", "voices-page", "models-parakeet-active",
                                 "models-whisper-missing", "models-downloading", "models-download-error",
                                 "models-more-sizes", "settings-window-general", "settings-window-help",
                                 "settings-window-audio",
                                 "help-page", "help-page-not-assigned", "setup-wayland-launch",
                                 "permissions-page-wayland-untrusted", "general-wayland-desktop-shortcuts"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    }
    const auto folder = voxlet::test::freshFolder();
    const auto single = drawAll(folder / "1x", "1");
    const auto doubled = drawAll(folder / "2x", "2");
    ASSERT_EQ(single.size(), names.size());
    for (const auto& [name, size] : single) {
        // A page's width, and as tall as its content; the settings window's
        // pictures are the window at its smallest width.
        const bool isSettingsWindow = name.starts_with("settings-window-");
        EXPECT_EQ(size.width(), isSettingsWindow ? 750 : 520) << name;
        EXPECT_GE(size.height(), 40) << name;
        EXPECT_LE(size.height(), 1200) << name;
        ASSERT_TRUE(doubled.contains(name));
        // Twice as many pixels; the style's metrics may round a little
        // differently at the higher density, so the height only nearly.
        EXPECT_EQ(doubled.at(name).width(), size.width() * 2) << name;
        EXPECT_NEAR(doubled.at(name).height(), size.height() * 2, size.height() * 0.2) << name;
    }
}

TEST(UiShot, anUnknownScenarioOrAMissingFolderIsAUsageError) {
    TestProcess unknown({tool(), "--scenario", "no-such-scenario", "--out", voxlet::test::freshFolder().string()});
    EXPECT_EQ(unknown.wait(60s), ExitStatus::exited(2));
    TestProcess noFolder({tool(), "--scenario", "all"});
    EXPECT_EQ(noFolder.wait(60s), ExitStatus::exited(2));
    TestProcess badScale({tool(), "--scenario", "all", "--out", "x", "--scale", "3"});
    EXPECT_EQ(badScale.wait(60s), ExitStatus::exited(2));
}

} // namespace
