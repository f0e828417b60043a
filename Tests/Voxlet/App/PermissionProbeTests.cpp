// The permission client's live readings on real servers: a private desktop
// with and without XTEST and the accessibility bus, the private sound
// server, a server address where nothing listens, and fake settings
// programs and URL handler on PATH.
#include "Voxlet/App/QtMainExecutor.hpp"
#include "Voxlet/Logic/Dependencies/PermissionClient.hpp"
#include "Voxlet/UI/Permissions/PermissionStatusContent.hpp"
#include "Voxlet/UI/Setup/SetupListRow.hpp"
#include "Voxlet/UI/Setup/SetupPermissionRow.hpp"

#include "VoxletCore/Audio/MicrophoneAccess.hpp"
#include "VoxletCore/Foundation/PermissionGuidance.hpp"
#include "VoxletCore/Platform/ProcessReaper.hpp"

#include "Support/Polling.hpp"
#include "Support/PulseServer.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/TestProcess.hpp"
#include "Support/SessionBus.hpp"
#include "Support/VirtualDesktop.hpp"

#include "Concurrency/BlockingWait.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/TaskHandle.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace voxlet::app::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Mic = SetupMicrophonePermission;

// The harness's desktop, with the accessibility bus, and its sound server.
class ProbeDesktop : public ::testing::Environment {
public:
    void SetUp() override {
        voxlet::test::VirtualDesktop::Options options;
        options.accessibilityBus = true;
        desktop = std::make_unique<voxlet::test::VirtualDesktop>(options);
        pulse = std::make_unique<voxlet::test::PulseServer>();
        static int argc = 1;
        static char name[] = "PermissionProbeTests";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QApplication>(argc, argv);
        concurrency::MainActor::install(std::make_shared<QtMainExecutor>());
    }
    void TearDown() override {
        application.reset();
        pulse.reset();
        desktop.reset();
    }
    std::unique_ptr<voxlet::test::VirtualDesktop> desktop;
    std::unique_ptr<voxlet::test::PulseServer> pulse;
    std::unique_ptr<QApplication> application;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new ProbeDesktop);

// The live client with its log lines kept.
struct LoggedClient {
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
    PermissionClient client;

    LoggedClient() {
        auto parts = PermissionClient::liveParts();
        parts.log = [mutex = mutex, lines = lines](const std::string& line, bool) {
            std::lock_guard lock(*mutex);
            lines->push_back(line);
        };
        client = PermissionClient::live(parts);
    }
    bool logged(const std::string& part) const {
        std::lock_guard lock(*mutex);
        for (const auto& line : *lines) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }
    std::string joined() const {
        std::lock_guard lock(*mutex);
        std::string text;
        for (const auto& line : *lines) text += line + "\n";
        return text;
    }
    // The bus is read after the trust answers.
    bool waitForLine(const std::string& part) const {
        return voxlet::test::pollUntil(3s, [&] { return logged(part); });
    }
};

