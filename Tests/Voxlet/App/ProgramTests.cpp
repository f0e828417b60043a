#include "Support/TestProcess.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/VirtualDesktop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using voxlet::test::TestProcess;
using voxlet::test::ExitStatus;
using voxlet::test::VirtualDesktop;

namespace {

std::string voxletProgram() { return (voxlet::test::buildDir() / "bin" / "voxlet").string(); }

// Children of the test that the desktop did not start: with the test as
// subreaper, anything the program left behind ends up here.
std::vector<voxlet::test::ProcessEntry> strayChildren(const VirtualDesktop& desktop) {
    auto children = voxlet::test::childrenOf(::getpid());
    const auto ours = desktop.pids();
    std::erase_if(children, [&](const auto& child) {
        // The accessibility bus's registry is the session's service, started
        // by that bus when the program connects, as on any desktop.
        return child.state == 'Z' || std::find(ours.begin(), ours.end(), child.pid) != ours.end() ||
               child.command.starts_with("at-spi");
    });
    return children;
}

} // namespace

class TrayProgram : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite() {
        voxlet::test::becomeSubreaper();
        // As a desktop session runs it: the program connects to the
        // accessibility bus at start, which the session would otherwise start
        // for it (and which would then outlive the program as the session's).
        desktop_ = std::make_unique<VirtualDesktop>(VirtualDesktop::Options{.trayHost = true, .accessibilityBus = true});
    }
    static void TearDownTestSuite() { desktop_.reset(); }

    static std::unique_ptr<VirtualDesktop> desktop_;
};

std::unique_ptr<VirtualDesktop> TrayProgram::desktop_;

