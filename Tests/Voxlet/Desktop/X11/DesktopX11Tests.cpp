// The desktop services on a private X server, with real programs as the
// other applications: xdotool for keys, xclip for the clipboard, xterm as a
// terminal and a small Qt window (voxlet-test-window), read through AT-SPI
// when started with accessibility on.
#include "../FakeEventPoster.hpp"
#include "../TestSupport.hpp"

#include "../HotKeyTestSupport.hpp"
#include "Voxlet/App/QtMainExecutor.hpp"
#include "Voxlet/Desktop/AtspiAccessibilityClient.hpp"
#include "Voxlet/Desktop/ClipboardService.hpp"
#include "Voxlet/Desktop/ClipboardUtils.hpp"
#include "Voxlet/Desktop/X11/DesktopApplications.hpp"
#include "Voxlet/Desktop/X11/FrontWindowLookup.hpp"
#include "Voxlet/Desktop/HotKeyReadings.hpp"
#include "Voxlet/Desktop/X11/HotKeyRegistrar.hpp"
#include "Voxlet/Desktop/X11/QtPasteboard.hpp"
#include "Voxlet/Desktop/X11/SystemEventPoster.hpp"
#include "Voxlet/Desktop/TextExtractionService.hpp"
#include "Voxlet/Desktop/X11/X11Session.hpp"

#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Support/Polling.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/TestProcess.hpp"
#include "Support/VirtualDesktop.hpp"

#include "Concurrency/ContinuousClock.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/TaskHandle.hpp"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QImage>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <X11/keysym.h>

#include <fstream>
#include <mutex>
#include <random>

namespace voxlet::app::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using voxlet::test::TestProcess;

// One desktop and one application object for the whole executable.
class DesktopEnvironment : public ::testing::Environment {
public:
    // The order matters: the private X server has to be up before QApplication is built, because
    // QApplication connects to the display in its constructor. The main executor comes last, since
    // the tasks that tests spawn on the main actor are served by this application's event loop.
    void SetUp() override {
        voxlet::test::VirtualDesktop::Options options;
        options.accessibilityBus = true;
        desktop = std::make_unique<voxlet::test::VirtualDesktop>(options);
        // QApplication keeps a reference to argc and uses argv for as long as it lives, so both
        // are static rather than locals of SetUp.
        static int argc = 1;
        static char name[] = "DesktopX11Tests";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QApplication>(argc, argv);
        concurrency::MainActor::install(std::make_shared<QtMainExecutor>());
    }
    // The reverse of SetUp: the application closes its X connection while the server is still
    // there. Resetting the desktop first would pull the display away from a live Qt client.
    void TearDown() override {
        application.reset();
        desktop.reset();
    }
    std::unique_ptr<voxlet::test::VirtualDesktop> desktop;
    // Declared after the desktop, so plain destruction also takes the application down first.
    std::unique_ptr<QApplication> application;
};

// Set during static initialization at the end of the file and owned by GoogleTest, which deletes
// it; tests only borrow it, for instance for the display name.
DesktopEnvironment* environment = nullptr;

// Runs the event loop until `done` or the time-out.
bool pump(std::chrono::milliseconds timeout, const std::function<bool()>& done = [] { return false; }) {
    // With the default `done` this is a plain wait that keeps serving events and then answers
    // false, so the result means something only when a condition is given. The condition is
    // checked before the clock: one that holds on entry gives true even with a time-out of zero.
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() >= timeout.count()) return false;
        // Without WaitForMoreEvents the call returns as soon as nothing is pending, and after
        // about 10 ms at the latest. `done` is therefore asked again and again, and may itself run
        // a nested pump; the time-out is looked at only between two such passes.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Runs a program to its end while the event loop serves (it may ask us for
// the clipboard); its standard output.
std::string runTool(std::vector<std::string> argv, int* exitCode = nullptr) {
    TestProcess tool(std::move(argv));
    // A blocking wait here would deadlock whenever the tool asks this process for a selection we
    // own: xclip would wait for our answer while we wait for its end.
    pump(20s, [&] { return !tool.running(); });
    const auto status = tool.wait(1s);
    // A tool that gave no status within its 20 s and the further second is reported as -1. Callers
    // that pass no pointer learn nothing of a failure except through the output.
    if (exitCode) *exitCode = status ? status->code : -1;
    return tool.output();
}

// A started program that shows a window; its window id once shown.
struct Window {
    std::unique_ptr<TestProcess> process;
    // Stays empty when the window did not show up, which is why tests assert on it before they go
    // on.
    std::string id;
};

Window testWindow(std::vector<std::string> arguments, bool accessible) {
    std::vector<std::string> argv{voxlet::test::env("VOXLET_TEST_WINDOW")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    TestProcess::Options options;
    if (accessible) {
        options.environment.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
    } else {
        // Without a session bus it finds no accessibility bus either.
        options.environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent");
    }
    Window window{std::make_unique<TestProcess>(argv, options), {}};
    // Also stops when the program has ended, so that a crash at start fails at the expectation
    // below within moments, not after 20 s.
    pump(20s, [&] { return window.process->output().find("ready ") != std::string::npos || !window.process->running(); });
    const auto output = window.process->output();
    const auto at = output.find("ready ");
    EXPECT_NE(at, std::string::npos) << window.process->errorOutput();
    // "ready " is 6 characters long. For the output "ready 123\n" the word is at 0 and the newline
    // at 9, so the length is 9 - 0 - 6 = 3 and the id is "123".
    if (at != std::string::npos) window.id = output.substr(at + 6, output.find('\n', at) - at - 6);
    // Keys go to the window that has the focus, and the capture and paste look up the window in
    // front. --sync waits until the focus has really moved, so the caller can start at once.
    runTool({"xdotool", "windowfocus", "--sync", window.id});
    return window;
}

// An xterm running `cat -v` into `typed`; in raw mode every key arrives as
// typed, else the terminal's line discipline holds (Ctrl+C interrupts).
Window xterm(const fs::path& typed, const std::string& firstLine = "", const std::string& windowClass = "XTerm",
             bool raw = true) {
    // The order carries the readiness signal used below: the shell opens the redirection only when
    // it reaches cat, after the echo and stty have run, so once `typed` exists the terminal mode
    // is set. exec puts cat in the shell's place, so the end of cat is the end of the terminal.
    // cat -v writes control characters visibly, Ctrl+C as "^C".
    const std::string script = (firstLine.empty() ? "" : "echo " + firstLine + "; ") +
                               (raw ? "stty raw -echo; " : "stty -echo; ") + "exec cat -v > '" + typed.string() + "'";
    // The window sits in the top left corner with a fixed font, which keeps the first text line at
    // a known place for the test that double-clicks on it.
    Window window{std::make_unique<TestProcess>(std::vector<std::string>{"xterm", "-class", windowClass, "-geometry",
                                                                         "60x8+0+0", "-fa", "", "-fn", "fixed", "-e",
                                                                         "sh", "-c", script}),
                  {}};
    pump(20s, [&] {
        // The search is repeated because the window appears some time after the process starts.
        // Each pass overwrites the id, so an empty one is left if no window of this class ever
        // came up.
        window.id = runTool({"xdotool", "search", "--class", windowClass});
        return !window.id.empty() && fs::exists(typed);
    });
    // xdotool prints one id per line and the first is taken. With no newline in it, find gives
    // npos and the text stays whole.
    window.id = window.id.substr(0, window.id.find('\n'));
    runTool({"xdotool", "windowfocus", "--sync", window.id});
    return window;
}

std::string contents(const fs::path& file) {
    // A file that does not exist reads as an empty string, the same as an empty one; a caller that
    // needs to tell them apart has to check for the file itself.
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Hot keys.

class HotKeyTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        settings = SettingsStore::open(voxlet::test::freshFolder("hotkeys") / "settings.json");
    }
    std::shared_ptr<SettingsStore> settings;
    CapturedLog log;
};

