// The overlay as real X11 windows on a private X server: the focus stays
// where the user types, toasts let clicks through, the reading buttons act on
// the first click, the transparent margin never reaches the screen black, and
// a full-screen window in front neither loses its focus nor hides the
// overlay. The same tests run on three desktops, chosen by VOXLET_HUD_DESKTOP:
// bare (no window manager, no compositor), "openbox", and "openbox-xcompmgr".
#include "Voxlet/App/QtMainExecutor.hpp"
#include "Voxlet/Desktop/X11/WindowManagerRequests.hpp"
#include "Voxlet/UI/HUD/HUDPanel.hpp"
#include "Voxlet/UI/HUD/HUDService.hpp"

#include "Support/TestProcess.hpp"
#include "Support/VirtualDesktop.hpp"

#include "Concurrency/ContinuousClock.hpp"
#include "Concurrency/MainActor.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using voxlet::test::TestProcess;

// Both false is the bare desktop. The compositor is used only together with the window manager.
struct DesktopVariant {
    bool windowManager = false;
    bool compositor = false;
};

// getenv() gives null for an unset variable, which must not reach std::string. An unknown name
// throws instead of falling back to the bare desktop, where a misspelt setting would go unnoticed.
DesktopVariant desktopVariant() {
    const char* name = std::getenv("VOXLET_HUD_DESKTOP");
    const std::string variant = name ? name : "";
    if (variant.empty() || variant == "bare") return {};
    if (variant == "openbox") return {.windowManager = true};
    if (variant == "openbox-xcompmgr") return {.windowManager = true, .compositor = true};
    throw std::invalid_argument("VOXLET_HUD_DESKTOP: unknown desktop " + variant);
}

// Worked out during static initialisation, so an unknown name ends the program before a test has
// run.
const DesktopVariant variant = desktopVariant();

// Holds the X server and the application for the whole run. The desktop is public because the
// full-screen test asks it about stacking and top-level windows.
class DesktopEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        voxlet::test::VirtualDesktop::Options options;
        options.windowManager = variant.windowManager;
        options.compositor = variant.compositor;
        // The desktop has to be up before the QApplication below, which connects to the display as
        // it is constructed.
        desktop = std::make_unique<voxlet::test::VirtualDesktop>(options);
        static int argc = 1;
        static char name[] = "HUDWindowsTests";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QApplication>(argc, argv);
        // Main-actor tasks go through Qt here, so they advance while pump() processes events;
        // there is no manual executor to drain.
        concurrency::MainActor::install(std::make_shared<QtMainExecutor>());
    }
    void TearDown() override {
        // The application closes its connection first. A Qt program whose X server disappears is
        // normally ended on the spot.
        application.reset();
        desktop.reset();
    }
    std::unique_ptr<voxlet::test::VirtualDesktop> desktop;
    std::unique_ptr<QApplication> application;
};

// GoogleTest owns and deletes the object; the typed pointer is kept so that a test can reach the
// desktop.
auto* const environment = static_cast<DesktopEnvironment*>(::testing::AddGlobalTestEnvironment(new DesktopEnvironment));

// Processes events until done() holds, and returns false if the time runs out first. The condition
// is tested before the clock, so one that already holds succeeds at once. With the default
// condition it is a plain wait whose false result means nothing. The time is looked at only
// between calls to done(), so a slow condition can overrun it.
bool pump(std::chrono::milliseconds timeout, const std::function<bool()>& done = [] { return false; }) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() >= timeout.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

std::string runTool(std::vector<std::string> argv) {
    TestProcess tool(std::move(argv));
    // Events are processed while the tool runs, because it may be waiting for one of our own
    // windows to react, as xdotool does with --sync. A blocking wait would leave both sides stuck.
    pump(20s, [&] { return !tool.running(); });
    (void)tool.wait(1s);
    // Whatever the tool printed is returned even if it failed, so callers have to check for empty
    // or unexpected output.
    return tool.output();
}