// Started on a desktop with a tray host, the program docks its icon there and
// paints it; a termination signal ends it cleanly, leaving nothing behind.
TEST_P(TrayProgram, docksItsIconAndQuitsCleanlyOnATerminationSignal) {
    auto& desktop = *desktop_;
    TestProcess program({voxletProgram()});

    const auto icon = desktop.waitForTrayIcon(program.pid(), 90s);
    ASSERT_TRUE(icon) << "no tray icon; the program said:\n" << program.errorOutput();
    EXPECT_EQ(icon->hostClassName, "trayer");
    EXPECT_EQ(icon->className, "Voxlet");
    EXPECT_GT(icon->width, 1);
    EXPECT_GT(icon->height, 1);
    // The icon is drawn, not an empty square of the tray's background.
    bool painted = false;
    for (int attempt = 0; attempt < 100 && !painted; ++attempt) {
        painted = desktop.distinctColours(icon->x, icon->y, icon->width, icon->height) > 1;
        if (!painted) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(painted) << "the icon area shows a single colour";

    program.signal(GetParam());
    const auto status = program.wait(60s);
    ASSERT_TRUE(status) << "still running after " << strsignal(GetParam());
    EXPECT_EQ(*status, ExitStatus::exited(0)) << program.errorOutput();
    EXPECT_FALSE(program.groupAlive()) << "a process of the program's group still runs";
    for (const auto& stray : strayChildren(desktop)) {
        ADD_FAILURE() << "left behind: " << stray.command << " (" << stray.pid << ")";
        ::kill(stray.pid, SIGKILL);
        ::waitpid(stray.pid, nullptr, 0);
    }
    // And the tray no longer holds its icon.
    const auto icons = desktop.trayIcons();
    EXPECT_TRUE(std::none_of(icons.begin(), icons.end(), [&](const auto& i) { return i.pid == program.pid(); }));
}

INSTANTIATE_TEST_SUITE_P(Signals, TrayProgram, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST(ProgramVersion, versionOptionPrintsTheBuildsVersionAndExits) {
    // No display: the option is answered before any window system is touched.
    auto result = voxlet::test::runProcess({voxletProgram(), "--version"}, 60s, {.environment = {"DISPLAY="}});
    EXPECT_EQ(result.status, ExitStatus::exited(0)) << result.errorOutput;
    EXPECT_EQ(result.output, "Voxlet " VOXLET_EXPECTED_VERSION " (" VOXLET_EXPECTED_BUILD ")\n");
}

namespace {

void writeFile(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Where the history file the migration moved is: in place, or set aside
// unchanged in a quarantine folder beside it when it is no database.
std::filesystem::path movedHistory(const std::filesystem::path& live) {
    for (const auto& entry : std::filesystem::directory_iterator(live)) {
        if (entry.path().filename().string().rfind("history-quarantine-", 0) == 0) return entry.path() / "history.db";
    }
    return live / "history.db";
}

} // namespace

// The process entry moves what a sandboxed install of earlier versions left
// in its own folders into the live ones, before the application starts.
class ProgramStart : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        voxlet::test::becomeSubreaper();
        // As a desktop session runs it: the program connects to the
        // accessibility bus at start, which the session would otherwise start
        // for it (and which would then outlive the program as the session's).
        desktop_ = std::make_unique<VirtualDesktop>(VirtualDesktop::Options{.trayHost = true, .accessibilityBus = true});
    }
    static void TearDownTestSuite() { desktop_.reset(); }

    static std::unique_ptr<VirtualDesktop> desktop_;
};

std::unique_ptr<VirtualDesktop> ProgramStart::desktop_;

TEST_F(ProgramStart, movesTheDataAndSettingsOfASandboxedInstallIntoTheLiveFolders) {
    namespace fs = std::filesystem;
    const fs::path sandbox = fs::path(voxlet::test::env("HOME")) / ".var/app/com.voxlet.app";
    const fs::path live = fs::path(voxlet::test::env("XDG_DATA_HOME")) / "Voxlet";
    const fs::path settings = fs::path(voxlet::test::env("XDG_CONFIG_HOME")) / "Voxlet" / "settings.json";
    writeFile(sandbox / "data/Voxlet/history.db", "database");
    writeFile(sandbox / "data/Voxlet/models/notes.txt", "notes");
    writeFile(sandbox / "config/Voxlet/settings.json", R"({"sandboxedSetting": "kept"})");

    // Started as a user starts it: a test run would skip the migration.
    TestProcess program({voxletProgram()}, {.environment = {"IS_RUNNING_TESTS=false"}});
    // Once its icon is in the tray the application is up, and the migration
    // ran before it.
    ASSERT_TRUE(desktop_->waitForTrayIcon(program.pid(), 90s)) << "no tray icon; the program said:\n"
                                                                 << program.errorOutput();
    EXPECT_TRUE(fs::exists(live / ".sandbox-migration-v1.complete"));
    // The history arrived unchanged; the program opens it at start, and a
    // file that is no database (as this stand-in) is set aside as it is.
    EXPECT_EQ(readFile(movedHistory(live)), "database");
    EXPECT_EQ(readFile(live / "models/notes.txt"), "notes");
    EXPECT_FALSE(fs::exists(sandbox / "data/Voxlet"));
    EXPECT_NE(readFile(settings).find("\"sandboxedSetting\": \"kept\""), std::string::npos) << readFile(settings);

    program.signal(SIGTERM);
    const auto status = program.wait(60s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, ExitStatus::exited(0)) << program.errorOutput();
    // The settings written at the end still hold the imported value.
    EXPECT_NE(readFile(settings).find("\"sandboxedSetting\": \"kept\""), std::string::npos) << readFile(settings);
}

// One program per user session: the name on the session bus (or, with no
// bus, the lock file) is decided before anything of the program reads or
// writes a setting, and a second start hands its request over.
class OneInstance : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        voxlet::test::becomeSubreaper();
        desktop_ = std::make_unique<VirtualDesktop>(VirtualDesktop::Options{.trayHost = true, .accessibilityBus = true});
    }
    static void TearDownTestSuite() { desktop_.reset(); }

    // Ends a program still running, with the clean status a quit gives.
    static void quit(TestProcess& program) {
        program.signal(SIGTERM);
        const auto status = program.wait(60s);
        ASSERT_TRUE(status) << "still running after SIGTERM";
        EXPECT_EQ(*status, ExitStatus::exited(0)) << program.errorOutput();
    }

    static std::unique_ptr<VirtualDesktop> desktop_;
};

std::unique_ptr<VirtualDesktop> OneInstance::desktop_;

