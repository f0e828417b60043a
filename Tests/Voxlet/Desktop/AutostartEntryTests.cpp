// The login item: the autostart entry as written, read, moved from its
// earlier name and pointed at the running program again.
#include "Voxlet/Desktop/AutostartEntry.hpp"

#include "TestSupport.hpp"

#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace voxlet::app::test {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeAll(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

TEST(AutostartEntry, IsWrittenIntoTheRedirectedConfigFolderAndRemoved) {
    const auto config = voxlet::test::freshFolder("config");
    voxlet::test::ScopedEnvironmentVariable redirected("XDG_CONFIG_HOME", config.string());
    const auto entry = AutostartEntry::path(/*isRunningTests=*/true);
    ASSERT_TRUE(entry);
    EXPECT_EQ(*entry, config / "autostart" / "com.voxlet.Voxlet.desktop");
    AutostartEntry::setEnabled(*entry, true, "/opt/my apps/bin/voxlet");
    const auto text = readAll(*entry);
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("Exec=\"/opt/my apps/bin/voxlet\"\n"), std::string::npos);
    // A desktop skips the entry once the program is gone (a removed package).
    EXPECT_NE(text.find("TryExec=/opt/my apps/bin/voxlet\n"), std::string::npos);
    EXPECT_NE(text.find("Icon=com.voxlet.Voxlet\n"), std::string::npos);
    AutostartEntry::setEnabled(*entry, false, {});
    EXPECT_FALSE(fs::exists(*entry));
    EXPECT_NO_THROW(AutostartEntry::setEnabled(*entry, false, {}));
}

// Whether an entry starts the program: the desktops turn an entry off by
// writing one of two keys into it rather than removing it.
TEST(AutostartEntry, ReadsAsOnOnlyWhenItExistsAndTheDesktopHasNotTurnedItOff) {
    struct Case {
        const char* name;
        std::optional<std::string> contents;
        bool enabled;
    };
    const std::string head = "[Desktop Entry]\nType=Application\nName=Voxlet\nExec=voxlet\n";
    const std::vector<Case> cases = {
        {"no entry", std::nullopt, false},
        {"as written", AutostartEntry::contents("/usr/bin/voxlet"), true},
        {"hidden", head + "Hidden=true\n", false},
        {"hidden with spaces", head + "Hidden = true\r\n", false},
        {"turned off on GNOME", head + "X-GNOME-Autostart-enabled=false\n", false},
        {"not hidden", head + "Hidden=false\nX-GNOME-Autostart-enabled=true\n", true},
        {"the key in another group", head + "[Desktop Action quit]\nHidden=true\n", true},
    };
    const auto config = voxlet::test::freshFolder("config");
    const auto entry = config / "autostart" / AutostartEntry::fileName;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(entry);
        if (c.contents) writeAll(entry, *c.contents);
        EXPECT_EQ(AutostartEntry::isEnabled(entry), c.enabled);
    }
    // Turning a hidden entry on writes it anew, on.
    writeAll(entry, head + "Hidden=true\n");
    AutostartEntry::setEnabled(entry, true, "/usr/bin/voxlet");
    EXPECT_TRUE(AutostartEntry::isEnabled(entry));
}

