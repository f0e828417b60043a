// The installed program as a user meets it: this tree installed into a
// throw-away prefix, then started from there on the harness's private
// desktop, with an environment that names neither the build folder nor the
// dependency cache and a working folder of its own.
#include "Support/TestEnvironment.hpp"
#include "Support/TestProcess.hpp"
#include "Support/VirtualDesktop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using voxlet::test::ExitStatus;
using voxlet::test::ScopedEnvironmentVariable;
using voxlet::test::TestProcess;
using voxlet::test::VirtualDesktop;

namespace {

// The Exec line of a group of a desktop entry, split at its spaces (the
// installed entry quotes nothing).
std::vector<std::string> execOf(const fs::path& entry, const std::string& group) {
    std::ifstream in(entry);
    std::string line;
    bool inGroup = false;
    while (std::getline(in, line)) {
        if (line.starts_with('[')) inGroup = line == "[" + group + "]";
        if (inGroup && line.starts_with("Exec=")) {
            std::vector<std::string> argv;
            std::istringstream words(line.substr(5));
            for (std::string word; words >> word;) argv.push_back(word);
            return argv;
        }
    }
    return {};
}

std::string busCall(const std::string& method, std::vector<std::string> arguments) {
    std::vector<std::string> argv{"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                  "/org/freedesktop/DBus", "org.freedesktop.DBus." + method};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto result = voxlet::test::runProcess(argv, 90s);
    return result.output + result.errorOutput;
}

// The process that holds Voxlet's name on the bus; none when nobody does.
std::optional<pid_t> nameOwner() {
    const auto reply = busCall("GetConnectionUnixProcessID", {"string:com.voxlet.Voxlet"});
    const auto at = reply.find("uint32 ");
    if (at == std::string::npos) return std::nullopt;
    return static_cast<pid_t>(std::stoi(reply.substr(at + 7)));
}

// The process's environment, one variable an entry.
std::vector<std::string> environmentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::vector<std::string> variables;
    for (std::string variable; std::getline(in, variable, '\0');) variables.push_back(variable);
    return variables;
}

bool nameIsOwned() { return busCall("NameHasOwner", {"string:com.voxlet.Voxlet"}).find("boolean true") != std::string::npos; }

// Sends the program SIGTERM; true once it ended and gave the name back.
bool endsOnSigterm(pid_t pid) {
    if (::kill(pid, SIGTERM) != 0) return false;
    for (int attempt = 0; attempt < 600; ++attempt) {
        if (!nameIsOwned() && !fs::exists("/proc/" + std::to_string(pid) + "/exe")) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

} // namespace

class InstalledProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        voxlet::test::becomeSubreaper();
        prefix_ = voxlet::test::freshFolder("prefix");
        const auto installed = voxlet::test::runProcess(
            {VOXLET_CMAKE_COMMAND, "--install", voxlet::test::buildDir().string(), "--prefix", prefix_.string()}, 150s);
        ASSERT_EQ(installed.status, ExitStatus::exited(0)) << installed.output << installed.errorOutput;
        elsewhere_ = voxlet::test::freshFolder("elsewhere");
        // What the harness points at the build is gone from here on; the
        // session bus starts services from the prefix's service folder, and
        // what it starts sees the prefix's data and runs as a user's session
        // does (a test run claims no bus name).
        for (const char* name : {"VOXLET_BUILD_DIR", "VOXLET_SOURCE_DIR", "VOXLET_DEPS", "VOXLET_TEST_DATA",
                                 "LD_LIBRARY_PATH"}) {
            scrubbed_.push_back(std::make_unique<ScopedEnvironmentVariable>(name, std::nullopt));
        }
        scrubbed_.push_back(std::make_unique<ScopedEnvironmentVariable>(
            "XDG_DATA_DIRS", (prefix_ / "share").string() + ":/usr/local/share:/usr/share"));
        scrubbed_.push_back(std::make_unique<ScopedEnvironmentVariable>("IS_RUNNING_TESTS", "false"));
        desktop_ = std::make_unique<VirtualDesktop>(VirtualDesktop::Options{
            .trayHost = true, .accessibilityBus = true, .serviceFolders = {prefix_ / "share/dbus-1/services"}});
    }
    static void TearDownTestSuite() {
        desktop_.reset();
        scrubbed_.clear();
    }

