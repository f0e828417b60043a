// The trust rule over readings, and the choice of where a permission's
// "Open Settings" leads, over a desktop name and a PATH of the test's own.
#include "Voxlet/Desktop/X11/DesktopTrust.hpp"
#include "Voxlet/Desktop/SettingsLauncher.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

using Missing = DesktopTrust::Missing;
using Pane = PermissionGuidance::SettingsPane;

TEST(DesktopTrust, PostingKeysNeedsAnX11SessionWithXTest) {
    struct Case {
        DesktopTrustReadings readings;
        Missing missing;
        std::string_view reason;
    };
    const std::vector<Case> cases{
        {{true, true, "x11", false}, Missing::none, ""},
        {{true, true, "", false}, Missing::none, ""},
        {{true, true, "tty", false}, Missing::none, ""},
        {{true, false, "x11", false}, Missing::xtest, "XTEST missing"},
        {{false, false, "x11", false}, Missing::display, "no X display"},
        // XWayland answers with XTEST, yet posted keys never reach native
        // Wayland windows.
        {{true, true, "wayland", false}, Missing::x11Session, "Wayland session"},
        {{true, true, "x11", true}, Missing::x11Session, "Wayland session"},
        {{false, false, "wayland", true}, Missing::x11Session, "Wayland session"},
    };
    for (const auto& c : cases) {
        const auto trust = DesktopTrust::evaluate(c.readings);
        EXPECT_EQ(trust.missing, c.missing) << c.readings.sessionType;
        EXPECT_EQ(trust.trusted(), c.missing == Missing::none);
        EXPECT_EQ(trust.reason(), c.reason);
    }
}

SettingsLauncher::PathLookup pathOf(std::set<std::string> installed) {
    return [installed](std::string_view program) -> std::optional<std::filesystem::path> {
        if (!installed.contains(std::string(program))) return std::nullopt;
        return std::filesystem::path("/usr/bin") / program;
    };
}

TEST(SettingsLauncher, EachDesktopOpensItsOwnProgramElseTheGuide) {
    struct Case {
        Pane pane;
        std::string desktop;
        std::set<std::string> installed;
        std::vector<std::string> arguments;
        std::string_view url;
    };
    const std::vector<Case> cases{
        {Pane::microphone, "GNOME", {"gnome-control-center", "pavucontrol"}, {"/usr/bin/gnome-control-center", "sound"}, ""},
        {Pane::accessibility, "ubuntu:GNOME", {"gnome-control-center"}, {"/usr/bin/gnome-control-center", "universal-access"}, ""},
        {Pane::microphone, "KDE", {"systemsettings5"}, {"/usr/bin/systemsettings5", "kcm_pulseaudio"}, ""},
        {Pane::accessibility, "KDE", {"systemsettings", "systemsettings5"}, {"/usr/bin/systemsettings", "kcm_access"}, ""},
        // A listed desktop without its program: the general one, else the guide.
        {Pane::microphone, "GNOME", {"pavucontrol"}, {"/usr/bin/pavucontrol"}, ""},
        {Pane::accessibility, "GNOME", {"pavucontrol"}, {}, PermissionGuidance::URLs::accessibility},
        // Another desktop's program is not started on this one.
        {Pane::accessibility, "XFCE", {"gnome-control-center"}, {}, PermissionGuidance::URLs::accessibility},
        // The microphone has no guide page: nothing to start or open.
        {Pane::microphone, "XFCE", {"gnome-control-center"}, {}, ""},
        {Pane::microphone, "", {}, {}, ""},
        // A name that only contains a listed one is another desktop.
        {Pane::accessibility, "GNOME-Flashback-X", {"gnome-control-center"}, {}, PermissionGuidance::URLs::accessibility},
    };
    for (const auto& c : cases) {
        const auto target = SettingsLauncher::choose(c.pane, c.desktop, pathOf(c.installed));
        EXPECT_EQ(target.arguments, c.arguments) << c.desktop;
        EXPECT_EQ(target.url, std::string(c.url)) << c.desktop;
    }
}

} // namespace
} // namespace voxlet::app::test