// Tools end their output with a newline: "4194310\n" has to become "4194310" before it can be
// compared with a window id from std::to_string().
std::string trimmedLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// A plain window of ours: full screen and white, recording the presses it
// gets, with a line edit to type into.
class TestWindow final : public QWidget {
public:
    // Returns once the window is exposed and its line edit has the focus, or after the waits run
    // out. It asserts nothing itself, so a test that depends on the focus checks it first.
    explicit TestWindow(bool fullScreen) {
        setAutoFillBackground(true);
        QPalette white = palette();
        white.setColor(QPalette::Window, Qt::white);
        setPalette(white);
        auto* layout = new QVBoxLayout(this);
        edit = new QLineEdit(this);
        layout->addWidget(edit);
        layout->addStretch();
        if (fullScreen) {
            // Covers the 1280 by 800 screen by its size alone, without asking a window manager for
            // the full-screen state.
            setGeometry(0, 0, 1280, 800);
        } else {
            // Low on the screen, from y 500 to 699, so that it stays clear of an overlay at the
            // top edge.
            setGeometry(100, 500, 400, 200);
        }
        show();
        // windowHandle() is null until the native window exists, so it is tested before it is
        // used.
        pump(5s, [this] { return isVisible() && windowHandle() && windowHandle()->isExposed(); });
        // Sets the X input focus directly, which works on the bare desktop too, where no window
        // manager would answer an activation request.
        runTool({"xdotool", "windowfocus", "--sync", std::to_string(winId())});
        // As long as the edit lacks the focus, each round asks for it again and yields false, so
        // the request is repeated and not made just once.
        pump(5s, [this] { return edit->hasFocus() || (activateWindow(), edit->setFocus(), false); });
    }
    QLineEdit* edit;
    // Positions in screen coordinates, so they can be compared with the point that was clicked. A
    // press on the line edit is handled there and does not show up in this list.
    std::vector<QPoint> presses;

protected:
    void mousePressEvent(QMouseEvent* event) override { presses.push_back(event->globalPosition().toPoint()); }
};

// The id in decimal, as text, or nothing if the tool printed nothing.
std::string focusedWindow() { return trimmedLine(runTool({"xdotool", "getwindowfocus"})); }

// Moves the real pointer and clicks through the X server, so stacking, window shape and input
// region decide who gets the press. Calling click() on a button would bypass all of that.
void clickAt(QPoint point) {
    runTool({"xdotool", "mousemove", "--sync", std::to_string(point.x()), std::to_string(point.y())});
    runTool({"xdotool", "click", "1"});
    // The tool may exit before the press has been delivered and handled, so events are given a
    // moment.
    pump(300ms);
}

// A service on the real clock, with the screens, pointer and compositing options left at their
// defaults, so that it works with the desktop the test runs on.
struct Overlay {
    std::shared_ptr<HUDService> hud;
    Overlay() {
        HUDService::Options options;
        options.enableVisualAlerts = [] { return true; };
        options.hudPosition = [] { return HUDPosition(HUDPosition::top); };
        options.clock = std::make_shared<concurrency::ContinuousClock>();
        options.reduceMotion = [] { return false; };
        hud = HUDService::make(std::move(options));
    }
    ~Overlay() {
        hud.reset();
        // Leaves time for the windows to go from the screen before the next test looks at focus,
        // stacking or pixels.
        pump(200ms);
    }
    // Needs a panel with content, so call it only after something has been shown.
    QAbstractButton* button(const char* name) const {
        return hud->panel()->content()->findChild<QAbstractButton*>(QString::fromLatin1(name));
    }
    // isVisible() turns true as soon as Qt has shown the widget; isExposed() waits for the window
    // system. Clicks and screenshots need the second.
    bool mapped() const {
        return hud->panel() && hud->panel()->isVisible() && hud->panel()->windowHandle()->isExposed();
    }
};