    static std::string program() { return (prefix_ / "bin" / "voxlet").string(); }
    static TestProcess::Options elsewhere() { return {.workingDirectory = elsewhere_}; }

    static fs::path prefix_, elsewhere_;
    static std::vector<std::unique_ptr<ScopedEnvironmentVariable>> scrubbed_;
    static std::unique_ptr<VirtualDesktop> desktop_;
};

fs::path InstalledProgram::prefix_;
fs::path InstalledProgram::elsewhere_;
std::vector<std::unique_ptr<ScopedEnvironmentVariable>> InstalledProgram::scrubbed_;
std::unique_ptr<VirtualDesktop> InstalledProgram::desktop_;

// Started from the prefix it docks its icon, takes a reading handed over and
// the application entry's Read Selection action, and ends with the tray's Quit.
TEST_F(InstalledProgram, docksItsIconTakesAReadingAndTheEntrysActionAndQuitsFromTheTray) {
    TestProcess running({program()}, elsewhere());
    const auto icon = desktop_->waitForTrayIcon(running.pid(), 90s);
    ASSERT_TRUE(icon) << "no tray icon; the program said:\n" << running.errorOutput();
    EXPECT_EQ(icon->className, "Voxlet");

    const auto handed = voxlet::test::runProcess({program(), "--read-text", "hello"}, 60s, elsewhere());
    EXPECT_EQ(handed.status, ExitStatus::exited(0)) << handed.errorOutput;

    const auto action = execOf(prefix_ / "share/applications/com.voxlet.Voxlet.desktop", "Desktop Action ReadSelection");
    ASSERT_EQ(action, (std::vector<std::string>{program(), "--read-selection"}));
    const auto selection = voxlet::test::runProcess(action, 60s, elsewhere());
    EXPECT_EQ(selection.status, ExitStatus::exited(0)) << selection.errorOutput;

    const auto status = desktop_->quitFromTrayMenu(running, *icon);
    ASSERT_TRUE(status) << "still running after Quit; it said:\n" << running.errorOutput();
    EXPECT_EQ(*status, ExitStatus::exited(0)) << running.errorOutput();
}

// With none running, the session bus starts the installed program from its
// service file, and a reading handed over then reaches it.
TEST_F(InstalledProgram, theBusStartsTheInstalledProgramFromItsServiceFile) {
    ASSERT_FALSE(nameIsOwned());
    const auto started = busCall("StartServiceByName", {"string:com.voxlet.Voxlet", "uint32:0"});
    ASSERT_NE(started.find("uint32 1"), std::string::npos) << started;
    const auto pid = nameOwner();
    ASSERT_TRUE(pid);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*pid) + "/exe"), fs::path(program()));

    const auto handed = voxlet::test::runProcess({program(), "--read-text", "hello"}, 60s, elsewhere());
    EXPECT_EQ(handed.status, ExitStatus::exited(0)) << handed.errorOutput;

    EXPECT_TRUE(endsOnSigterm(*pid)) << "the started program still runs after SIGTERM";
}

// With none running, a reading handed over and the entry's Read Selection
// action have the bus start the installed program from its service file, and
// it takes them: the program holding the name is the prefix's, and the bus
// started it (a detached start would run without the bus's starter
// variables).
TEST_F(InstalledProgram, aReadingOrTheEntrysActionWithNoneRunningStartsTheProgramByTheBus) {
    const auto action = execOf(prefix_ / "share/applications/com.voxlet.Voxlet.desktop", "Desktop Action ReadSelection");
    for (const auto& command : {std::vector<std::string>{program(), "--read-text", "hello"}, action}) {
        SCOPED_TRACE(command.back());
        ASSERT_FALSE(nameIsOwned());
        const auto handed = voxlet::test::runProcess(command, 90s, elsewhere());
        EXPECT_EQ(handed.status, ExitStatus::exited(0)) << handed.errorOutput;
        const auto pid = nameOwner();
        ASSERT_TRUE(pid) << "nobody holds the name; the command said:\n" << handed.errorOutput;
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*pid) + "/exe"), fs::path(program()));
        const auto environment = environmentOf(*pid);
        EXPECT_NE(std::find(environment.begin(), environment.end(), "DBUS_STARTER_BUS_TYPE=session"), environment.end())
            << "the program was not started by the bus";
        EXPECT_TRUE(endsOnSigterm(*pid)) << "the started program still runs after SIGTERM";
    }
}