// The parameter is the lock key switched on during the test. An X key grab matches the exact
// modifier state, and Num Lock and Caps Lock are part of that state, so a grab for plain Super+5
// alone would not fire with either of them on.
TEST_P(HotKeyTest, SuperFiveHeldForASecondGivesExactlyOneListen) {
    const std::string lock = GetParam();
    if (!lock.empty()) runTool({"xdotool", "key", lock});
    std::vector<AppShortcutEvent> events;
    {
        HotKeyRegistrar registrar(*X11Session::current(), *settings);
        EXPECT_TRUE(registrar.hasDetectableAutoRepeat());
        test::installHotKeys(registrar, [&](AppShortcutEvent event) { events.push_back(event); });
        EXPECT_TRUE(registrar.isGrabbed("listen"));
        runTool({"xdotool", "keydown", "super+5"});
        // Held for a second, the key auto-repeats. With detectable auto-repeat the server sends
        // repeated presses without releases between them, so the list stays empty until the real
        // key-up. Without it each repeat would look like a release, and a release is what
        // publishes.
        pump(1s);
        EXPECT_TRUE(events.empty()) << "a key-down publishes nothing";
        runTool({"xdotool", "keyup", "super+5"});
        pump(2s, [&] { return !events.empty(); });
        // Stays a little longer after the first event, so that a second one would be caught by the
        // exact comparison below.
        pump(300ms);
    }
    // Pressing the lock key again switches it off. The lock state lives in the X server, which the
    // tests of this executable share, so leaving it on would change the ones that follow.
    if (!lock.empty()) runTool({"xdotool", "key", lock});
    EXPECT_EQ(events, std::vector<AppShortcutEvent>{AppShortcutEvent::listen});
    // The defaults have been written to the settings as "key:modifiers". 23 is the key of 5 and 22
    // the key of 6, and 1048576 is 1 << 20, the Super bit; compare 262144, which is 1 << 18, the
    // Ctrl bit.
    EXPECT_EQ(settings->string("KeyboardShortcuts_listen"), "23:1048576");
    EXPECT_EQ(settings->string("KeyboardShortcuts_readSelection"), "22:1048576");
}

// GoogleTest does not accept an empty test name, so the empty parameter is shown as NoLock.
INSTANTIATE_TEST_SUITE_P(LockStates, HotKeyTest, ::testing::Values("", "Num_Lock", "Caps_Lock"),
                         [](const auto& info) { return std::string(*info.param ? info.param : "NoLock"); });

// A plain TEST_F on the parameterized fixture: it runs once, not per lock state, and must not call
// GetParam, which has no value here.
TEST_F(HotKeyTest, KeepsAStoredShortcut) {
    // Stored before the registrar exists, so that installing the hot keys meets a value already
    // there and has to leave it alone instead of writing the default.
    settings->set("KeyboardShortcuts_listen", std::string("9:262144"));  // Ctrl+V
    HotKeyRegistrar registrar(*X11Session::current(), *settings);
    test::installHotKeys(registrar, [](AppShortcutEvent) {});
    EXPECT_EQ(registrar.shortcut("listen"), (HotKey{9, 1u << 18}));
}

// A second X client that grabs Super+<symbol> on the root window before the
// registrar starts; the grab goes with the connection.
xcb_connection_t* grabFirst(xcb_keysym_t symbol) {
    // A connection of its own makes this a separate client to the server; a grab made over Qt's
    // connection would not conflict with the registrar's. The caller owns the result and ends the
    // grab with xcb_disconnect.
    xcb_connection_t* other = xcb_connect(environment->desktop->display().c_str(), nullptr);
    EXPECT_FALSE(xcb_connection_has_error(other));
    // Keycodes belong to the server's keyboard, not to a connection, so the one looked up through
    // Qt's session is valid on the other connection too.
    const auto key = X11Session::current()->keycodeOf(symbol);
    EXPECT_TRUE(key);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(other)).data;
    // xcb only buffers requests. Checking the result flushes this one and waits for the server's
    // verdict, so the grab is in place when the function returns and the registrar started next is
    // sure to come second. Null means there was no error.
    EXPECT_EQ(xcb_request_check(other, xcb_grab_key_checked(other, 1, screen->root, XCB_MOD_MASK_4, key.value_or(0),
                                                            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)),
              nullptr);
    return other;
}

TEST_F(HotKeyTest, ACombinationAnotherClientHoldsIsLoggedAndTheOtherHotKeyStillWorks) {
    // Another program holds Super+6 first.
    xcb_connection_t* other = grabFirst(XK_6);
    const auto session = *X11Session::current();

    std::vector<AppShortcutEvent> events;
    {
        HotKeyRegistrar registrar(session, *settings);
        test::installHotKeys(registrar, [&](AppShortcutEvent event) { events.push_back(event); });
        EXPECT_FALSE(registrar.isGrabbed("readSelection"));
        EXPECT_TRUE(registrar.isGrabbed("listen"));
        // An exact count rather than a mere search, so that a refusal logged more than once fails
        // as well.
        EXPECT_EQ(log.count("WARNING HotKeys: Super+key 22 for readSelection is already taken by another program"), 1u);
        runTool({"xdotool", "key", "super+5"});
        pump(2s, [&] { return !events.empty(); });
    }
    xcb_disconnect(other);
    EXPECT_EQ(events, std::vector<AppShortcutEvent>{AppShortcutEvent::listen});
}