// Runs a main-actor operation with the event loop turning.
void runOnMain(std::function<concurrency::Task<void>()> operation) {
    auto body = [operation]() -> concurrency::Task<void> { co_await operation(); };
    auto handle = concurrency::spawn(concurrency::MainActor::executor(), body);
    QElapsedTimer timer;
    timer.start();
    while (!handle.isDone() && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(handle.isDone());
}

std::string contentsOf(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A folder for PATH holding `setsid` (which the launcher needs) and the
// given fake programs, each writing its process id, session id and
// arguments to <name>.out beside it.
void writeFakeProgram(const fs::path& folder, const std::string& name);

// Qt finds the URL handler once per process and keeps its path: every
// test's fake xdg-open is a link to one script, which writes its report
// into this folder.
const fs::path& urlHandlerFolder() {
    static const fs::path folder = [] {
        auto made = voxlet::test::freshFolder("urlhandler");
        writeFakeProgram(made, "xdg-open");
        return made;
    }();
    return folder;
}

fs::path fakePrograms(const std::vector<std::string>& names) {
    const auto folder = voxlet::test::freshFolder("fakebin");
    fs::create_symlink("/usr/bin/setsid", folder / "setsid");
    for (const auto& name : names) {
        if (name == "xdg-open") {
            // An earlier test's report is no answer to this one.
            fs::remove(urlHandlerFolder() / "xdg-open.out");
            fs::create_symlink(urlHandlerFolder() / name, folder / name);
        } else {
            writeFakeProgram(folder, name);
        }
    }
    return folder;
}

void writeFakeProgram(const fs::path& folder, const std::string& name) {
    {
        const auto script = folder / name;
        std::ofstream(script) << "#!/bin/sh\n"
                                 "read -r stat < /proc/$$/stat\n"
                                 "set -- \"$@\" \n"
                                 "args=\"$*\"\n"
                                 "set -- $stat\n"
                                 "printf '%s %s %s\\n' \"$$\" \"$6\" \"$args\" > \""
                              << (folder / (name + ".out")).string() << ".part\"\n"
                              << "/bin/mv \"" << (folder / (name + ".out")).string() << ".part\" \""
                              << (folder / (name + ".out")).string() << "\"\n";
        ::chmod(script.c_str(), 0755);
    }
}

// What a fake program wrote: its pid, its session id and its arguments.
struct Started {
    std::string pid, session, arguments;
};
std::optional<Started> waitForStart(const fs::path& output) {
    if (!voxlet::test::pollUntil(5s, [&] { return fs::exists(output); })) return std::nullopt;
    std::istringstream line(contentsOf(output));
    Started started;
    line >> started.pid >> started.session;
    std::getline(line >> std::ws, started.arguments);
    return started;
}

// A reading past its 200 ms bound falls back (notDetermined, untrusted), as
// on a loaded machine; the program reads again 2 s later. So a reading that
// should be granted is asked again until it is (a fallback never is).
bool eventuallyAuthorised(const PermissionClient& client) {
    return voxlet::test::pollUntil(10s, [&] {
        return concurrency::blockingWait(client.microphonePermission()) == Mic::authorized;
    });
}
bool eventuallyTrusted(const PermissionClient& client) {
    return voxlet::test::pollUntil(10s, [&] { return concurrency::blockingWait(client.isAccessibilityTrusted()); });
}

TEST(PermissionProbes, TheHarnessDesktopIsAuthorisedAndTrusted) {
    LoggedClient logged;
    EXPECT_TRUE(eventuallyAuthorised(logged.client));
    EXPECT_TRUE(eventuallyTrusted(logged.client));
    EXPECT_TRUE(logged.logged("accessibility trusted"));
    EXPECT_TRUE(logged.waitForLine("accessibility bus running"));
}

TEST(PermissionProbes, AnXServerWithoutXTestIsUntrusted) {
    voxlet::test::VirtualDesktop::Options options;
    options.serverArguments = {"-extension", "XTEST"};
    voxlet::test::VirtualDesktop noXTest(options);
    LoggedClient logged;
    EXPECT_FALSE(concurrency::blockingWait(logged.client.isAccessibilityTrusted()));
    EXPECT_TRUE(logged.logged("untrusted (XTEST missing)"));
}

TEST(PermissionProbes, WithoutAnAccessibilityBusPostedKeysStillMakeItTrusted) {
    voxlet::test::VirtualDesktop noBus; // its own session bus, no launcher
    LoggedClient logged;
    EXPECT_TRUE(eventuallyTrusted(logged.client));
    EXPECT_TRUE(logged.waitForLine("selections will be copied"));
}

// Posted keys through XWayland reach no Wayland window: the trust follows
// the Wayland routes, and a session with no compositor answering, no portal
// (a bus that starts none) and no known desktop has none. (The probe's first
// reading may outlast one reading's bound; its line comes when it ends.)
TEST(PermissionProbes, AWaylandSessionWithoutRoutesIsUntrustedThoughItsXDisplayAnswers) {
    voxlet::test::ScopedEnvironmentVariable wayland("WAYLAND_DISPLAY", "wayland-nothing-here");
    voxlet::test::ScopedEnvironmentVariable desktop("XDG_CURRENT_DESKTOP", "");
    voxlet::test::SessionBus bus(voxlet::test::freshFolder("portal-less-bus"), /*activatableServices*/ false);
    LoggedClient logged;
    EXPECT_FALSE(concurrency::blockingWait(logged.client.isAccessibilityTrusted()));
    EXPECT_TRUE(logged.waitForLine("untrusted (no portal keyboard and no hot-key route)")) << logged.joined();
}

std::string pactl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "pactl");
    return voxlet::test::runProcess(std::move(arguments), 10s).output;
}