QPoint centreOnScreen(QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

// Run on each of the three desktops, this covers both answers.
TEST(HUDWindows, TheOverlayKnowsACompositorRunsExactlyWhenOneDoes) {
    EXPECT_EQ(WindowManagerRequests::compositingManagerRunning(), variant.compositor);
}

// What a window manager would hear: the client messages sent to the root,
// read on a connection of our own that listens to the root's substructure.
class RootListener {
public:
    // Event selections in X belong to one client, so listening on a separate connection leaves
    // Qt's own selection on the root untouched.
    RootListener() : connection_(xcb_connect(nullptr, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        // Only one client at a time may select substructure redirection, and that is the window
        // manager. Notification is open to others and still receives messages sent to the root
        // with that mask.
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        // xcb buffers its requests, so without the flush the selection might not be sent until
        // after the overlay's messages had passed.
        xcb_flush(connection_);
    }
    ~RootListener() { xcb_disconnect(connection_); }

    std::string atomName(xcb_atom_t atom) {
        // Waits for the server's answer. A failed lookup gives a null reply and so an empty name.
        auto* reply = xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, atom), nullptr);
        if (!reply) return {};
        // The name in the reply is not null-terminated, so its length has to be passed along.
        std::string name(xcb_get_atom_name_name(reply), std::size_t(xcb_get_atom_name_name_length(reply)));
        std::free(reply);
        return name;
    }

    // "TYPE window data0 data1-as-atom-or-number" for each client message so far.
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        // Takes events off the queue, so a second call returns only what has come in since the
        // first. Each event is allocated by xcb and freed at the end of the round.
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            // The top bit of the type marks an event sent by another client, as these are. A
            // client message is type 33 and arrives as 161, so it would not be recognised without
            // the mask.
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                const std::string type = atomName(message->type);
                std::string line = type + " " + std::to_string(message->window) + " " +
                                   std::to_string(message->data.data32[0]);
                // Only for this type is the second word the atom of a state; for others it is a
                // plain number and would have no meaningful name.
                if (type == "_NET_WM_STATE") line += " " + atomName(message->data.data32[1]);
                out.push_back(line);
            }
            std::free(event);
        }
        return out;
    }

private:
    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
};

TEST(HUDWindows, AfterItsFirstMapThePanelAsksForEveryWorkspace) {
    // Created before the overlay, so that it is already listening when the first map happens.
    RootListener listener;
    Overlay overlay;
    overlay.hud->show(HUDEvent::recordingStarted);
    ASSERT_TRUE(pump(5s, [&] { return overlay.mapped(); }));
    pump(300ms);
    const std::string window = std::to_string(overlay.hud->panel()->winId());
    std::vector<std::string> ours;
    for (const auto& line : listener.messages()) {
        // The spaces on both sides make the id match as a whole: 123 is not found in a line about
        // 1234.
        if (line.find(" " + window + " ") != std::string::npos) ours.push_back(line);
    }
    // In the EWMH convention 1 adds a state and 4294967295, all 32 bits set, stands for all
    // desktops. The order of the two requests is part of the check.
    EXPECT_EQ(ours, (std::vector<std::string>{"_NET_WM_STATE " + window + " 1 _NET_WM_STATE_STICKY",
                                              "_NET_WM_DESKTOP " + window + " 4294967295"}));
    // Shown again: asked once only.
    overlay.hud->show(HUDEvent::error);
    pump(300ms);
    for (const auto& line : listener.messages()) EXPECT_EQ(line.find(" " + window + " "), std::string::npos) << line;
}