TEST_F(HotKeyTest, ACombinationAnotherClientGrabbedFirstReadsRefusedWhereverTheKeyIsShown) {
    xcb_connection_t* other = grabFirst(XK_6);
    // The readings are shared by the whole process, not held by the registrar, yet they follow its
    // life: filled when it grabs, kept while its grabs are suspended, and gone once it is
    // destroyed, as the last expectation shows after the inner scope.
    auto& readings = HotKeyReadings::shared();
    {
        HotKeyRegistrar registrar(*X11Session::current(), *settings);
        test::installHotKeys(registrar, [](AppShortcutEvent) {});
        EXPECT_EQ(readings.of("readSelection"), HotKeyReading::refused);
        EXPECT_EQ(readings.of("listen"), HotKeyReading::bound);
        EXPECT_TRUE(readings.hasReadBoth());
        // The tray shows no key for it, the recorder says it is taken.
        EXPECT_EQ(readings.answeringShortcut(*settings, "readSelection"), std::nullopt);
        // A bound key is reported as the registrar holds it, while the refused one above is
        // withheld, so no place offers a key that would do nothing.
        EXPECT_EQ(readings.answeringShortcut(*settings, "listen"), registrar.shortcut("listen"));
        EXPECT_EQ(readings.describedShortcut(*settings, "readSelection"), "Super+6 (taken by another program)");
        EXPECT_EQ(readings.describedShortcut(*settings, "listen"), "Super+5");
        EXPECT_EQ(readings.takenNotice(*settings),
                  "Super+6 (Read Selection) is taken by another program, so Voxlet cannot use it. "
                  "Choose another shortcut in Settings → General.");

        // The other program lets go; a new recording of the same key binds it.
        xcb_disconnect(other);
        other = nullptr;
        // Gives the server time to notice the closed connection and drop its grab; resuming before
        // that would be refused again.
        pump(300ms);
        // Suspending and resuming is what a recording in the settings does. Resuming asks the
        // server anew for both keys, which is how a key that has become free turns from refused to
        // bound without a new registrar.
        registrar.suspendGrabs();
        EXPECT_EQ(readings.of("readSelection"), HotKeyReading::refused) << "a recording keeps the last reading";
        registrar.resumeGrabs();
        EXPECT_EQ(readings.of("readSelection"), HotKeyReading::bound);
        EXPECT_EQ(readings.takenNotice(*settings), std::nullopt);
    }
    if (other) xcb_disconnect(other);
    EXPECT_EQ(readings.of("readSelection"), std::nullopt) << "the registrar's readings go with it";
}

TEST_F(HotKeyTest, BothCombinationsTakenAreNamedInOneNotice) {
    // Two connections, one per key, stand for two separate programs; the notice has to join both
    // refusals in one plural sentence instead of showing the first alone.
    xcb_connection_t* five = grabFirst(XK_5);
    xcb_connection_t* six = grabFirst(XK_6);
    {
        HotKeyRegistrar registrar(*X11Session::current(), *settings);
        test::installHotKeys(registrar, [](AppShortcutEvent) {});
        EXPECT_EQ(HotKeyReadings::shared().takenNotice(*settings),
                  "Super+5 (Listen) and Super+6 (Read Selection) are taken by other programs, so Voxlet cannot use "
                  "them. Choose other shortcuts in Settings → General.");
    }
    xcb_disconnect(five);
    xcb_disconnect(six);
}

// Snapshot and restore, with xclip as the other program.

struct RoundTrip {
    const char* name;
    const char* type;          // the X target xclip offers and asks for
    const char* snapshotType;  // the MIME type it has in the snapshot
    // Whether the bytes are expected in a SnapshotFile on disk; the test looks at the file and its
    // permissions only then.
    bool expectOnDisk;
    bool inTheBackground;      // taken as a Read takes it, the loop serving
};

class SnapshotRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(SnapshotRoundTrip, GivesBackTheSameBytesOfTheType) {
    const auto& c = GetParam();
    const auto folder = voxlet::test::freshFolder("roundtrip");
    const auto source = folder / "source";
    std::string bytes;
    if (std::string(c.type) == "image/png") {
        // A real image of about 5 MB: noise does not compress.
        QImage image(1300, 1300, QImage::Format_RGB32);
        // The fixed seed gives the same image on each run. An RGB32 pixel has three colour bytes
        // that count, so the noise holds 1300 * 1300 * 3 = 5,070,000 bytes, well above the 4 MiB
        // (4,194,304) asserted below.
        std::mt19937 random(5);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) line[x] = random();
        }
        ASSERT_TRUE(image.save(QString::fromStdString(source.string()), "PNG"));
        // The saved file, not the image, is the reference: xclip hands out these bytes, and they
        // have to come back unchanged rather than as an equal picture encoded again.
        bytes = contents(source);
        ASSERT_GT(bytes.size(), 4u * 1024 * 1024);
    } else {
        bytes = std::string(c.type) == "text/html" ? "<p>Some <b>bold</b> text</p>" : "plain words \u00e9";
        std::ofstream(source, std::ios::binary) << bytes;
    }
    QtPasteboard pasteboard;
    // -quiet keeps xclip in the foreground. Otherwise it would fork and its parent exit at once,
    // and owner.running() could not tell whether it still holds the clipboard.
    TestProcess owner({"xclip", "-quiet", "-selection", "clipboard", "-t", c.type, "-i", source.string()});
    ASSERT_TRUE(pump(10s, [&] {
        // Our own process may still own the clipboard from an earlier test, and its items could
        // pass the check below. Waiting until the ownership has gone to xclip makes sure its data
        // is the data read.
        if (QGuiApplication::clipboard()->ownsClipboard()) return false;
        const auto items = pasteboard.pasteboardItems();
        if (!items || items->empty()) return false;
        const auto types = items->front()->types();
        return std::find(types.begin(), types.end(), c.snapshotType) != types.end();
    }));

    const auto temporary = folder / "tmp";
    PasteboardSnapshot snapshot;
    if (c.inTheBackground) {
        // The snapshot task runs on the main actor, so the loop has to be pumped until it is done;
        // calling get() straight away would block the thread it needs.
        auto taking = concurrency::spawn(concurrency::MainActor::executor(), [&pasteboard, &temporary]() {
            return ClipboardUtils::takePasteboardSnapshotInBackground(pasteboard, temporary);
        });
        ASSERT_TRUE(pump(20s, [&] { return taking.isDone(); }));
        snapshot = taking.get();
    } else {
        snapshot = ClipboardUtils::takePasteboardSnapshot(pasteboard, temporary);
    }
    ASSERT_EQ(snapshot.items.size(), 1u);
    for (const auto& [type, kept] : snapshot.items[0]->dataMap()) {
        EXPECT_NE(type, "TARGETS") << "the selection protocol's own targets are no data";
    }
    const auto* data = snapshot.items[0]->find(c.snapshotType);
    ASSERT_NE(data, nullptr);
    if (c.expectOnDisk) {
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<SnapshotFile>>(*data));
        const auto file = std::get<std::shared_ptr<SnapshotFile>>(*data)->path();
        struct stat info {};
        // lstat looks at the entry itself, so a symbolic link could not pass with the mode of its
        // target. The mask removes the file type bits: 0100600 & 0777 is 0600. File and folder
        // have to be closed to other users, since they hold clipboard contents.
        ASSERT_EQ(::lstat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ASSERT_EQ(::lstat(file.parent_path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(fs::file_size(file), bytes.size());
    }

    // Someone else's text replaces it, then the snapshot comes back.
    pasteboard.clearContents();
    pasteboard.writeObjects({PasteboardWriting(std::string("in between"))});
    // xclip ends when it loses the clipboard. Waiting for that rules out that the bytes read at
    // the end come from the first owner instead of the restored item.
    pump(5s, [&] { return !owner.running(); });
    ClipboardUtils::restorePasteboardSnapshot(snapshot, pasteboard);
    // Drops the snapshot's share of the data before anyone asks for it. The restored item has to
    // hold its own share, because X hands over selection data only on request, here when xclip
    // runs on the next line.
    snapshot.items.clear();  // the restored item keeps what it promises
    const auto out = runTool({"xclip", "-o", "-selection", "clipboard", "-t", c.type});
    // The sizes are compared first for a readable failure. The contents go through EXPECT_TRUE,
    // because EXPECT_EQ would print megabytes of binary data if they differed.
    EXPECT_EQ(out.size(), bytes.size());
    EXPECT_TRUE(out == bytes);
}

INSTANTIATE_TEST_SUITE_P(Types, SnapshotRoundTrip,
                         ::testing::Values(RoundTrip{"Text", "UTF8_STRING", "text/plain", false, false},
                                           RoundTrip{"Html", "text/html", "text/html", false, false},
                                           RoundTrip{"LargePng", "image/png", "image/png", true, false},
                                           RoundTrip{"TextInTheBackground", "UTF8_STRING", "text/plain", false, true},
                                           RoundTrip{"LargePngInTheBackground", "image/png", "image/png", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A second Read's snapshot while the item put back is ours: the large type
// is copied from its file in the background, and comes back the same.
TEST(SnapshotRoundTrip, ASnapshotOfTheItemPutBackKeepsTheSameBytes) {
    const auto folder = voxlet::test::freshFolder("ours");
    const auto source = folder / "source";
    // That is 2,097,155 bytes, an odd length, so a copy made in blocks of an even size ends in a
    // partial block and a lost tail would show.
    std::string bytes(2 * 1024 * 1024 + 3, '\0');
    std::mt19937 random(11);
    for (auto& b : bytes) b = static_cast<char>(random());
    std::ofstream(source, std::ios::binary) << bytes;
    QtPasteboard pasteboard;
    const char* type = "application/octet-stream";
    TestProcess owner({"xclip", "-quiet", "-selection", "clipboard", "-t", type, "-i", source.string()});
    ASSERT_TRUE(pump(10s, [&] {
        const auto items = pasteboard.pasteboardItems();
        return !QGuiApplication::clipboard()->ownsClipboard() && items && !items->empty();
    }));
    // The pasteboard is captured by reference and outlives the task; the folder is copied into the
    // callable, so the task does not depend on the caller's temporary path.
    const auto takeInTheBackground = [&](const fs::path& temporary) {
        auto taking = concurrency::spawn(concurrency::MainActor::executor(), [&pasteboard, temporary]() {
            return ClipboardUtils::takePasteboardSnapshotInBackground(pasteboard, temporary);
        });
        EXPECT_TRUE(pump(20s, [&] { return taking.isDone(); }));
        return taking.get();
    };
    auto first = takeInTheBackground(folder / "first");
    pasteboard.clearContents();
    pump(5s, [&] { return !owner.running(); });
    ClipboardUtils::restorePasteboardSnapshot(first, pasteboard);
    // The premise of the test: from here on the clipboard's data is served by this process, so the
    // second snapshot reads our own promised item and not another program's.
    ASSERT_TRUE(pasteboard.ownsContents());

    auto second = takeInTheBackground(folder / "second");
    ASSERT_EQ(second.items.size(), 1u);
    const auto* data = second.items[0]->find(type);
    ASSERT_NE(data, nullptr);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<SnapshotFile>>(*data));
    EXPECT_EQ(std::get<std::shared_ptr<SnapshotFile>>(*data)->read(), Bytes(bytes.begin(), bytes.end()));

    pasteboard.clearContents();
    pasteboard.writeObjects({PasteboardWriting(std::string("in between"))});
    ClipboardUtils::restorePasteboardSnapshot(second, pasteboard);
    // Both snapshots let go of their files before xclip asks, so the bytes must come from what the
    // restored item itself keeps.
    first.items.clear();
    second.items.clear();
    EXPECT_TRUE(runTool({"xclip", "-o", "-selection", "clipboard", "-t", type}) == bytes);
}

TEST(SnapshotRoundTrip, AnEmptyClipboardComesBackEmpty) {
    QtPasteboard pasteboard;
    TestProcess owner({"xclip", "-quiet", "-selection", "clipboard", "-i", "/dev/null"});
    pump(1s);
    // Takes the clipboard away from xclip and offers nothing in its place, so the snapshot below
    // has no item to keep.
    pasteboard.clearContents();
    pump(5s, [&] { return !owner.running(); });
    auto snapshot = ClipboardUtils::takePasteboardSnapshot(pasteboard, voxlet::test::freshFolder("empty"));
    EXPECT_TRUE(snapshot.items.empty());
    pasteboard.writeObjects({PasteboardWriting(std::string("in between"))});
    // Restoring an empty snapshot still has to remove "in between": leaving the current contents
    // alone would put our own text where the user had none.
    ClipboardUtils::restorePasteboardSnapshot(snapshot, pasteboard);
    int status = 0;
    EXPECT_EQ(runTool({"xclip", "-o", "-selection", "clipboard"}, &status), "");
    EXPECT_NE(status, 0) << "no owner offers anything";
}

// Paste and capture with the live layers.

struct TrustedExtraction final : TextExtractionServicing {
    // A fixed yes, so the paste tests do not hang on the state of the accessibility bus. The
    // capture tests do not use this object; their service asks the live client.
    bool isAccessibilityTrusted() override { return true; }
    void requestAccessibilityPermission() override {}
    concurrency::Task<std::optional<std::string>> extractSelectedText(std::optional<VTraceContext>) override {
        co_return std::nullopt;
    }
};

class LiveTest : public ::testing::Test {
protected:
    // Dereferencing the current session needs the running application, which the global
    // environment has set up before a fixture is built. The poster is made from `session`, which
    // is declared before it and so is already initialized.
    LiveTest() : session(*X11Session::current()), poster(SystemEventPoster::live(session)) {}

    // The text is a reference inside a coroutine, so the string must live until the task is done.
    // In await(paste("...")) the temporary lasts to the end of the full expression, which includes
    // the waiting; a paste that is spawned needs a named string, such as `words` in the held-Super
    // test.
    concurrency::Task<bool> paste(const std::string& text) {
        clipboard.copyText(text);
        co_return co_await clipboard.pasteIntoActiveField();
    }

    template <class T>
    T await(concurrency::Task<T> task) {
        // The task runs on the main actor, that is on this very thread, so it moves forward only
        // while the loop is pumped; get() alone would block for good. The callable refers to the
        // parameter, which stays alive until the result has been fetched.
        auto handle = concurrency::spawn(concurrency::MainActor::executor(), [&task]() { return std::move(task); });
        pump(20s, [&] { return handle.isDone(); });
        EXPECT_TRUE(handle.isDone());
        return handle.get();
    }

    // Builds the capture service on the live parts. It holds raw pointers and callbacks into the
    // fixture, so it must not outlive the test; the tests keep it as a local.
    std::unique_ptr<TextExtractionService> captureService() {
        TextExtractionService::Dependencies d;
        d.pasteboard = &pasteboard;
        d.clock = &clock;
        d.eventPoster = &poster;
        d.axService = std::make_shared<AccessibilityExtractionService>(accessibility);
        d.accessibilityExecutor = &accessibility.executor();
        d.clipboardTemporaryDirectory = voxlet::test::freshFolder("capture");
        // The target, the front process and the PRIMARY owner are passed as callbacks and looked
        // up when the service asks, so it sees the focus of that moment, not the one at
        // construction.
        d.targetApplication = [this] { return DesktopApplications::captureTarget(session); };
        d.frontmostPID = [this] { return DesktopApplications::frontmostPID(session); };
        d.primarySelection = [this] { return primary.text(); };
        d.primaryOwnerPID = [this]() -> std::optional<std::int32_t> { return session.selectionOwnerPID("PRIMARY"); };
        d.trustChecker = [this] { return accessibility.isProcessTrusted(); };
        return std::make_unique<TextExtractionService>(std::move(d));
    }

    // The declaration order is a dependency order. The poster is built from the session, and the
    // clipboard service at the end takes the addresses of the pasteboard, trust object, poster and
    // clock. Members are destroyed in reverse, so the users go before what they point to.
    X11Session session;
    SystemEventPoster poster;
    QtPasteboard pasteboard;
    // QClipboard::Selection is X's PRIMARY, which programs fill when text is selected; it is
    // independent of the clipboard that copy and paste use.
    QtPasteboard primary{QClipboard::Selection};
    concurrency::ContinuousClock clock;
    CapturedLog log;
    AtspiAccessibilityClient accessibility{[this] { return session.hasXTest(); },
                                           [this] { return DesktopApplications::frontmostPID(session); }};
    TrustedExtraction trusted;
    ClipboardService clipboard{{&pasteboard, &trusted, &poster, &clock,
                                [this] { return DesktopApplications::frontmostPID(session); },
                                [this] { return DesktopApplications::insertTarget(session); }}};
};

TEST_F(LiveTest, APasteIntoAQtLineEditInsertsTheText) {
    auto window = testWindow({}, false);
    ASSERT_FALSE(window.id.empty());
    EXPECT_TRUE(await(paste("pasted words")));
    // The paste answers once its own work is done, while the window handles the key in another
    // process and reports it through its output, so the text may show up later.
    EXPECT_TRUE(pump(10s, [&] { return window.process->output().find("text: pasted words") != std::string::npos; }))
        << window.process->output();
}

TEST_F(LiveTest, WithXtermInFrontThePasteAnswersFalseAndXtermGetsNoKey) {
    const auto typed = voxlet::test::freshFolder("xterm") / "typed";
    auto window = xterm(typed);
    ASSERT_FALSE(window.id.empty());
    // The keys that do reach it are seen: "x" typed arrives.
    runTool({"xdotool", "type", "x"});
    ASSERT_TRUE(pump(10s, [&] { return contents(typed) == "x"; })) << contents(typed);

    EXPECT_FALSE(await(paste("not for a terminal")));
    EXPECT_TRUE(log.contains("WARNING Listen: XTerm has no paste key by default; the transcript stays on the clipboard"));
    // An unwanted key would take a moment to reach the file. The wait gives it that time, and "x"
    // alone must still be there.
    pump(500ms);
    EXPECT_EQ(contents(typed), "x");
}

TEST_F(LiveTest, ASelectionInXtermComesFromPrimaryWithNoCopyKeyPosted) {
    const auto typed = voxlet::test::freshFolder("xterm") / "typed";
    auto window = xterm(typed, "helloxterm");
    ASSERT_FALSE(window.id.empty());
    // A double click selects the word on the first line.
    runTool({"xdotool", "mousemove", "--window", window.id, "20", "6", "click", "--repeat", "2", "--delay", "100", "1"});
    // Reading PRIMARY asks xterm for its text, which is there only after it has handled the
    // clicks, hence the polling. The word has no blank in it, so the double click takes it whole.
    ASSERT_TRUE(pump(5s, [&] { return primary.text() == std::optional<std::string>("helloxterm"); }))
        << primary.text().value_or("(none)");
    auto service = captureService();
    const auto selected = await(service->extractSelectedTextWithSource(std::nullopt));
    ASSERT_TRUE(selected) << ::testing::PrintToString(*log.lines);
    EXPECT_EQ(selected->text, "helloxterm");
    EXPECT_EQ(selected->source, SelectedTextSource::primary);
    pump(300ms);
    // The terminal is in raw mode, so a posted Ctrl+C would not interrupt but arrive as a byte,
    // which cat -v would have written to the file as "^C".
    EXPECT_EQ(contents(typed), "") << "no key was posted to the terminal";
}

TEST_F(LiveTest, TheSelectionOfAnAccessibleQtWindowComesThroughAtSpi) {
    auto window = testWindow({"--text", "accessible words", "--select"}, true);
    ASSERT_FALSE(window.id.empty());
    // Takes PRIMARY over with empty contents, so that text left there by an earlier owner cannot
    // answer in place of the accessibility bus. The later uses of an empty xclip serve the same
    // end.
    TestProcess empty({"xclip", "-quiet", "-selection", "primary", "-i", "/dev/null"});
    auto service = captureService();
    std::optional<SelectedText> selected;
    // The window registers on the accessibility bus shortly after it shows.
    pump(10s, [&] {
        // Each pass is a whole extraction through await, which pumps the loop itself for up to 20
        // s. The outer time-out thus only decides whether another pass starts.
        selected = await(service->extractSelectedTextWithSource(std::nullopt));
        return selected.has_value();
    });
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->source, SelectedTextSource::accessibility);
    EXPECT_EQ(selected->text, "accessible words");
}

// A window whose tree is larger than a walk may visit (the field comes
// after 5 000 labels): its focused field is known from the focus events the
// accessibility bus sent since the client started following them.
TEST_F(LiveTest, TheFocusedFieldBehindFiveThousandWidgetsIsKnownFromTheFocusEvents) {
    // The client has to follow the bus before the window opens. The focus event is sent once, when
    // the field gets the focus, and a client started later would have to walk the tree, which is
    // too large here.
    accessibility.start();
    ASSERT_TRUE(pump(10s, [&] { return accessibility.isBusReachable(); }));
    auto window = testWindow({"--text", "deep words", "--select", "--widgets", "5000"}, true);
    ASSERT_FALSE(window.id.empty());
    TestProcess empty({"xclip", "-quiet", "-selection", "primary", "-i", "/dev/null"});
    auto service = captureService();
    std::optional<SelectedText> selected;
    // On a busy machine a read can outlast its bound before the focus event
    // has come, and the copy transaction answers instead: ask again.
    pump(20s, [&] {
        // The last answer is kept whatever its source. After a time-out the checks below therefore
        // show which source replied instead of just a missing value.
        selected = await(service->extractSelectedTextWithSource(std::nullopt));
        return selected.has_value() && selected->source == SelectedTextSource::accessibility;
    });
    ASSERT_TRUE(selected) << ::testing::PrintToString(*log.lines);
    EXPECT_EQ(selected->source, SelectedTextSource::accessibility);
    EXPECT_EQ(selected->text, "deep words");
}

// The bus's event pump: quick while events come, slower each quiet turn up
// to once a second, so an idle program stays asleep.
TEST(AtspiEventPump, EachQuietTurnDoublesTheWaitUpToASecondAndAnEventBringsItBack) {
    using std::chrono::milliseconds;
    // Each row gives the last wait, the number of events delivered and the wait that follows.
    // Doubling 640 gives 1280, which is cut to 1000, and 1000 stays there. One event or three make
    // no difference: both bring the wait back to 10 ms.
    const struct {
        milliseconds last;
        int delivered;
        milliseconds next;
    } cases[] = {
        {milliseconds(10), 0, milliseconds(20)},   {milliseconds(320), 0, milliseconds(640)},
        {milliseconds(640), 0, milliseconds(1000)}, {milliseconds(1000), 0, milliseconds(1000)},
        {milliseconds(1000), 1, milliseconds(10)},  {milliseconds(10), 3, milliseconds(10)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AtspiAccessibilityClient::nextEventInterval(c.last, c.delivered), c.next)
            << c.last.count() << " ms, " << c.delivered << " delivered";
    }
}

TEST_F(LiveTest, TheSelectionOfAWindowWithoutAccessibilityComesFromPrimary) {
    // Unlike the other windows, this one is told to put its selection on PRIMARY. It then owns
    // PRIMARY and is the front program at once, which is the case where PRIMARY may be read as the
    // target's selection.
    auto window = testWindow({"--text", "primary words", "--select", "--primary"}, false);
    ASSERT_FALSE(window.id.empty());
    auto service = captureService();
    const auto selected = await(service->extractSelectedTextWithSource(std::nullopt));
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->source, SelectedTextSource::primary);
    EXPECT_EQ(selected->text, "primary words");
}

// The last text selected anywhere stays on PRIMARY: when another program
// owns it, the front program's selection is not that text.
TEST_F(LiveTest, PrimaryOwnedByAnotherProgramIsNotReadWhenTheTargetHasNothingSelected) {
    const auto folder = voxlet::test::freshFolder("other-primary");
    std::ofstream(folder / "primary") << "a password shown in a terminal";
    TestProcess other({"xclip", "-quiet", "-selection", "primary", "-i", (folder / "primary").string()});
    ASSERT_TRUE(pump(10s, [&] { return primary.text() == std::optional<std::string>("a password shown in a terminal"); }));
    // Shows that the owner can be identified. Otherwise the refusal below might come from an
    // unknown owner rather than from a different one.
    EXPECT_EQ(session.selectionOwnerPID("PRIMARY"), other.pid());

    auto window = testWindow({"--text", "nothing of it selected"}, false);
    ASSERT_FALSE(window.id.empty());
    auto service = captureService();
    const auto selected = await(service->extractSelectedTextWithSource(std::nullopt));
    // The streamed text is evaluated only when the expectation fails, that is when `selected`
    // holds a value, so the dereference does not touch an empty optional.
    EXPECT_FALSE(selected) << selected->text;
    EXPECT_TRUE(log.contains("DEBUG TES: PRIMARY belongs to another program; not read"));
    EXPECT_EQ(runTool({"xclip", "-o", "-selection", "primary"}), "a password shown in a terminal");
}

TEST_F(LiveTest, WithPrimaryEmptyTheCopyTransactionReadsTheSelectionAndLeavesTheUsersClipboardAsItWas) {
    const auto folder = voxlet::test::freshFolder("user");
    std::ofstream(folder / "clipboard") << "the user's clipboard";
    TestProcess user({"xclip", "-quiet", "-selection", "clipboard", "-i", (folder / "clipboard").string()});
    pump(10s, [&] { return pasteboard.string(PasteboardType::plainText) == std::optional<std::string>("the user's clipboard"); });
    // The window has neither accessibility nor a selection on PRIMARY, and an empty owner takes
    // PRIMARY next. That closes the two earlier sources and leaves the copy key as the way to the
    // text.
    auto window = testWindow({"--text", "copied words", "--select"}, false);
    ASSERT_FALSE(window.id.empty());
    TestProcess empty({"xclip", "-quiet", "-selection", "primary", "-i", "/dev/null"});
    pump(500ms);
    auto service = captureService();
    const auto selected = await(service->extractSelectedTextWithSource(std::nullopt));
    ASSERT_TRUE(selected) << ::testing::PrintToString(*log.lines);
    EXPECT_EQ(selected->source, SelectedTextSource::clipboard);
    EXPECT_EQ(selected->text, "copied words");
    // The copy put "copied words" on the clipboard for a moment; reading it through another
    // program shows that the user's text is offered again, not merely remembered by us.
    EXPECT_EQ(runTool({"xclip", "-o", "-selection", "clipboard"}), "the user's clipboard");
}

TEST_F(LiveTest, AProgramHoldingAPseudoTerminalInAWindowOfUnknownClassGetsNoCopyKeysAndKeepsRunning) {
    const auto typed = voxlet::test::freshFolder("unknown-terminal") / "typed";
    // Line mode instead of raw, so a Ctrl+C would become an interrupt and end cat. The class is
    // one of our own making, so the pseudo-terminal held by the program has to give it away as a
    // terminal.
    auto window = xterm(typed, "", "Unlistedterm", false);
    ASSERT_FALSE(window.id.empty());
    TestProcess empty({"xclip", "-quiet", "-selection", "primary", "-i", "/dev/null"});
    pump(500ms);
    auto service = captureService();
    const auto selected = await(service->extractSelectedTextWithSource(std::nullopt));
    EXPECT_FALSE(selected);
    EXPECT_TRUE(log.contains("DEBUG TES: Target is a terminal (Unlistedterm); no copy key is posted to it"))
        << ::testing::PrintToString(*log.lines);
    // Ctrl+C would have ended cat, and with it the terminal.
    pump(1s);
    EXPECT_TRUE(window.process->running());
    // And it still reads what is typed (a line at a time).
    runTool({"xdotool", "type", "y"});
    // In line mode the terminal holds back the "y" until Return, which it turns into a newline.
    // cat then receives the whole line, and cat -v leaves newlines as they are, so the file reads
    // "y\n".
    runTool({"xdotool", "key", "Return"});
    EXPECT_TRUE(pump(10s, [&] { return contents(typed) == "y\n"; })) << contents(typed);
}

// The capture's target read on the lookup's executor over a connection of
// its own answers what the same lookup over Qt's connection answers: for a
// Qt window and for a terminal of unknown class (its pseudo-terminal).
TEST_F(LiveTest, TheFrontWindowLookupOnItsOwnConnectionAnswersAsQtsConnectionDoes) {
    FrontWindowLookup lookup(&session);
    const auto offMain = [&] {
        // Two levels of optional: the outer one says whether the lookup has answered, the inner
        // one whether it found a target. With a single level, "no target" could not be told from
        // "not yet answered".
        std::optional<std::optional<TargetApplication>> answer;
        std::mutex mutex;
        lookup.executor().post([&] {
            // The lookup runs before the mutex is taken, so the main thread's polling never waits
            // behind it; the lock covers just the handing over of the result.
            auto target = lookup.captureTarget();
            std::lock_guard lock(mutex);
            answer = std::move(target);
        });
        pump(10s, [&] {
            std::lock_guard lock(mutex);
            return answer.has_value();
        });
        std::lock_guard lock(mutex);
        EXPECT_TRUE(answer) << "the lookup did not answer";
        return answer.value_or(std::nullopt);
    };
    const auto same = [](const std::optional<TargetApplication>& a, const std::optional<TargetApplication>& b) {
        // Two missing targets count as the same answer, one missing and one found do not. Past
        // this line both hold a value and may be dereferenced.
        if (!a || !b) return a.has_value() == b.has_value();
        return a->pid == b->pid && a->name == b->name && a->windowClass == b->windowClass &&
               a->holdsPseudoTerminal == b->holdsPseudoTerminal;
    };

    auto qt = testWindow({}, false);
    ASSERT_FALSE(qt.id.empty());
    auto inPlace = DesktopApplications::captureTarget(session);
    ASSERT_TRUE(inPlace);
    EXPECT_GT(inPlace->pid, 0);
    EXPECT_FALSE(inPlace->holdsPseudoTerminal);
    EXPECT_TRUE(same(offMain(), inPlace));

    const auto typed = voxlet::test::freshFolder("lookup-terminal") / "typed";
    auto terminal = xterm(typed, "", "Unlistedterm", false);
    ASSERT_FALSE(terminal.id.empty());
    // The terminal took the focus when it opened, so the same call now answers for another window.
    // The lookup object is reused on purpose of the comparison: it must follow the change too, not
    // repeat its first answer.
    inPlace = DesktopApplications::captureTarget(session);
    ASSERT_TRUE(inPlace);
    EXPECT_EQ(inPlace->windowClass, "Unlistedterm");
    EXPECT_TRUE(inPlace->holdsPseudoTerminal);
    EXPECT_TRUE(same(offMain(), inPlace));
}

TEST_F(LiveTest, APlainQtWindowHoldingAPseudoTerminalStillGetsCtrlV) {
    auto window = testWindow({"--pty"}, false);
    ASSERT_FALSE(window.id.empty());
    // Its class is no known non-terminal: a shell's line editor may have
    // taken the keys, so the paste does not answer inserted.
    EXPECT_FALSE(await(paste("into an editor with a terminal")));
    EXPECT_TRUE(pump(10s, [&] {
        return window.process->output().find("text: into an editor with a terminal") != std::string::npos;
    })) << window.process->output();
    // The key report shows that the text came in by the paste key. Compare the XTerm test, where
    // the class is known as a terminal and no key is sent at all.
    EXPECT_NE(window.process->output().find("key: Ctrl+V"), std::string::npos) << window.process->output();
}

// Keys a window got, as "Ctrl+V", from its report.
std::vector<std::string> keysSeen(const std::string& output) {
    std::vector<std::string> keys;
    // "key: " is 5 characters long. For "key: Ctrl+V\n" at 0 the newline is at 11, so the length
    // is 11 - 0 - 5 = 6 and the key is "Ctrl+V". The next search starts one character further on,
    // and the loop ends when no report is left.
    for (std::size_t at = output.find("key: "); at != std::string::npos; at = output.find("key: ", at + 1)) {
        keys.push_back(output.substr(at + 5, output.find('\n', at) - at - 5));
    }
    return keys;
}

TEST_F(LiveTest, WithSuperStillHeldFromTheHotKeyTheWindowSeesPlainCtrlV) {
    auto window = testWindow({}, false);
    ASSERT_FALSE(window.id.empty());
    auto settings = SettingsStore::open(voxlet::test::freshFolder("held-hotkeys") / "settings.json");
    // Empty until the hot key fires; the wait below therefore checks first that there is a handle
    // and then that its task is done.
    std::optional<concurrency::TaskHandle<bool>> pasted;
    const std::string words = "held words";
    {
        HotKeyRegistrar registrar(session, *settings);
        test::installHotKeys(registrar, [&](AppShortcutEvent) {
            // `words` is captured by reference and handed on to a coroutine that also takes a
            // reference, so it is declared outside the registrar's scope and lives to the end of
            // the test.
            pasted = concurrency::spawn(concurrency::MainActor::executor(), [this, &words] { return paste(words); });
        });
        // The user presses Super+5 and keeps Super down past the paste.
        runTool({"xdotool", "keydown", "super"});
        // This presses and releases 5 while Super stays down. The release publishes the event, so
        // the paste starts with Super still held.
        runTool({"xdotool", "key", "5"});
        pump(20s, [&] { return pasted && pasted->isDone(); });
        // The pressed state belongs to the X server, so it has to be undone before the next test
        // sends keys.
        runTool({"xdotool", "keyup", "super"});
    }
    ASSERT_TRUE(pasted && pasted->isDone());
    EXPECT_TRUE(pasted->get());
    EXPECT_TRUE(pump(10s, [&] { return window.process->output().find("text: held words") != std::string::npos; }))
        << window.process->output();
    std::vector<std::string> withV;
    // Keeps each report with a V in it, not just the expected one. A V that arrived with a further
    // modifier, or a second V, would join the list and break the comparison.
    for (const auto& key : keysSeen(window.process->output())) {
        if (key.find('V') != std::string::npos) withV.push_back(key);
    }
    EXPECT_EQ(withV, std::vector<std::string>{"Ctrl+V"}) << window.process->output();
    // Super is not pressed again by us once it was released for the paste.
    const auto output = window.process->output();
    // The search for Meta, Qt's name for the Super key, begins at the paste key, because the
    // user's own press of Super may rightly be reported before it.
    const auto paste = output.find("key: Ctrl+V");
    EXPECT_EQ(output.find("Meta", paste == std::string::npos ? 0 : paste), std::string::npos) << output;
}

TEST_F(LiveTest, WithSuperStillHeldFromTheHotKeyTheCopyKeysArePlainCtrlC) {
    auto window = testWindow({"--text", "read while held", "--select"}, false);
    ASSERT_FALSE(window.id.empty());
    TestProcess empty({"xclip", "-quiet", "-selection", "primary", "-i", "/dev/null"});
    pump(500ms);
    auto service = captureService();
    runTool({"xdotool", "keydown", "super"});
    const auto selected = await(service->extractSelectedTextWithSource(std::nullopt));
    // Released before the assertion, which returns from the test when it fails and would leave
    // Super held down for the tests after it.
    runTool({"xdotool", "keyup", "super"});
    ASSERT_TRUE(selected) << ::testing::PrintToString(*log.lines);
    EXPECT_EQ(selected->text, "read while held");
    std::vector<std::string> withC;
    for (const auto& key : keysSeen(window.process->output())) {
        // The capital C also matches the one in "Ctrl", so reports with Ctrl in them are kept
        // whatever their letter. The press of the Control key itself is reported as "Ctrl+Control"
        // and is put aside.
        if (key.find('C') != std::string::npos && key != "Ctrl+Control") withC.push_back(key);
    }
    EXPECT_EQ(withC, std::vector<std::string>{"Ctrl+C"}) << window.process->output();
}

// The copy coming back over the restore: a clipboard manager copies each
// new clipboard at once and takes the clipboard over with it this long
// after (before the restore, or after it).
class TakeoverTest : public LiveTest, public ::testing::WithParamInterface<int> {};

// The parameter is the manager's delay in milliseconds. The manager starts after the user's text
// is on the clipboard and before the capture, so the copy made by the capture is a new clipboard
// it reacts to.
TEST_P(TakeoverTest, TheUsersClipboardStaysWhenAManagerTakesTheCopyOverLate) {
    const auto folder = voxlet::test::freshFolder("takeover");
    std::ofstream(folder / "clipboard") << "the user's clipboard";
    TestProcess user({"xclip", "-quiet", "-selection", "clipboard", "-i", (folder / "clipboard").string()});
    pump(10s, [&] { return pasteboard.string(PasteboardType::plainText) == std::optional<std::string>("the user's clipboard"); });
    TestProcess manager({voxlet::test::env("VOXLET_TEST_SELECTION_OWNER"), "takeover", std::to_string(GetParam())});
    ASSERT_TRUE(pump(10s, [&] { return manager.output().find("ready") != std::string::npos; })) << manager.errorOutput();
    auto window = testWindow({"--text", "copied words", "--select"}, false);
    ASSERT_FALSE(window.id.empty());
    TestProcess empty({"xclip", "-quiet", "-selection", "primary", "-i", "/dev/null"});
    pump(500ms);
    auto service = captureService();
    const auto selected = await(service->extractSelectedTextWithSource(std::nullopt));
    ASSERT_TRUE(selected) << ::testing::PrintToString(*log.lines);
    EXPECT_EQ(selected->text, "copied words");
    // Without this the test could pass with no takeover at all. The manager's report proves that
    // it did take the clipboard with the copied words.
    ASSERT_TRUE(pump(5s, [&] { return manager.output().find("took copied words") != std::string::npos; }))
        << manager.output();
    // Leaves time for the clipboard to be put back after the late takeover; what counts is the
    // state once things have settled.
    pump(1500ms);
    EXPECT_EQ(runTool({"xclip", "-o", "-selection", "clipboard"}), "the user's clipboard")
        << ::testing::PrintToString(*log.lines) << manager.output();
}

INSTANTIATE_TEST_SUITE_P(Delays, TakeoverTest, ::testing::Values(200, 350),
                         [](const auto& info) { return std::to_string(info.param) + "ms"; });

TEST(SnapshotRoundTrip, ATypeWhoseConversionFailsIsLeftOutNotRestoredEmpty) {
    CapturedLog log;
    QtPasteboard pasteboard;
    // The owner lists three types but refuses to convert image/png. Listing and giving are
    // separate requests in X, so a program can announce data it then fails to deliver.
    TestProcess owner({voxlet::test::env("VOXLET_TEST_SELECTION_OWNER"), "owner", "UTF8_STRING=kept words",
                       "text/html=<b>kept</b>", "--refuse", "image/png"});
    ASSERT_TRUE(pump(10s, [&] { return owner.output().find("ready") != std::string::npos; })) << owner.errorOutput();
    // Waits until the refused type is really listed. If it were not, its absence from the snapshot
    // would prove nothing.
    ASSERT_TRUE(pump(10s, [&] {
        const auto items = pasteboard.pasteboardItems();
        if (!items || items->empty()) return false;
        const auto types = items->front()->types();
        return std::find(types.begin(), types.end(), "image/png") != types.end();
    })) << "the owner lists the type it cannot give";

    auto snapshot = ClipboardUtils::takePasteboardSnapshot(pasteboard, voxlet::test::freshFolder("refused"));
    ASSERT_EQ(snapshot.items.size(), 1u);
    EXPECT_EQ(snapshot.items[0]->find("image/png"), nullptr);
    ASSERT_NE(snapshot.items[0]->find("text/html"), nullptr);
    EXPECT_TRUE(log.contains("WARNING Clipboard: No data for type image/png; it is left out of the snapshot"))
        << ::testing::PrintToString(*log.lines);

    pasteboard.clearContents();
    pasteboard.writeObjects({PasteboardWriting(std::string("in between"))});
    pump(5s, [&] { return !owner.running(); });
    ClipboardUtils::restorePasteboardSnapshot(snapshot, pasteboard);
    // TARGETS is the request for the list of types on offer. The refused type must be missing from
    // the list itself: offered with no bytes, it could be picked by a program that would then
    // paste nothing.
    const auto targets = runTool({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"});
    EXPECT_EQ(targets.find("image/png"), std::string::npos) << targets;
    EXPECT_EQ(runTool({"xclip", "-o", "-selection", "clipboard", "-t", "text/html"}), "<b>kept</b>");
}

} // namespace
} // namespace voxlet::app::test

// The initializer runs before main, so the environment is registered before the tests start, as
// GoogleTest requires. GoogleTest takes ownership and returns the base pointer, hence the cast.
// The integer carries no meaning; it gives the lambda a reason to run.
int registerDesktop = [] {
    voxlet::app::test::environment = static_cast<voxlet::app::test::DesktopEnvironment*>(
        ::testing::AddGlobalTestEnvironment(new voxlet::app::test::DesktopEnvironment));
    return 0;
}();
