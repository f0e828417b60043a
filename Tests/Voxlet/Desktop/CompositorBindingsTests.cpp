// The lines a wlroots compositor's configuration takes to run Voxlet's
// commands at a hot key's release, and how they name the program.
#include "Voxlet/Desktop/KeyCodeTable.hpp"
#include "Voxlet/Desktop/Wayland/CompositorBindings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

namespace B = CompositorBindings;
using namespace KeyCodeTable;

// Each desktop name goes through the whole chain: SessionProbe gives its kind, syntaxFor picks the
// syntax, and lines writes the text. Whole vectors are compared, so the order counts too: the
// comment naming the configuration file, then the listen key, then the read key.
TEST(CompositorBindings, EachCompositorGetsItsOwnSyntaxForThePair) {
    const HotKey listen{key5, commandFlag | optionFlag};
    const HotKey read{key6, commandFlag | optionFlag};
    struct Case {
        std::string desktop;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases{
        {"sway",
         {"# Voxlet, in ~/.config/sway/config", "bindsym --release Mod4+Alt+5 exec voxlet --toggle-listen",
          "bindsym --release Mod4+Alt+6 exec voxlet --read-selection"}},
        {"Hyprland",
         {"# Voxlet, in ~/.config/hypr/hyprland.conf", "bindr = SUPER ALT, 5, exec, voxlet --toggle-listen",
          "bindr = SUPER ALT, 6, exec, voxlet --read-selection"}},
        {"river",
         {"# Voxlet, in ~/.config/river/init", "riverctl map -release normal Super+Alt 5 spawn 'voxlet --toggle-listen'",
          "riverctl map -release normal Super+Alt 6 spawn 'voxlet --read-selection'"}},
    };
    // Only the desktop name is set and the probe's other fields keep their defaults, so the name
    // alone decides the kind here.
    const auto kindOf = [](std::string_view desktop) {
        SessionProbe probe;
        probe.desktop = std::string(desktop);
        return probe.kind();
    };
    for (const auto& c : cases) {
        const auto syntax = B::syntaxFor(kindOf(c.desktop));
        // The next line dereferences the optional, so a missing syntax has to end the test here.
        ASSERT_TRUE(syntax) << c.desktop;
        EXPECT_EQ(B::lines(*syntax, listen, read, "voxlet"), c.lines) << c.desktop;
    }
    // Desktops without such a configuration give no syntax, and neither does an empty name.
    for (const auto* other : {"GNOME", "KDE", "XFCE", ""}) EXPECT_FALSE(B::syntaxFor(kindOf(other))) << other;
    // The desktop name may be a colon-separated list; its sway entry is enough.
    EXPECT_EQ(B::syntaxFor(kindOf("sway:wlroots")), B::Syntax::sway);
}

TEST(CompositorBindings, KeysAndModifiersAreNamedAsTheConfigurationsReadThem) {
    struct Case {
        HotKey key;
        std::string sway;
    };
    // Raw key codes stand beside the named ones to show the key symbols they become: 96 gives F5,
    // 30 gives bracketright and 49 gives space.
    const std::vector<Case> cases{
        {{key5, controlFlag | shiftFlag}, "bindsym --release Ctrl+Shift+5 exec voxlet --toggle-listen"},
        {{96, commandFlag}, "bindsym --release Mod4+F5 exec voxlet --toggle-listen"},
        {{30, optionFlag}, "bindsym --release Alt+bracketright exec voxlet --toggle-listen"},
        {{49, 0}, "bindsym --release space exec voxlet --toggle-listen"},
    };
    for (const auto& c : cases) {
        // Index 1 is the listen line, after the comment line. With at, a list that is too short
        // throws and fails the test instead of being read past its end.
        EXPECT_EQ(B::lines(B::Syntax::sway, c.key, HotKey{key6, commandFlag}, "voxlet").at(1), c.sway);
    }
    // Without modifiers the syntaxes part ways: sway drops the prefix, Hyprland keeps an empty
    // field before the first comma, and river writes None.
    EXPECT_EQ(B::lines(B::Syntax::hyprland, HotKey{49, 0}, HotKey{key6, 0}, "voxlet").at(1),
              "bindr = , space, exec, voxlet --toggle-listen");
    EXPECT_EQ(B::lines(B::Syntax::river, HotKey{49, 0}, HotKey{key6, 0}, "voxlet").at(1),
              "riverctl map -release normal None space spawn 'voxlet --toggle-listen'");
    EXPECT_EQ(B::lines(B::Syntax::river, HotKey{key5, controlFlag | shiftFlag}, HotKey{key6, 0}, "voxlet").at(1),
              "riverctl map -release normal Control+Shift 5 spawn 'voxlet --toggle-listen'");
    // A key code without a key symbol has no line: no half a pair.
    EXPECT_TRUE(B::lines(B::Syntax::sway, HotKey{10, commandFlag}, HotKey{key6, commandFlag}, "voxlet").empty());
}

TEST(CompositorBindings, TheProgramIsVoxletWherePathFindsItElseItsFullPath) {
    // The process id keeps test runs at the same time apart, and remove_all clears what an earlier
    // run with the same id left behind.
    const auto root = std::filesystem::temp_directory_path() / ("voxlet-bindings-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "prefix/bin");
    std::filesystem::create_directories(root / "other");
    std::filesystem::create_directories(root / "with space/bin");
    const auto program = root / "prefix/bin/voxlet";
    // Each temporary stream closes at the end of its statement, so the file is there before
    // command looks for it. No execute permission is set, so the lookup must do without it.
    std::ofstream(program) << "#!/bin/sh\n";
    std::ofstream(root / "other/voxlet") << "#!/bin/sh\n";
    std::ofstream(root / "with space/bin/voxlet") << "#!/bin/sh\n";
    std::filesystem::create_directories(root / "links");
    std::filesystem::create_symlink(program, root / "links/voxlet");
    const auto p = [&](const char* folder) { return (root / folder).string(); };

    EXPECT_EQ(B::command(program.string(), p("prefix/bin")), "voxlet");
    EXPECT_EQ(B::command(program.string(), "/nonexistent:" + p("links")), "voxlet") << "a link to it is it";
    // The first match on the path decides. With other before prefix/bin the bare name would start
    // the wrong file, so the full path is expected.
    EXPECT_EQ(B::command(program.string(), p("other") + ":" + p("prefix/bin")), program.string())
        << "another voxlet comes first on PATH";
    EXPECT_EQ(B::command(program.string(), ""), program.string());
    const auto spaced = (root / "with space/bin/voxlet").string();
    // The space would split the path into two words in a command line, hence the double quotes
    // around it.
    EXPECT_EQ(B::command(spaced, "/usr/bin"), "\"" + spaced + "\"");
    std::filesystem::remove_all(root);
}

} // namespace
} // namespace voxlet::app::test