// Shows a status, a toast, a reading and its voice menu in turn. The X focus is compared after
// each kind, and typing at the end confirms it from the user's side.
TEST(HUDWindows, TheFocusedLineEditKeepsTheFocusWhileTheOverlayShows) {
    // Parks the pointer away from the overlay at the top and from the test window, which lies
    // further down and to the left.
    runTool({"xdotool", "mousemove", "--sync", "640", "300"});
    TestWindow window(false);
    ASSERT_TRUE(window.edit->hasFocus());
    const std::string focus = focusedWindow();
    // Without this the later comparisons could all agree on a window that was never ours.
    ASSERT_EQ(focus, std::to_string(window.winId()));

    Overlay overlay;
    overlay.hud->show(HUDEvent::recordingStarted);
    ASSERT_TRUE(pump(5s, [&] { return overlay.mapped(); }));
    pump(300ms);
    EXPECT_EQ(focusedWindow(), focus) << "a status";
    overlay.hud->show(HUDEvent::copiedToClipboard);
    pump(300ms);
    EXPECT_EQ(focusedWindow(), focus) << "a toast";
    overlay.hud->show(HUDEvent::reading, std::string("Julian"));
    pump(300ms);
    clickAt(centreOnScreen(overlay.button("hud_reading_voice")));
    ASSERT_TRUE(pump(5s, [&] { return overlay.hud->voiceMenuPanel() && overlay.hud->voiceMenuPanel()->isVisible(); }));
    pump(300ms);
    EXPECT_EQ(focusedWindow(), focus) << "the voice menu, opened by a click on the overlay";

    // The keys go to whichever window holds the X focus, so the text arrives only if both that and
    // Qt's own focus stayed with the edit.
    runTool({"xdotool", "type", "--delay", "20", "typed"});
    EXPECT_TRUE(pump(3s, [&] { return window.edit->text() == "typed"; })) << window.edit->text().toStdString();
    EXPECT_TRUE(window.edit->hasFocus());
}

TEST(HUDWindows, AClickOnAToastReachesTheWindowBelow) {
    runTool({"xdotool", "mousemove", "--sync", "640", "400"});
    // The window covers the whole screen, so a press that passes through the toast has to land in
    // it.
    TestWindow below(true);
    Overlay overlay;
    overlay.hud->show(HUDEvent::modelsMissing);
    ASSERT_TRUE(pump(5s, [&] { return overlay.mapped(); }));
    const QPoint centre = overlay.hud->panel()->geometry().center();
    clickAt(centre);
    EXPECT_TRUE(pump(3s, [&] { return !below.presses.empty(); })) << "the toast swallowed the click";
    // The press must arrive where it was made, which shows that the window received this very
    // click.
    if (!below.presses.empty()) EXPECT_EQ(below.presses.back(), centre);
}

// Covers two clicks on an overlay that does not hold the focus: the first must act at once and not
// be spent on activating the window. The second part checks that the menu notices presses outside
// it without consuming them.
TEST(HUDWindows, AFirstClickOnPauseSendsPauseAndAClickElsewhereClosesTheVoiceMenu) {
    runTool({"xdotool", "mousemove", "--sync", "640", "400"});
    TestWindow other(false);
    Overlay overlay;
    // Asked for before the reading is shown, so the stream is open by the time of the first click.
    auto [stream, unused] = std::pair{overlay.hud->readingCommandStream(), 0};
    (void)unused;
    std::vector<HUDReadingCommand> received;
    auto holder = std::make_shared<concurrency::AsyncStream<HUDReadingCommand>>(std::move(stream));
    auto task = concurrency::spawn(concurrency::MainActor::executor(), [holder, &received]() -> concurrency::Task<void> {
        while (auto command = co_await holder->next()) received.push_back(*command);
    });
    overlay.hud->show(HUDEvent::reading, std::string("Julian"));
    ASSERT_TRUE(pump(5s, [&] { return overlay.mapped(); }));
    pump(300ms);
    clickAt(centreOnScreen(overlay.button("hud_reading_pause")));
    EXPECT_TRUE(pump(3s, [&] { return !received.empty(); }));
    EXPECT_EQ(received, (std::vector<HUDReadingCommand>{HUDReadingCommand::pause}));

    clickAt(centreOnScreen(overlay.button("hud_reading_voice")));
    ASSERT_TRUE(pump(3s, [&] { return overlay.hud->voiceMenuPanel() && overlay.hud->voiceMenuPanel()->isVisible(); }));
    // The menu's capsule 8 pixels below the overlay's, on the screen itself.
    const QRect menu = overlay.hud->voiceMenuPanel()->geometry().adjusted(24, 24, -24, -24);
    const QRect capsule = overlay.hud->panel()->geometry().adjusted(24, 24, -24, -24);
    EXPECT_EQ(menu.top() - (capsule.bottom() + 1), 8);
    // The edit sits at the top of its window, and 60 pixels below its centre is empty space. The
    // press therefore reaches the window itself and is recorded.
    clickAt(centreOnScreen(other.edit) + QPoint(0, 60));
    EXPECT_TRUE(pump(3s, [&] { return !overlay.hud->voiceMenuPanel()->isVisible(); }))
        << "a click in another window of ours closes the menu";
    EXPECT_FALSE(overlay.hud->overlayModel()->isVoiceMenuExpanded());
    EXPECT_FALSE(other.presses.empty()) << "the watcher passes the click on";
    // The task writes to a local vector by reference, so it is stopped before that vector goes.
    task.cancel();
}