TEST_F(OneInstance, twoStartsAtTheSameMomentEndWithOneProgramAndTheOtherExitsZero) {
    // Their temporary folders in one place of their own, to count the
    // clipboard-snapshot folders made.
    const auto temporary = voxlet::test::freshFolder("two-starts-temporary");
    const TestProcess::Options options{.environment = {"TEST_TEMP_DIR=" + temporary.string()}};
    TestProcess first({voxletProgram()}, options);
    TestProcess second({voxletProgram()}, options);
    // The one that lost the name hands over (the running one opens its
    // settings window) and leaves with 0; the other keeps running.
    std::optional<ExitStatus> ended;
    TestProcess* loser = nullptr;
    TestProcess* winner = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!loser && std::chrono::steady_clock::now() < deadline) {
        if (!first.running()) {
            loser = &first;
            winner = &second;
        } else if (!second.running()) {
            loser = &second;
            winner = &first;
        } else {
            std::this_thread::sleep_for(50ms);
        }
    }
    ASSERT_TRUE(loser) << "both still run; they said:\n" << first.errorOutput() << "\n" << second.errorOutput();
    ended = loser->wait(5s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(*ended, ExitStatus::exited(0)) << loser->errorOutput();
    ASSERT_TRUE(desktop_->waitForTrayIcon(winner->pid(), 90s)) << winner->errorOutput();
    EXPECT_TRUE(winner->running());
    // One folder for the clipboard's snapshots: the running one's.
    std::vector<std::string> made;
    for (const auto& entry : std::filesystem::directory_iterator(temporary)) made.push_back(entry.path().filename());
    EXPECT_EQ(made, std::vector<std::string>{"VoxletTests_PID_" + std::to_string(winner->pid())});
    quit(*winner);
}