// Any program of the user's can put something at the entry's path: only a
// regular file there is read. A link (to an entry elsewhere, to a FIFO), a
// FIFO and an entry far too large read as no entry, with a warning, without
// waiting; switching on writes a real entry in place of the link and leaves
// what it pointed at alone.
TEST(AutostartEntry, OnlyARegularFileAtThePathIsReadAndAnythingElseIsWarnedAbout) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& entry, const fs::path& elsewhere)> make;
        const char* says;
    };
    const std::string written = AutostartEntry::contents("/usr/bin/voxlet");
    const std::vector<Case> cases = {
        {"a link to an entry elsewhere",
         [&](const fs::path& entry, const fs::path& elsewhere) {
             writeAll(elsewhere / "other.desktop", written);
             fs::create_symlink(elsewhere / "other.desktop", entry);
         },
         "a symbolic link, which is not followed"},
        {"a link to a FIFO",
         [](const fs::path& entry, const fs::path& elsewhere) {
             ASSERT_EQ(::mkfifo((elsewhere / "fifo").c_str(), 0600), 0);
             fs::create_symlink(elsewhere / "fifo", entry);
         },
         "a symbolic link, which is not followed"},
        {"a FIFO", [](const fs::path& entry, const fs::path&) { ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0); },
         "not a regular file (a FIFO, a socket or a device)"},
        {"an entry far too large",
         [&](const fs::path& entry, const fs::path&) { writeAll(entry, written + std::string(70000, '#')); },
         "larger than 65536 bytes"},
    };
    CapturedLog log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto config = voxlet::test::freshFolder("config");
        const auto elsewhere = voxlet::test::freshFolder("elsewhere");
        const auto entry = config / "autostart" / AutostartEntry::fileName;
        fs::create_directories(entry.parent_path());
        c.make(entry, elsewhere);
        EXPECT_FALSE(AutostartEntry::isEnabled(entry));
        EXPECT_FALSE(AutostartEntry::isWrittenByVoxlet(entry));
        EXPECT_EQ(AutostartEntry::update(entry, "/usr/bin/voxlet"), AutostartEntry::Update::none);
        EXPECT_TRUE(log.contains("WARNING AutostartEntry: The autostart entry is not read: Refused \"" +
                                 entry.string() + "\": " + c.says))
            << ::testing::PrintToString(*log.lines);
        if (fs::is_symlink(entry)) {
            AutostartEntry::setEnabled(entry, true, "/usr/bin/voxlet");
            EXPECT_FALSE(fs::is_symlink(entry));
            EXPECT_TRUE(AutostartEntry::isEnabled(entry));
            if (fs::exists(elsewhere / "other.desktop")) EXPECT_EQ(readAll(elsewhere / "other.desktop"), written);
        }
    }
}

