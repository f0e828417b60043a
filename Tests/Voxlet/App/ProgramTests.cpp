#include "Support/TestProcess.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/VirtualDesktop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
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