// The reading opens no capture stream (the desktop's microphone indicator
// would light at every poll); the user's "Allow…" does.
TEST(PermissionProbes, TheReadingRecordsNothingAndOnlyTheRequestOpensAStream) {
    voxlet::test::TestProcess events({"pactl", "subscribe"});
    ASSERT_TRUE(voxlet::test::pollUntil(5s, [&] { return events.running(); }));
    std::this_thread::sleep_for(300ms);
    for (int poll = 0; poll < 3; ++poll) {
        EXPECT_EQ(probeMicrophoneAccess(std::chrono::seconds(2)), MicrophonePermissionStatus::authorized);
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(events.output().find("source-output"), std::string::npos) << events.output();
    EXPECT_EQ(requestMicrophoneAccess(std::chrono::seconds(2)), MicrophonePermissionStatus::authorized);
    EXPECT_TRUE(voxlet::test::pollUntil(5s, [&] {
        return events.output().find("'new' on source-output") != std::string::npos;
    })) << events.output();
}

// What the program tells of the microphone on the sound server as it is now:
// the core reading, the live client's, the Permissions page's row and the
// tool's first line.
struct MicrophoneTold {
    MicrophonePermissionStatus probe;
    Mic reading;
    std::string subtitle, action, toolLine;
};
MicrophoneTold microphoneTold() {
    MicrophoneTold told;
    told.probe = probeMicrophoneAccess(std::chrono::seconds(2));
    // A reading past its bound answers the last one (or notDetermined):
    // asked again until it is the probe's.
    LoggedClient logged;
    const Mic expected = told.probe == MicrophonePermissionStatus::authorized ? Mic::authorized
                         : told.probe == MicrophonePermissionStatus::noMicrophone ? Mic::noMicrophone
                                                                                   : Mic::notDetermined;
    voxlet::test::pollUntil(10s, [&] {
        told.reading = concurrency::blockingWait(logged.client.microphonePermission());
        return told.reading == expected;
    });
    PermissionStatusContent page(told.reading, true, "mic_row", "access_row", "repair_callout", {});
    told.subtitle = page.microphoneRow()->row()->detailLabel()->text().toStdString();
    if (auto* button = page.microphoneRow()->actionButton()) told.action = button->text().toStdString();
    voxlet::test::TestProcess tool({std::getenv("VOXLET_PERMISSIONS_TOOL")});
    if (tool.wait(60s)) told.toolLine = tool.output().substr(0, tool.output().find('\n'));
    return told;
}

// A monitor repeats what the computer plays: with only null sinks (whose
// sources are their monitors) there is no microphone, and every place says
// so; with a null source the microphone is there.
TEST(PermissionProbes, WithOnlyMonitorSourcesNoMicrophoneIsFound) {
    ASSERT_TRUE(std::getenv("VOXLET_PERMISSIONS_TOOL"));
    const auto module = pactl({"list", "short", "modules"});
    std::string index;
    std::istringstream lines(module);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("module-null-source") != std::string::npos) index = line.substr(0, line.find('\t'));
    }
    ASSERT_FALSE(index.empty()) << module;
    pactl({"unload-module", index});
    // A second output, so that the server holds two monitors and nothing else.
    const auto second = pactl({"load-module", "module-null-sink", "sink_name=othersink"});
    const auto without = microphoneTold();
    pactl({"unload-module", second.substr(0, second.find('\n'))});
    pactl({"load-module", "module-null-source", "source_name=nullsrc", "rate=16000", "channels=1"});
    pactl({"set-default-source", "nullsrc"});
    const auto with = microphoneTold();

    EXPECT_EQ(without.probe, MicrophonePermissionStatus::noMicrophone);
    EXPECT_EQ(without.reading, Mic::noMicrophone);
    EXPECT_EQ(without.subtitle, "No microphone was found.");
    EXPECT_EQ(without.action, "Open Settings\u2026");
    EXPECT_EQ(without.toolLine,
              "microphone: none found (the sound server has no source but monitors of its outputs)");

    EXPECT_EQ(with.probe, MicrophonePermissionStatus::authorized);
    EXPECT_EQ(with.reading, Mic::authorized);
    EXPECT_EQ(with.subtitle, "Required for Listen.");
    EXPECT_EQ(with.action, "");
    EXPECT_EQ(with.toolLine, "microphone: authorized (the sound server accepts a capture stream)");
}