TEST(AutostartEntry, NamesNoFolderUnderATestRunWithoutARedirectedConfigFolder) {
    voxlet::test::ScopedEnvironmentVariable unset("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_FALSE(AutostartEntry::path(/*isRunningTests=*/true));
}

// An entry as earlier versions wrote it, under the earlier name, for a build
// folder that is gone since; `tail` is what the desktop or the user added.
std::string earlierEntry(const std::string& tail = {}) {
    return "[Desktop Entry]\nType=Application\nName=Voxlet\nComment=Dictation and read-aloud\n"
           "Exec=\"/home/someone/voxlet/build/asan/bin/voxlet\"\nIcon=voxlet\nTerminal=false\n"
           "X-GNOME-Autostart-enabled=true\n" +
           tail;
}

// At a start the entry follows the program: an earlier entry Voxlet wrote
// moves to the current name once, with the user's switches; an Exec naming a
// path that is gone names the running program, once; what Voxlet did not
// write (told by its Name and the file name of the program its Exec runs)
// stays as it is.
TEST(AutostartEntry, FollowsTheProgramFromTheEarlierNameAndAGonePathOnceLeavingOthersEntriesAlone) {
    using Update = AutostartEntry::Update;
    // The running program, in a folder whose name needs quoting.
    const auto programFolder = voxlet::test::freshFolder("my apps") / "bin";
    const auto program = programFolder / "voxlet";
    writeAll(program, "");
    const std::string wrapper = "[Desktop Entry]\nType=Application\nName=Voxlet\nExec=/home/someone/bin/voxlet-quiet.sh\n";
    struct Case {
        const char* name;
        std::optional<std::string> earlier;
        std::optional<std::string> current;
        Update update;
        // The current entry afterwards: absent when there is none; the
        // program its Exec runs and whether it is on, else unchanged.
        bool exists;
        bool unchanged;
        bool enabled;
        std::vector<std::string> lines;
        bool earlierStays;
    };
    const std::string execOfProgram = "Exec=\"" + program.string() + "\"";
    const std::vector<Case> cases = {
        {"no entry", std::nullopt, std::nullopt, Update::none, false, false, false, {}, false},
        {"the earlier entry, on", earlierEntry(), std::nullopt, Update::moved, true, false, true,
         {execOfProgram, "Icon=com.voxlet.Voxlet"}, false},
        {"the earlier entry, Hidden", earlierEntry("Hidden=true\n"), std::nullopt, Update::moved, true, false, false,
         {execOfProgram, "Hidden=true"}, false},
        {"the earlier entry, off on GNOME",
         "[Desktop Entry]\nName=Voxlet\nExec=/old/bin/voxlet\nX-GNOME-Autostart-enabled=false\n", std::nullopt,
         Update::moved, true, false, false, {execOfProgram, "X-GNOME-Autostart-enabled=false"}, false},
        {"both: the current one is kept", earlierEntry(), AutostartEntry::contents(program, {.hidden = "true"}),
         Update::none, true, true, false, {}, false},
        {"an Exec naming a path that is gone",
         std::nullopt, AutostartEntry::contents("/gone/build dir/voxlet", {.gnomeEnabled = "false"}), Update::rewritten,
         true, false, false, {execOfProgram, "TryExec=" + program.string(), "X-GNOME-Autostart-enabled=false"}, false},
        {"an Exec naming the program", std::nullopt, AutostartEntry::contents(program), Update::none, true, true, true,
         {}, false},
        {"a bare program name", std::nullopt, AutostartEntry::contents("voxlet"), Update::none, true, true, true, {},
         false},
        {"an entry of an earlier version, its program there, without TryExec", std::nullopt,
         "[Desktop Entry]\nType=Application\nName=Voxlet\n" + execOfProgram + "\nHidden=true\n", Update::rewritten,
         true, false, false, {execOfProgram, "TryExec=" + program.string(), "Hidden=true"}, false},
        {"the earlier name, not written by Voxlet", wrapper, std::nullopt, Update::none, false, false, false, {}, true},
        {"another program's entry of that name",
         "[Desktop Entry]\nName=Voxel Editor\nExec=/gone/bin/voxlet\n", std::nullopt, Update::none, false, false,
         false, {}, true},
        {"the current name, not written by Voxlet, its path gone",
         std::nullopt, "[Desktop Entry]\nName=Voxlet\nExec=/gone/bin/voxlet-quiet.sh\n", Update::none, true, true,
         true, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = voxlet::test::freshFolder("autostart");
        const auto earlier = folder / AutostartEntry::legacyFileName;
        const auto current = folder / AutostartEntry::fileName;
        if (c.earlier) writeAll(earlier, *c.earlier);
        if (c.current) writeAll(current, *c.current);

        EXPECT_EQ(AutostartEntry::update(current, program), c.update);
        EXPECT_EQ(fs::exists(current), c.exists);
        if (c.exists && c.unchanged) EXPECT_EQ(readAll(current), *c.current);
        if (c.exists) EXPECT_EQ(AutostartEntry::isEnabled(current), c.enabled);
        const auto text = readAll(current);
        for (const auto& line : c.lines) EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << " in\n" << text;
        EXPECT_EQ(fs::exists(earlier), c.earlierStays);
        if (c.earlierStays) EXPECT_EQ(readAll(earlier), *c.earlier);

        // Once: the next start finds nothing to do and changes nothing.
        const auto after = readAll(current);
        EXPECT_EQ(AutostartEntry::update(current, program), Update::none);
        EXPECT_EQ(readAll(current), after);
    }
}

// Switching the login item on or off (the General page, Maintenance's reset
// and data removal) takes an earlier entry Voxlet wrote with it, and never
// one it did not write.
TEST(AutostartEntry, SwitchingTakesTheEarlierEntryVoxletWroteWithIt) {
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "on" : "off");
        const auto folder = voxlet::test::freshFolder("autostart");
        const auto earlier = folder / AutostartEntry::legacyFileName;
        const auto current = folder / AutostartEntry::fileName;
        writeAll(earlier, earlierEntry());
        AutostartEntry::setEnabled(current, enabled, "/usr/bin/voxlet");
        EXPECT_FALSE(fs::exists(earlier));
        EXPECT_EQ(fs::exists(current), enabled);

        const std::string users = "[Desktop Entry]\nName=Voxlet\nExec=sh -c 'sleep 5; voxlet'\n";
        writeAll(earlier, users);
        AutostartEntry::setEnabled(current, enabled, "/usr/bin/voxlet");
        EXPECT_EQ(readAll(earlier), users);
    }
}

} // namespace
} // namespace voxlet::app::test