// A toast lets clicks through and is narrower than the reading capsule that
// follows it: the capsule takes clicks over its whole width all the same.
TEST(HUDWindows, AfterANoticeAClickOnPauseOfTheNextReadingPausesIt) {
    runTool({"xdotool", "mousemove", "--sync", "640", "400"});
    // Catches the click if the overlay still lets it through, which the last check would then
    // report.
    TestWindow below(true);
    Overlay overlay;
    auto holder = std::make_shared<concurrency::AsyncStream<HUDReadingCommand>>(overlay.hud->readingCommandStream());
    std::vector<HUDReadingCommand> received;
    auto task = concurrency::spawn(concurrency::MainActor::executor(), [holder, &received]() -> concurrency::Task<void> {
        while (auto command = co_await holder->next()) received.push_back(*command);
    });
    overlay.hud->show(HUDEvent::copiedToClipboard);
    ASSERT_TRUE(pump(5s, [&] { return overlay.mapped(); }));
    pump(300ms);
    const int noticeWidth = overlay.hud->panel()->width();
    overlay.hud->show(HUDEvent::reading, std::string("Julian"));
    ASSERT_TRUE(pump(5s, [&] { return overlay.button("hud_reading_pause") && overlay.mapped(); }));
    // Gives the new size and input region time to reach the server; the button's position is read
    // only after that.
    pump(500ms);
    // If the reading were not wider than the notice, the click would prove nothing about the part
    // that was added.
    ASSERT_GT(overlay.hud->panel()->width(), noticeWidth);
    const QPoint pause = centreOnScreen(overlay.button("hud_reading_pause"));
    clickAt(pause);
    EXPECT_TRUE(pump(3s, [&] { return !received.empty(); }))
        << "the click at " << pause.x() << "," << pause.y() << " went through to the window below";
    EXPECT_EQ(received, (std::vector<HUDReadingCommand>{HUDReadingCommand::pause}));
    EXPECT_TRUE(below.presses.empty());
    task.cancel();
}

// The overlay never takes the focus, so Escape would go to the focused
// program: it is taken only while the voice menu is open, and closes it.
TEST(HUDWindows, EscapeClosesTheOpenVoiceMenuAndTheFocusStaysWhereItWas) {
    runTool({"xdotool", "mousemove", "--sync", "640", "400"});
    TestWindow window(false);
    const std::string focus = focusedWindow();
    Overlay overlay;
    overlay.hud->show(HUDEvent::reading, std::string("Julian"));
    ASSERT_TRUE(pump(5s, [&] { return overlay.mapped(); }));
    pump(300ms);
    clickAt(centreOnScreen(overlay.button("hud_reading_voice")));
    ASSERT_TRUE(pump(5s, [&] { return overlay.hud->voiceMenuPanel() && overlay.hud->voiceMenuPanel()->isVisible(); }));
    // Sent as a real key press with the focus still in the line edit, so the menu closes only if
    // the service receives Escape from outside its own windows.
    runTool({"xdotool", "key", "Escape"});
    EXPECT_TRUE(pump(3s, [&] { return !overlay.hud->voiceMenuPanel()->isVisible(); })) << "Escape left the menu open";
    EXPECT_FALSE(overlay.hud->overlayModel()->isVoiceMenuExpanded());
    EXPECT_EQ(focusedWindow(), focus);
    // Closed, the menu holds Escape no more: the focused window gets it.
    window.edit->setText("typed");
    // With the text selected, the x replaces it: "typed" becomes "x" and not "typedx", so one
    // comparison shows that the keys arrived.
    window.edit->selectAll();
    runTool({"xdotool", "key", "Escape", "x"});
    EXPECT_TRUE(pump(3s, [&] { return window.edit->text() == "x"; })) << window.edit->text().toStdString();
}

