#include "Support/TestProcess.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/VirtualDesktop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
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
        return child.state == 'Z' || std::find(ours.begin(), ours.end(), child.pid) != ours.end();
    });
    return children;
}

} // namespace

class TrayProgram : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite() {
        voxlet::test::becomeSubreaper();
        desktop_ = std::make_unique<VirtualDesktop>(VirtualDesktop::Options{.trayHost = true});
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