TEST_F(OneInstance, aResetStartBesideARunningOneLeavesItsSettingsAsTheyWere) {
    namespace fs = std::filesystem;
    const fs::path settings = fs::path(voxlet::test::env("XDG_CONFIG_HOME")) / "Voxlet" / "settings.json";
    writeFile(settings, R"({"hasCompletedSetup": true, "selectedVoiceID": "F2"})");
    TestProcess running({voxletProgram()});
    ASSERT_TRUE(desktop_->waitForTrayIcon(running.pid(), 90s)) << running.errorOutput();
    // Once the running one has stored its hot keys' defaults, its settings
    // stay as they are while nobody changes them.
    for (int attempt = 0; attempt < 600 && readFile(settings).find("KeyboardShortcuts_readSelection") == std::string::npos;
         ++attempt) {
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(1s);
    const std::string before = readFile(settings);
    ASSERT_NE(before.find("\"F2\""), std::string::npos) << before;

    auto reset = voxlet::test::runProcess({voxletProgram(), "-ResetState"}, 90s);
    EXPECT_EQ(reset.status, ExitStatus::exited(0)) << reset.errorOutput;
    EXPECT_EQ(readFile(settings), before);
    EXPECT_TRUE(running.running());
    quit(running);
}

TEST_F(OneInstance, withoutASessionBusTheLockFileDecidesAndTheSecondSaysSo) {
    // A bus address nobody answers: an empty one lets the desktop's libraries
    // start a bus of their own (autolaunch), which at times never answered.
    const std::vector<std::string> noBus = {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/voxlet-no-bus"};
    TestProcess running({voxletProgram()}, {.environment = noBus});
    ASSERT_TRUE(desktop_->waitForTrayIcon(running.pid(), 90s)) << running.errorOutput();

    auto second = voxlet::test::runProcess({voxletProgram()}, 90s, {.environment = noBus});
    EXPECT_EQ(second.status, ExitStatus::exited(1)) << second.errorOutput;
    EXPECT_EQ(second.errorOutput, "Voxlet is already running\n");
    EXPECT_TRUE(running.running());
    quit(running);
    // Without a session bus the desktop's libraries start one of their own
    // for the session (autolaunch); it is the session's, not the program's.
    for (const auto& stray : strayChildren(*desktop_)) {
        if (!stray.command.starts_with("dbus-")) continue;
        ::kill(stray.pid, SIGKILL);
        ::waitpid(stray.pid, nullptr, 0);
    }
}

TEST_F(OneInstance, aReadingHandedOverReturnsZeroOnlyWhenTheRunningOneAnswered) {
    // Nobody to take it: 1.
    auto alone = voxlet::test::runProcess({voxletProgram(), "--read-text", "hello"}, 60s);
    EXPECT_EQ(alone.status, ExitStatus::exited(1)) << alone.errorOutput;

    // As a user runs it: a test run offers no Services entry.
    TestProcess running({voxletProgram()}, {.environment = {"IS_RUNNING_TESTS=false"}});
    ASSERT_TRUE(desktop_->waitForTrayIcon(running.pid(), 90s)) << running.errorOutput();
    auto handed = voxlet::test::runProcess({voxletProgram(), "--read-text", "hello"}, 60s);
    EXPECT_EQ(handed.status, ExitStatus::exited(0)) << handed.errorOutput;
    quit(running);
}

// A command the running program does not offer (a test run offers no
// Services entry) is refused: the exit status and standard error say so.
TEST_F(OneInstance, aCommandTheProgramRefusesExitsNonZeroWithItsReason) {
    TestProcess running({voxletProgram()});
    ASSERT_TRUE(desktop_->waitForTrayIcon(running.pid(), 90s)) << running.errorOutput();
    auto refused = voxlet::test::runProcess({voxletProgram(), "--read-text", "hello"}, 60s);
    EXPECT_EQ(refused.status, ExitStatus::exited(1)) << refused.errorOutput;
    // (Qt's D-Bus layer may add warnings of its own after it.)
    EXPECT_TRUE(refused.errorOutput.starts_with("Voxlet did not take the text: This entry is not offered\n"))
        << refused.errorOutput;
    quit(running);
}

// Started with no display at all (none named, no Wayland socket at the
// default name), the program says so and leaves at once, before Qt would
// abort it; the one instance stays unclaimed.
TEST_F(OneInstance, aStartWithoutAnyDisplayLeavesWithAClearMessage) {
    auto alone = voxlet::test::runProcess({voxletProgram()}, 60s, {.environment = {"DISPLAY=", "WAYLAND_DISPLAY="}});
    EXPECT_EQ(alone.status, ExitStatus::exited(1)) << alone.errorOutput;
    EXPECT_EQ(alone.errorOutput,
              "Voxlet cannot start: there is no display to show it on (DISPLAY and WAYLAND_DISPLAY are not set, and "
              "XDG_RUNTIME_DIR has no wayland-0)\n");
    auto owner = voxlet::test::runProcess({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                           "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                           "string:com.voxlet.Voxlet"},
                                          10s);
    EXPECT_NE(owner.output.find("boolean false"), std::string::npos) << owner.output << owner.errorOutput;
}

// The hot keys' command route as a desktop shortcut runs it: with no
// instance the command starts one (detached: it outlives the command) and
// hands it the command; the next command finds it running.
TEST_F(OneInstance, aCommandWithNoInstanceStartsTheProgramAndTheNextFindsIt) {
    auto first = voxlet::test::runProcess({voxletProgram(), "--read-selection"}, 90s);
    EXPECT_EQ(first.status, ExitStatus::exited(0)) << first.errorOutput;
    auto owner = voxlet::test::runProcess({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                           "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                                           "string:com.voxlet.Voxlet"},
                                          10s);
    const auto number = owner.output.find("uint32 ");
    ASSERT_NE(number, std::string::npos) << owner.output << owner.errorOutput;
    const pid_t started = static_cast<pid_t>(std::stol(owner.output.substr(number + 7)));
    EXPECT_NE(::getsid(started), ::getsid(0)) << "a session of its own";
    ASSERT_TRUE(desktop_->waitForTrayIcon(started, 90s));
    // Named as the program, not as the link it was found through.
    EXPECT_EQ(voxlet::test::runProcess({"ps", "-o", "comm=", "-p", std::to_string(started)}, 10s).output, "voxlet\n");
    auto second = voxlet::test::runProcess({voxletProgram(), "--toggle-listen"}, 60s);
    EXPECT_EQ(second.status, ExitStatus::exited(0)) << second.errorOutput;
    auto stop = voxlet::test::runProcess({voxletProgram(), "--toggle-listen"}, 60s);
    EXPECT_EQ(stop.status, ExitStatus::exited(0)) << stop.errorOutput;
    // The started program is this test's (a subreaper's) orphan to end.
    ASSERT_EQ(::kill(started, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(started, &status, 0), started);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The tray's Quit as a user chooses it: a left click on the icon opens the
// menu, the last entry is Quit. The program ends with 0 and leaves nothing.
TEST_F(OneInstance, quitInTheTrayMenuEndsTheProgramWithZeroAndLeavesNothingBehind) {
    TestProcess program({voxletProgram()});
    const auto icon = desktop_->waitForTrayIcon(program.pid(), 90s);
    ASSERT_TRUE(icon) << program.errorOutput();
    const auto status = desktop_->quitFromTrayMenu(program, *icon);
    ASSERT_TRUE(status) << "still running after Quit; it said:\n" << program.errorOutput();
    EXPECT_EQ(*status, ExitStatus::exited(0)) << program.errorOutput();
    EXPECT_FALSE(program.groupAlive());
    for (const auto& stray : strayChildren(*desktop_)) {
        ADD_FAILURE() << "left behind: " << stray.command << " (" << stray.pid << ")";
        ::kill(stray.pid, SIGKILL);
        ::waitpid(stray.pid, nullptr, 0);
    }
}

// The login item: a first run (before the setup was completed) enables it
// once; a later start leaves it alone, so an autostart entry the user
// removed stays removed.
using ProgramLaunch = OneInstance;

TEST_F(ProgramLaunch, onlyAFirstRunEnablesTheLoginItemAndARemovedEntryStaysRemoved) {
    namespace fs = std::filesystem;
    const fs::path config = fs::path(voxlet::test::env("XDG_CONFIG_HOME"));
    const fs::path settings = config / "Voxlet" / "settings.json";
    const fs::path autostart = config / "autostart" / "com.voxlet.Voxlet.desktop";
    fs::remove(autostart);
    writeFile(settings, R"({"hasCompletedSetup": false})");
    {
        TestProcess first({voxletProgram()});
        ASSERT_TRUE(desktop_->waitForTrayIcon(first.pid(), 90s)) << first.errorOutput();
        for (int attempt = 0; attempt < 400 && !fs::exists(autostart); ++attempt) std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(fs::exists(autostart)) << "a first run enables the login item";
        quit(first);
    }
    // The setup was completed; the user removed the entry.
    writeFile(settings, R"({"hasCompletedSetup": true})");
    fs::remove(autostart);
    TestProcess later({voxletProgram()});
    ASSERT_TRUE(desktop_->waitForTrayIcon(later.pid(), 90s)) << later.errorOutput();
    // Launching has finished once the hot keys' defaults are stored.
    for (int attempt = 0; attempt < 600 && readFile(settings).find("KeyboardShortcuts_listen") == std::string::npos;
         ++attempt) {
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(fs::exists(autostart));
    quit(later);
    EXPECT_FALSE(fs::exists(autostart));
}

// An entry an earlier version wrote under the earlier name, for a build
// folder gone since, is under the current name once the program runs: still
// off as the user turned it, and naming this program.
TEST_F(ProgramLaunch, anEarlierLoginItemMovesToTheCurrentNameKeepingItsSwitch) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(voxlet::test::env("XDG_CONFIG_HOME")) / "autostart";
    const fs::path earlier = folder / "voxlet.desktop";
    const fs::path current = folder / "com.voxlet.Voxlet.desktop";
    fs::remove(current);
    writeFile(earlier, "[Desktop Entry]\nType=Application\nName=Voxlet\nExec=\"/gone/build/bin/voxlet\"\n"
                       "Icon=voxlet\nX-GNOME-Autostart-enabled=true\nHidden=true\n");
    TestProcess running({voxletProgram()});
    ASSERT_TRUE(desktop_->waitForTrayIcon(running.pid(), 90s)) << running.errorOutput();
    EXPECT_FALSE(fs::exists(earlier));
    const auto text = readFile(current);
    EXPECT_NE(text.find("\nExec=\"" + fs::canonical(voxletProgram()).string() + "\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nHidden=true\n"), std::string::npos) << text;
    quit(running);
    fs::remove(current);
}

namespace {

// The windows on the desktop with that exact title.
std::string windowsNamed(const std::string& title) {
    return voxlet::test::runProcess({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, 10s).output;
}

} // namespace

// A first start as a user starts it (the setup gate is evaluated) shows the
// setup window; once the setup is complete, a start shows none.
TEST_F(ProgramLaunch, aFirstStartShowsTheSetupWindowAndALaterOneDoesNot) {
    namespace fs = std::filesystem;
    const fs::path settings = fs::path(voxlet::test::env("XDG_CONFIG_HOME")) / "Voxlet" / "settings.json";
    const std::vector<std::string> asAUser = {"IS_RUNNING_TESTS=false"};
    writeFile(settings, R"({"hasCompletedSetup": false})");
    {
        TestProcess first({voxletProgram()}, {.environment = asAUser});
        ASSERT_TRUE(desktop_->waitForTrayIcon(first.pid(), 90s)) << first.errorOutput();
        bool shown = false;
        for (int attempt = 0; attempt < 300 && !shown; ++attempt) {
            shown = !windowsNamed("Welcome to Voxlet").empty();
            if (!shown) std::this_thread::sleep_for(100ms);
        }
        EXPECT_TRUE(shown) << first.errorOutput();
        quit(first);
    }
    writeFile(settings, R"({"hasCompletedSetup": true})");
    TestProcess later({voxletProgram()}, {.environment = asAUser});
    ASSERT_TRUE(desktop_->waitForTrayIcon(later.pid(), 90s)) << later.errorOutput();
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(windowsNamed("Welcome to Voxlet"), "");
    quit(later);
}

TEST(ProgramArguments, helpPrintsTheUsageAndAMissingTextIsAUsageError) {
    const std::string usage =
        "Usage: voxlet [--read-text TEXT | --process-text [[--] TEXT] | --toggle-listen | --read-selection] "
        "[-ResetState] [--version] [--help]\n"
        "  --toggle-listen   starts or stops a dictation, as the Listen shortcut does\n"
        "  --read-selection  reads the selected text aloud, as the Read shortcut does\n";
    // Answered before any window system or bus is touched.
    auto help = voxlet::test::runProcess({voxletProgram(), "--help"}, 60s, {.environment = {"DISPLAY="}});
    EXPECT_EQ(help.status, ExitStatus::exited(0)) << help.errorOutput;
    EXPECT_EQ(help.output, usage);
    for (const auto& arguments : std::vector<std::vector<std::string>>{{"--read-text"}, {"--read-text", ""}}) {
        std::vector<std::string> command = {voxletProgram()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        auto result = voxlet::test::runProcess(command, 60s, {.environment = {"DISPLAY="}});
        EXPECT_EQ(result.status, ExitStatus::exited(2)) << arguments.size();
        EXPECT_EQ(result.errorOutput, usage);
        EXPECT_EQ(result.output, "");
    }
}

namespace {

// Opens the tray menu with a left click and walks `ups` entries up from the
// bottom (Quit is the first) before choosing; again until `shown` holds, as
// the icon may be embedded before it takes clicks.
bool chooseFromTray(const VirtualDesktop::EmbeddedWindow& icon, int ups, const std::function<bool()>& shown) {
    std::vector<std::string> keys = {"xdotool", "key"};
    for (int up = 0; up < ups; ++up) keys.emplace_back("Up");
    keys.emplace_back("Return");
    for (int attempt = 0; attempt < 10; ++attempt) {
        voxlet::test::runProcess({"xdotool", "mousemove", std::to_string(icon.x + icon.width / 2),
                                  std::to_string(icon.y + icon.height / 2), "click", "1"},
                                 10s);
        std::this_thread::sleep_for(1s);
        voxlet::test::runProcess(keys, 10s);
        for (int poll = 0; poll < 30; ++poll) {
            if (shown()) return true;
            std::this_thread::sleep_for(100ms);
        }
    }
    return false;
}

bool waitForWindowNamed(const std::string& title) {
    for (int attempt = 0; attempt < 300; ++attempt) {
        if (!windowsNamed(title).empty()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

} // namespace

// The settings window as a user reaches it: "Settings..." in the tray opens
// it on General (titled after the page), "History..." turns the same window
// to the History page, "About" opens the About window beside it, and a
// second start of voxlet brings the settings window back to General; the
// program still quits with 0.
TEST_F(OneInstance, theTraysEntriesAndASecondStartOpenTheSettingsWindowOnTheirPage) {
    TestProcess program({voxletProgram()});
    const auto icon = desktop_->waitForTrayIcon(program.pid(), 90s);
    ASSERT_TRUE(icon) << program.errorOutput();

    // From the bottom: Quit, Settings..., About, History...
    ASSERT_TRUE(chooseFromTray(*icon, 2, [] { return !windowsNamed("General").empty(); })) << program.errorOutput();
    const std::string window = windowsNamed("General");

    ASSERT_TRUE(chooseFromTray(*icon, 4, [] { return !windowsNamed("History").empty(); })) << program.errorOutput();
    EXPECT_EQ(windowsNamed("History"), window) << "one settings window, turned to its History page";
    EXPECT_EQ(windowsNamed("General"), "");

    ASSERT_TRUE(chooseFromTray(*icon, 3, [] { return !windowsNamed("About Voxlet").empty(); })) << program.errorOutput();
    EXPECT_NE(windowsNamed("About Voxlet"), window);

    auto second = voxlet::test::runProcess({voxletProgram()}, 90s);
    EXPECT_EQ(second.status, ExitStatus::exited(0)) << second.errorOutput;
    EXPECT_TRUE(waitForWindowNamed("General")) << program.errorOutput();
    EXPECT_EQ(windowsNamed("General"), window);
    EXPECT_TRUE(program.running());
    quit(program);
}