// Takes a picture of the root window, so it shows what the desktop really displays and not what
// the widget would paint. The image is null if the tool wrote nothing, which callers must check.
QImage captureScreen() {
    // The process id keeps test programs that run at the same time from overwriting each other's
    // picture.
    const fs::path shot = fs::temp_directory_path() / ("hud-screen-" + std::to_string(::getpid()) + ".png");
    runTool({"import", "-window", "root", shot.string()});
    QImage screen(QString::fromStdString(shot.string()));
    // The image was read in full when it was constructed, so the file is no longer needed.
    fs::remove(shot);
    return screen;
}

// Without a compositor the window is cut to the capsule; with one the margin
// is blended over what lies below. Either way the screen shows no black.
TEST(HUDWindows, NoBlackPixelShowsOutsideTheCapsuleOverAWhiteWindow) {
    runTool({"xdotool", "mousemove", "--sync", "640", "400"});
    TestWindow white(true);
    Overlay overlay;
    overlay.hud->show(HUDEvent::reading, std::string("Julian"));
    ASSERT_TRUE(pump(5s, [&] { return overlay.mapped(); }));
    pump(500ms);
    // The mask is empty exactly when a compositor runs. Otherwise it has to cut the window to its
    // shape, since nothing would blend the margin.
    EXPECT_EQ(overlay.hud->panel()->mask().isEmpty(), variant.compositor) << "cut to its shape without a compositor only";
    const QImage screen = captureScreen();
    ASSERT_FALSE(screen.isNull());

    const QRect window = overlay.hud->panel()->geometry();
    const QRectF capsule = QRectF(window).adjusted(24, 24, -24, -24);
    QPainterPath inside;
    // One pixel wider on each side, so that the smoothed edge of the capsule is not counted as
    // margin. The radius grows with it: half of the 44-pixel height is 22, and one more makes 23.
    inside.addRoundedRect(capsule.adjusted(-1, -1, 1, 1), 23, 23);
    int black = 0;
    int outside = 0;
    for (int y = window.top(); y <= window.bottom(); ++y) {
        for (int x = window.left(); x <= window.right(); ++x) {
            // The margin may hang past the screen's top edge.
            if (!screen.rect().contains(x, y) || inside.contains(QPointF(x + 0.5, y + 0.5))) continue;
            // Counts the pixels really examined: on the screen, and with their centre outside the
            // widened capsule.
            ++outside;
            const QColor pixel = screen.pixelColor(x, y);
            // The three channels together must be under 90, so (29, 29, 29) with 87 counts as
            // black and (30, 30, 30) does not. A margin blended lightly over white stays far above
            // that.
            if (pixel.red() + pixel.green() + pixel.blue() < 90) ++black;
        }
    }
    // Guards the check below, which would also pass if the loop had looked at nothing.
    EXPECT_GT(outside, 1000);
    EXPECT_EQ(black, 0) << "of " << outside << " pixels in the margin";
    // And the capsule itself is drawn: its middle is not the white below.
    EXPECT_NE(screen.pixelColor(int(capsule.center().x()), int(capsule.top()) + 3), QColor(Qt::white));
}

