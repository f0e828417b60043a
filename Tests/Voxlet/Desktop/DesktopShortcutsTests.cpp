// The hot keys as GNOME's own custom shortcuts, written through the real
// media-keys schema (a key-file backend in the test's folders) and read back
// by the gsettings program as the desktop would; and the default pair on
// the desktops that bind Super+digit themselves.
#include "Voxlet/Desktop/Routes/HotKeyRoutes.hpp"
#include "Voxlet/Desktop/KeyCodeTable.hpp"
#include "Voxlet/Desktop/Wayland/GnomeCustomShortcuts.hpp"

#include "Support/TestProcess.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

using namespace std::chrono_literals;
namespace G = GnomeCustomShortcuts;

// A non-zero exit is recorded as a failure but does not stop the test; the output is returned as
// printed, with its closing newline, which the expected texts therefore include.
std::string gsettings(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"gsettings"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    auto result = voxlet::test::runProcess(command, 30s);
    EXPECT_EQ(result.status, voxlet::test::ExitStatus::exited(0)) << result.errorOutput;
    return result.output;
}

// The entry schema has no fixed path, so gsettings needs it as schema:path to know which entry is
// meant.
std::string entryKey(const std::string& path, const std::string& key) {
    return gsettings({"get", std::string(G::entrySchema) + ":" + path, key});
}

TEST(DesktopShortcuts, TheBindingIsTheDesktopsTextOfTheHotKey) {
    const std::uint64_t super = KeyCodeTable::commandFlag;
    const std::uint64_t alt = KeyCodeTable::optionFlag;
    EXPECT_EQ(G::binding(HotKey{KeyCodeTable::key5, super | alt}), "<Super><Alt>5");
    EXPECT_EQ(G::binding(HotKey{KeyCodeTable::key6, super}), "<Super>6");
    // The modifiers come out in a fixed order, Shift before Control, whatever order the flags were
    // combined in.
    EXPECT_EQ(G::binding(HotKey{KeyCodeTable::keyV, KeyCodeTable::controlFlag | KeyCodeTable::shiftFlag}),
              "<Shift><Control>v");
    // A code without a key symbol gives no binding, even with a valid modifier.
    EXPECT_FALSE(G::binding(HotKey{0xFFFF, super}));
}

TEST(DesktopShortcuts, WritingTwiceKeepsOneEntryEachAndRemovingLeavesTheUsersOwn) {
    // Asserted, since the gsettings calls below cannot work without the schema.
    ASSERT_TRUE(G::available()) << "the media-keys schema is installed by gnome-settings-daemon";
    // An entry the user made before, which both writing and removing must leave alone.
    const std::string own = std::string(G::folder) + "custom0/";
    gsettings({"set", std::string(G::listSchema), "custom-keybindings", "['" + own + "']"});
    gsettings({"set", std::string(G::entrySchema) + ":" + own, "name", "Terminal"});

    const HotKey listen{KeyCodeTable::key5, KeyCodeTable::commandFlag | KeyCodeTable::optionFlag};
    const HotKey read{KeyCodeTable::key6, KeyCodeTable::commandFlag | KeyCodeTable::optionFlag};
    const auto entries = G::entriesFor("/opt/voxlet/bin/voxlet", listen, read);
    ASSERT_TRUE(G::write(entries));
    ASSERT_TRUE(G::write(entries)) << "again: replaced, not added";
    const std::string listenPath = std::string(G::folder) + "voxlet-listen/";
    const std::string readPath = std::string(G::folder) + "voxlet-read-selection/";
    // The user's entry stays first and the two new ones follow, each listed once although they
    // were written twice.
    EXPECT_EQ(gsettings({"get", std::string(G::listSchema), "custom-keybindings"}),
              "['" + own + "', '" + listenPath + "', '" + readPath + "']\n");
    EXPECT_EQ(entryKey(listenPath, "command"), "'/opt/voxlet/bin/voxlet --toggle-listen'\n");
    EXPECT_EQ(entryKey(listenPath, "binding"), "'<Super><Alt>5'\n");
    EXPECT_EQ(entryKey(readPath, "command"), "'/opt/voxlet/bin/voxlet --read-selection'\n");
    EXPECT_EQ(entryKey(readPath, "name"), "'Voxlet Read'\n");
    // Reading the entries back gives exactly what was written, so the two can be compared to tell
    // whether anything changed.
    EXPECT_EQ(G::written(), entries);

    EXPECT_TRUE(G::remove());
    EXPECT_EQ(gsettings({"get", std::string(G::listSchema), "custom-keybindings"}), "['" + own + "']\n");
    EXPECT_EQ(entryKey(own, "name"), "'Terminal'\n");
    // Removing also clears the entry's own keys, not just its place in the list: the command reads
    // as empty again.
    EXPECT_EQ(entryKey(listenPath, "command"), "''\n");
    // The user's entry is still in the list, but it is not reported as one of ours.
    EXPECT_TRUE(G::written().empty());
    EXPECT_FALSE(G::remove()) << "nothing left to remove";
}

TEST(DefaultHotKeys, DesktopsThatBindSuperDigitsThemselvesGetSuperAlt) {
    const std::uint64_t super = KeyCodeTable::commandFlag;
    const std::uint64_t superAlt = KeyCodeTable::commandFlag | KeyCodeTable::optionFlag;
    struct Case {
        const char* desktop;
        bool swaySocket;
        std::uint64_t modifiers;
    };
    // The desktop name can be a colon-separated list, so "ubuntu:GNOME" counts as GNOME. Names are
    // compared whole: "GNOME-Flashback" contains GNOME but keeps plain Super. An empty name also
    // gets plain Super unless the sway socket answers.
    for (const auto& c : std::vector<Case>{
             {"GNOME", false, superAlt}, {"ubuntu:GNOME", false, superAlt}, {"KDE", false, superAlt},
             {"XFCE", false, super}, {"sway", false, superAlt}, {"Hyprland", false, superAlt},
             {"river", false, superAlt}, {"", false, super}, {"GNOME-Flashback", false, super},
             // sway 1.7 names no desktop: its socket tells it, and its
             // workspaces take Super+digit there too.
             {"", true, superAlt}}) {
        // A new probe for each case, so a socket answer or name from one case cannot leak into the
        // next.
        SessionProbe probe;
        probe.desktop = c.desktop;
        probe.swaySocketAnswers = c.swaySocket;
        // Both defaults share the same modifiers and differ only in the key, so a desktop that
        // needs Super+Alt gets it for both.
        EXPECT_EQ(HotKeyRoutes::listenDefault(probe.kind()), (HotKey{KeyCodeTable::key5, c.modifiers})) << c.desktop;
        EXPECT_EQ(HotKeyRoutes::readSelectionDefault(probe.kind()), (HotKey{KeyCodeTable::key6, c.modifiers}))
            << c.desktop;
    }
}

} // namespace
} // namespace voxlet::app::test