TEST(PermissionProbes, NoSoundServerAtTheAddressIsNotDetermined) {
    voxlet::test::ScopedEnvironmentVariable nowhere(
        "PULSE_SERVER", "unix:" + (voxlet::test::freshFolder("nopulse") / "native").string());
    LoggedClient logged;
    EXPECT_EQ(concurrency::blockingWait(logged.client.microphonePermission()), Mic::notDetermined);
}

// A loopback port nothing listens on now.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Over its Unix socket a server accepts its own user by the socket's
// credentials whatever the cookie; over TCP it demands the cookie, and a
// client without it is refused access.
TEST(PermissionProbes, AServerThatDemandsACookieTheClientLacksIsDenied) {
    const auto folder = voxlet::test::freshFolder("cookiepulse");
    fs::permissions(folder, fs::perms::owner_all);
    const auto cookie = folder / "cookie";
    const auto otherCookie = folder / "other-cookie";
    std::ofstream(cookie) << std::string(256, 'a');
    std::ofstream(otherCookie) << std::string(256, 'b');
    const int port = freePort();
    voxlet::test::TestProcess server(
        {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false", "--disallow-exit",
         "--disable-shm=yes", "--use-pid-file=no", "--log-target=file:" + (folder / "pulse.log").string(), "-L",
         "module-native-protocol-tcp port=" + std::to_string(port) +
             " listen=127.0.0.1 auth-anonymous=0 auth-cookie-enabled=1 auth-cookie=" + cookie.string(),
         "-L", "module-null-source source_name=nullsrc rate=16000 channels=1"},
        {{"PULSE_RUNTIME_PATH=" + folder.string(), "PULSE_STATE_PATH=" + (folder / "state").string(),
          "HOME=" + folder.string(),
          // Off the session bus, where the harness's server holds the name.
          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (folder / "no-bus").string()}});
    voxlet::test::ScopedEnvironmentVariable address("PULSE_SERVER", "tcp:127.0.0.1:" + std::to_string(port));
    LoggedClient logged;
    {
        voxlet::test::ScopedEnvironmentVariable right("PULSE_COOKIE", cookie.string());
        ASSERT_TRUE(voxlet::test::pollUntil(20s, [&] {
            return concurrency::blockingWait(logged.client.microphonePermission()) == Mic::authorized;
        })) << "the server with its cookie never accepted a capture stream: " << server.errorOutput()
             << contentsOf(folder / "pulse.log");
    }
    voxlet::test::ScopedEnvironmentVariable wrong("PULSE_COOKIE", otherCookie.string());
    // Asked again past a fallback (notDetermined), never past a grant.
    Mic last = Mic::notDetermined;
    EXPECT_TRUE(voxlet::test::pollUntil(10s, [&] {
        last = concurrency::blockingWait(logged.client.microphonePermission());
        return last != Mic::notDetermined;
    }));
    EXPECT_EQ(last, Mic::denied);
}

// On X11 the accessibility panel changes neither the session type nor
// XTEST: posted keys lead to the guide's section instead.
TEST(PermissionProbes, GnomeOpensItsSoundPaneInASessionOfItsOwnAndPostedKeysTheGuideOnX11) {
    const auto folder = fakePrograms({"gnome-control-center", "pavucontrol", "xdg-open"});
    voxlet::test::ScopedEnvironmentVariable path("PATH", folder.string());
    voxlet::test::ScopedEnvironmentVariable desktop("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
    LoggedClient logged;

    runOnMain(logged.client.openMicrophoneSettings);
    auto sound = waitForStart(folder / "gnome-control-center.out");
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->arguments, "sound");
    EXPECT_EQ(sound->session, sound->pid) << "the program leads a session of its own";
    EXPECT_FALSE(fs::exists(folder / "pavucontrol.out")) << "the desktop's own program comes first";

    fs::remove(folder / "gnome-control-center.out");
    runOnMain(logged.client.openAccessibilitySettings);
    auto guide = waitForStart(urlHandlerFolder() / "xdg-open.out");
    ASSERT_TRUE(guide);
    EXPECT_EQ(guide->arguments, std::string(PermissionGuidance::URLs::accessibility));
    EXPECT_FALSE(fs::exists(folder / "gnome-control-center.out")) << "not the accessibility panel";
    EXPECT_TRUE(voxlet::test::pollUntil(5s, [] { return ProcessReaper::shared().watchedCount() == 0; }))
        << "the launcher is reaped at once; the program is no child of ours";
}