// A full-screen window of another program (xterm, white) holds the focus. The
// overlay's status and toast show above it, and the focus stays with it.
TEST(HUDWindows, OverAFullScreenWindowTheOverlayShowsAboveItAndTheFocusStays) {
    runTool({"xdotool", "mousemove", "--sync", "640", "400"});
    // The process id makes the name unique, so the search below finds this terminal and no other.
    const std::string name = "voxlet-fullscreen-" + std::to_string(::getpid());
    // Text, background and cursor are white, with no border or scroll bar, so any other colour on
    // the screen comes from the overlay. The sleep keeps the terminal open for two minutes, longer
    // than the test needs.
    TestProcess terminal({"xterm", "-name", name, "-fullscreen", "-b", "0", "+sb", "-bg", "white", "-fg", "white",
                          "-cr", "white", "-e", "sleep", "120"});
    const std::string found = runTool({"xdotool", "search", "--sync", "--classname", name});
    ASSERT_FALSE(found.empty()) << terminal.errorOutput();
    // The search may list several windows, one to a line; the first is used.
    const std::string terminalWindow = found.substr(0, found.find('\n'));
    if (!variant.windowManager) {
        // Nobody grants the full-screen request: the window is made so by hand.
        runTool({"xdotool", "windowmove", "--sync", terminalWindow, "0", "0"});
        // The size is the whole screen's, the same 1280x800 that the wait below looks for.
        runTool({"xdotool", "windowsize", "--sync", terminalWindow, "1280", "800"});
    }
    auto& desktop = *environment->desktop;
    // Each round runs the tool again, since the window manager may resize the terminal some time
    // after it has appeared.
    ASSERT_TRUE(pump(5s, [&] {
        const std::string geometry = runTool({"xdotool", "getwindowgeometry", terminalWindow});
        return geometry.find("1280x800") != std::string::npos;
    })) << runTool({"xdotool", "getwindowgeometry", terminalWindow});
    runTool({"xdotool", "windowfocus", "--sync", terminalWindow});
    // Under a window manager, the frame it put the terminal in.
    const unsigned long terminalTop = desktop.topLevelOf(std::stoul(terminalWindow));
    // Focus may sit in a child window or a frame, so both sides are reduced to their top-level
    // window before comparing. The empty check comes first because std::stoul() throws on text
    // without a number.
    auto focusIsTheTerminal = [&] {
        const std::string focus = focusedWindow();
        return !focus.empty() && desktop.topLevelOf(std::stoul(focus)) == terminalTop;
    };
    ASSERT_TRUE(pump(5s, focusIsTheTerminal))
        << "focus " << focusedWindow() << ", the terminal " << terminalWindow << " in " << terminalTop;

    Overlay overlay;
    // In this order a later window lies above an earlier one. Both windows must be found, since a
    // missing one would give the end of the list and could pass for the topmost.
    auto aboveTheTerminal = [&] {
        const auto order = desktop.stackingOrder();
        const auto panel = std::find(order.begin(), order.end(), desktop.topLevelOf(overlay.hud->panel()->winId()));
        const auto below = std::find(order.begin(), order.end(), terminalTop);
        return panel != order.end() && below != order.end() && panel > below;
    };
    // Being stacked on top does not prove that something was painted. The screen would be white at
    // the capsule's centre without the overlay, so another colour there shows it has been drawn.
    auto capsuleDrawn = [&] {
        const QRectF capsule = QRectF(overlay.hud->panel()->geometry()).adjusted(24, 24, -24, -24);
        const QImage screen = captureScreen();
        return !screen.isNull() &&
               screen.pixelColor(int(capsule.center().x()), int(capsule.center().y())) != QColor(Qt::white);
    };
    // The toast comes second and replaces the status in the same panel, so the checks cover the
    // change as well as the first map.
    for (const auto& [event, what] : std::vector<std::pair<HUDEvent, const char*>>{
             {HUDEvent::recordingStarted, "a status"}, {HUDEvent::copiedToClipboard, "a toast"}}) {
        overlay.hud->show(event);
        ASSERT_TRUE(pump(5s, [&] { return overlay.mapped(); })) << what;
        pump(500ms);
        EXPECT_TRUE(aboveTheTerminal()) << what << ": stacked below the full-screen window";
        EXPECT_TRUE(capsuleDrawn()) << what << ": not on the screen";
        EXPECT_TRUE(focusIsTheTerminal()) << what << ": the focus moved to " << focusedWindow();
    }
}

} // namespace
} // namespace voxlet::app::test