TEST(PermissionProbes, WithNoKnownProgramThePostedKeysGuideOpensAndTheMicrophoneSaysWhatToInstall) {
    const auto folder = fakePrograms({"xdg-open"});
    voxlet::test::ScopedEnvironmentVariable path("PATH", folder.string());
    voxlet::test::ScopedEnvironmentVariable desktop("XDG_CURRENT_DESKTOP", "XFCE");
    LoggedClient logged;

    runOnMain(logged.client.openAccessibilitySettings);
    auto opened = waitForStart(urlHandlerFolder() / "xdg-open.out");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->arguments, std::string(PermissionGuidance::URLs::accessibility));

    // The microphone has no page: the user is told which program to install.
    fs::remove(urlHandlerFolder() / "xdg-open.out");
    auto parts = PermissionClient::liveParts();
    auto told = std::make_shared<std::vector<std::string>>();
    parts.tell = [told](std::string_view title, std::string_view) { told->emplace_back(title); };
    const auto client = PermissionClient::live(parts);
    runOnMain(client.openMicrophoneSettings);
    EXPECT_EQ(*told, std::vector<std::string>{"No Sound Settings Found"});
    EXPECT_FALSE(fs::exists(urlHandlerFolder() / "xdg-open.out")) << "no web page for the microphone";
}

// The tool says both readings and why, and where Open Settings would lead.
// (An instrumented tool alone takes about 4 s to start on a busy machine, so
// the waits only guard against a hang.)
TEST(PermissionProbes, TheToolPrintsBothReadingsAndWhy) {
    const char* tool = std::getenv("VOXLET_PERMISSIONS_TOOL");
    ASSERT_TRUE(tool);
    {
        voxlet::test::TestProcess here({tool});
        ASSERT_TRUE(here.wait(60s));
        EXPECT_TRUE(here.output().starts_with("microphone: authorized (the sound server accepts a capture stream)\n"
                                              "accessibility: trusted (X11 session with XTEST)\n"
                                              "accessibility bus: running (selections are read through it first)\n"
                                              "session: X11"))
            << here.output();
        // The routes the X11 session takes, after the probe's lines.
        EXPECT_NE(here.output().find("\nposted keys: XTest\nhot keys: X11 key grabs\nclipboard: X11 selections\n"),
                  std::string::npos)
            << here.output();
    }
    {
        voxlet::test::VirtualDesktop::Options options;
        options.serverArguments = {"-extension", "XTEST"};
        voxlet::test::VirtualDesktop noXTest(options);
        voxlet::test::TestProcess there({tool});
        ASSERT_TRUE(there.wait(60s));
        EXPECT_NE(there.output().find("accessibility: untrusted (XTEST missing)\n"), std::string::npos) << there.output();
        EXPECT_NE(there.output().find("\nposted keys: none on this desktop \u2014 transcripts stay on the clipboard\n"),
                  std::string::npos)
            << there.output();
        EXPECT_NE(there.output().find("accessibility bus: not running (selections are copied"), std::string::npos)
            << there.output();
    }
    const auto folder = fakePrograms({"gnome-control-center"});
    voxlet::test::TestProcess gnome({tool, "--open", "mic"},
                                   {{"PATH=" + folder.string(), "XDG_CURRENT_DESKTOP=GNOME"}});
    ASSERT_TRUE(gnome.wait(60s));
    EXPECT_EQ(gnome.output(), "would start: " + (folder / "gnome-control-center").string() + " sound\n");
    EXPECT_FALSE(fs::exists(folder / "gnome-control-center.out")) << "it only says what it would start";
    voxlet::test::TestProcess elsewhere({tool, "--open", "accessibility"},
                                       {{"PATH=" + folder.string(), "XDG_CURRENT_DESKTOP=XFCE"}});
    ASSERT_TRUE(elsewhere.wait(60s));
    EXPECT_EQ(elsewhere.output(), "would open: " + std::string(PermissionGuidance::URLs::accessibility) + "\n");
    voxlet::test::TestProcess noSoundSettings({tool, "--open", "mic"},
                                              {{"PATH=" + folder.string(), "XDG_CURRENT_DESKTOP=XFCE"}});
    ASSERT_TRUE(noSoundSettings.wait(60s));
    EXPECT_EQ(noSoundSettings.output(), "would say: No Sound Settings Found\n") << "no web page for the microphone";
}

} // namespace
} // namespace voxlet::app::test
