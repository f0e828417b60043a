// The General page's hot-key recorders on a private X server: what a
// recording stores, and that the global grabs follow it.
#include "Voxlet/UI/General/GeneralSettingsView.hpp"
#include "Voxlet/UI/General/HotKeyRecorder.hpp"

#include "../../Desktop/HotKeyTestSupport.hpp"
#include "Voxlet/App/QtMainExecutor.hpp"
#include "Voxlet/Desktop/X11/HotKeyRegistrar.hpp"
#include "Voxlet/Desktop/KeyCodeTable.hpp"
#include "Voxlet/Desktop/X11/X11Session.hpp"
#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"
#include "Voxlet/Logic/General/GeneralFeature.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Support/FaultRecorder.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/TestProcess.hpp"
#include "Support/VirtualDesktop.hpp"

#include "Concurrency/MainActor.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>

#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

using namespace std::chrono_literals;
using voxlet::test::TestProcess;
namespace Keys = KeyCodeTable;

// One desktop and one application object for the whole executable.
class DesktopEnvironment : public ::testing::Environment {
public:
    // The X server has to be running before QApplication is constructed, because that connects to
    // the display. The main executor is installed last, once the application object exists.
    void SetUp() override {
        desktop = std::make_unique<voxlet::test::VirtualDesktop>();
        static int argc = 1;
        static char name[] = "HotKeyRecorderX11Tests";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QApplication>(argc, argv);
        concurrency::MainActor::install(std::make_shared<QtMainExecutor>());
    }
    // The application closes its display connection before the server behind it goes away.
    void TearDown() override {
        application.reset();
        desktop.reset();
    }
    std::unique_ptr<voxlet::test::VirtualDesktop> desktop;
    std::unique_ptr<QApplication> application;
};

// Runs the Qt event loop until done() holds, and returns false if the timeout passes first. The
// condition is tested before the clock, so one that already holds succeeds at once. Without a
// condition this is a plain wait that keeps handling events and returns false.
bool pump(std::chrono::milliseconds timeout, const std::function<bool()>& done = [] { return false; }) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() >= timeout.count()) return false;
        // The 10 ms limit brings control back to the condition and the deadline even when events
        // keep arriving.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Runs a tool to its end while this process goes on handling events, which matters because the
// windows the tool acts on live here and must respond meanwhile. A tool that fails or does not
// finish marks the test as failed, with its error output, but does not stop it.
void runTool(std::vector<std::string> argv) {
    TestProcess tool(std::move(argv));
    pump(20s, [&] { return !tool.running(); });
    const auto status = tool.wait(1s);
    EXPECT_TRUE(status && status->code == 0) << tool.errorOutput();
}

// ---- The recorder on its own, with keys sent by Qt (no X key code: the
// key is read from Qt's name of it).

struct RecorderLog {
    std::vector<HotKey> stored;
    std::vector<bool> recording;
};

// The callbacks hold a reference to the log, so the log must outlive the recorder; the tests
// declare it first. The description is a fixed copy and does not follow a stored key.
std::unique_ptr<HotKeyRecorder> recorder(RecorderLog& log, std::optional<std::string> shown = "Super+5") {
    HotKeyRecorder::Desktop desktop;
    desktop.description = [shown] { return shown; };
    desktop.store = [&log](HotKey key) { log.stored.push_back(key); };
    desktop.setRecording = [&log](bool on) { log.recording.push_back(on); };
    return std::make_unique<HotKeyRecorder>(QStringLiteral("Listen:"), desktop);
}

struct KeyCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    std::optional<HotKey> recorded; // none: the recording goes on
};

// The stored keys in the text colour of any field's value; only the prompt
// while recording is lighter.
TEST(HotKeyRecorderKeys, TheStoredKeysAreDrawnInTheTextColour) {
    RecorderLog log;
    auto widget = recorder(log);
    widget->show();
    const QColor text = widget->palette().color(QPalette::WindowText);
    EXPECT_EQ(widget->valueLabel()->palette().color(QPalette::WindowText), text);
    QTest::mouseClick(widget.get(), Qt::LeftButton);
    ASSERT_TRUE(widget->isRecording());
    // The prompt is lighter by being more transparent, so the alpha values are compared and not
    // the colours.
    EXPECT_LT(widget->valueLabel()->palette().color(QPalette::WindowText).alphaF(), text.alphaF());
    QTest::keyClick(widget.get(), Qt::Key_Escape);
    EXPECT_EQ(widget->valueLabel()->palette().color(QPalette::WindowText), text);
}

TEST(HotKeyRecorderKeys, TheFirstCombinationWithAModifierOrAFunctionKeyIsRecordedAndOthersAreWaitedPast) {
    // A modifier other than Shift, or a function key, makes a combination; Shift+A alone is
    // ordinary typing. A has key code 0, so "nothing recorded" is an empty optional and not a zero
    // code. F5 is taken with no flags at all.
    const std::vector<KeyCase> cases = {
        {"Super+7", Qt::Key_7, Qt::MetaModifier, HotKey{26, Keys::commandFlag}},
        {"Ctrl+Shift+A", Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier,
         HotKey{0, Keys::controlFlag | Keys::shiftFlag}},
        {"Alt+Space", Qt::Key_Space, Qt::AltModifier, HotKey{49, Keys::optionFlag}},
        {"F5 alone", Qt::Key_F5, Qt::NoModifier, HotKey{96, 0}},
        {"a plain letter", Qt::Key_A, Qt::NoModifier, std::nullopt},
        {"Shift+A", Qt::Key_A, Qt::ShiftModifier, std::nullopt},
        {"Super on its own", Qt::Key_Super_L, Qt::MetaModifier, std::nullopt},
        {"Ctrl on its own", Qt::Key_Control, Qt::ControlModifier, std::nullopt},
        {"a key without a code", Qt::Key_MediaPlay, Qt::ControlModifier, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new log and recorder for each case, since the rejected keys leave their recording
        // running.
        RecorderLog log;
        auto widget = recorder(log);
        widget->show();
        QTest::mouseClick(widget.get(), Qt::LeftButton);
        ASSERT_TRUE(widget->isRecording());
        EXPECT_EQ(widget->valueLabel()->text(), HotKeyRecorder::recordingText());
        // Sends press and release. For a modifier on its own, the release is what shows that no
        // key followed.
        QTest::keyClick(widget.get(), c.key, c.modifiers);
        if (c.recorded) {
            EXPECT_EQ(log.stored, std::vector<HotKey>{*c.recorded});
            EXPECT_FALSE(widget->isRecording());
            // One start and one end, in that order: the owner lets its grabs go on true and takes
            // them back on false.
            EXPECT_EQ(log.recording, (std::vector<bool>{true, false}));
            EXPECT_TRUE(widget->noticeLabel()->isHidden()) << "a combination taken at once is no notice";
        } else {
            EXPECT_TRUE(log.stored.empty());
            EXPECT_TRUE(widget->isRecording());
            EXPECT_EQ(log.recording, std::vector<bool>{true});
            // A key that is no shortcut, or modifiers let go on their own.
            EXPECT_TRUE(widget->noticeLabel()->isVisible());
            EXPECT_EQ(widget->noticeLabel()->text(),
                      "That combination is taken by another program, or not a combination Voxlet can use.");
        }
    }
}

// Modifiers held with no key after them: the key went to another program,
// or none is coming. The notice comes while they are held, the recording
// goes on, and a combination that does come is still taken.
TEST(HotKeyRecorderKeys, ModifiersHeldWithNoKeyAreToldAfterAShortWaitAndTheRecordingGoesOn) {
    RecorderLog log;
    auto widget = recorder(log);
    widget->show();
    QTest::mouseClick(widget.get(), Qt::LeftButton);
    // Press without release, so Ctrl counts as held while the recorder waits.
    QTest::keyPress(widget.get(), Qt::Key_Control, Qt::ControlModifier);
    EXPECT_TRUE(widget->noticeLabel()->isHidden()) << "a key may still follow";
    // The ten seconds are only an upper bound; the wait ends as soon as the notice appears.
    EXPECT_TRUE(pump(10s, [&] { return widget->noticeLabel()->isVisible(); }));
    EXPECT_TRUE(widget->isRecording());
    // Ctrl is still down, so Space completes Ctrl+Space: key code 49 with the control flag.
    QTest::keyPress(widget.get(), Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(log.stored, (std::vector<HotKey>{HotKey{49, Keys::controlFlag}}));
    EXPECT_FALSE(widget->isRecording());
    EXPECT_TRUE(widget->noticeLabel()->isHidden()) << "a recording that ends takes its notice away";
}

TEST(HotKeyRecorderKeys, EscapeAClickOrALostFocusEndsARecordingWithoutStoringAndTheGrabsReturn) {
    // Three ways to end a recording, each run against its own recorder and expected to leave the
    // same traces.
    const std::vector<std::pair<const char*, std::function<void(HotKeyRecorder&)>>> endings = {
        {"Escape", [](HotKeyRecorder& w) { QTest::keyClick(&w, Qt::Key_Escape); }},
        {"a second click", [](HotKeyRecorder& w) { QTest::mouseClick(&w, Qt::LeftButton); }},
        {"the focus goes elsewhere", [](HotKeyRecorder& w) { w.clearFocus(); }},
    };
    for (const auto& [name, end] : endings) {
        SCOPED_TRACE(name);
        RecorderLog log;
        auto widget = recorder(log);
        widget->show();
        // The window must be on screen and active before the recording starts; otherwise the
        // recorder has no focus to lose and the third ending would test nothing.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
        // No window manager hands out the focus here.
        runTool({"xdotool", "windowfocus", "--sync", std::to_string(widget->winId())});
        // Activation arrives as an event from the X server, so it is waited for.
        ASSERT_TRUE(pump(5s, [&] { return widget->isActiveWindow(); }));
        QTest::mouseClick(widget.get(), Qt::LeftButton);
        ASSERT_TRUE(widget->isRecording());
        end(*widget);
        EXPECT_FALSE(widget->isRecording());
        EXPECT_TRUE(log.stored.empty());
        EXPECT_EQ(log.recording, (std::vector<bool>{true, false}));
        // The prompt has given way to the old keys again.
        EXPECT_EQ(widget->valueLabel()->text(), QStringLiteral("Super+5"));
    }
    // The inner block destroys a recorder that is still recording. The log stands outside it
    // because the closing call with false arrives during that destruction.
    RecorderLog log;
    {
        auto widget = recorder(log);
        widget->show();
        QTest::mouseClick(widget.get(), Qt::LeftButton);
    }
    EXPECT_EQ(log.recording, (std::vector<bool>{true, false})) << "a recorder closed mid-recording gives the grabs back";
}

// ---- The General page over the process's registrar

class RecordingOnThePage : public ::testing::Test {
protected:
    // Builds the whole chain on one Config: the registrar reads its shortcuts from the same
    // defaults the page's recorders write, so a new recording can change the global grabs. A
    // failed ASSERT here keeps the test body from running.
    void SetUp() override {
        config =
            Config::make(SettingsStore::open(voxlet::test::freshFolder("recorder") / "settings.json"), std::nullopt,
                         /*isMockMode=*/true, /*isRunningTests=*/true);
        registrar = std::make_unique<HotKeyRegistrar>(*X11Session::current(), config->defaults());
        test::installHotKeys(*registrar, [this](AppShortcutEvent event) { events.push_back(event); });
        // The store's closure gets its own shared pointer and does not depend on the fixture's
        // member.
        auto kept = config;
        store = std::make_unique<GeneralSettingsView::GeneralStore>(
            GeneralFeature::State{}, reducer(GeneralFeature{}),
            [kept](DependencyValues& values) { values.set<SettingsClient>(SettingsClient::live(kept)); });
        DependencyValues values(DependencyContext::test);
        values.set<SettingsClient>(SettingsClient::live(config));
        // The live desktop and the page are built inside this scope, which ends with SetUp.
        DependencyValues::Scope scope(values);
        view = std::make_unique<GeneralSettingsView>(*store, GeneralSettingsView::Desktop::live(config));
        view->resize(520, 900);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        // xdotool sends its keys through the X server to the focused window, so without focus on
        // the page a recorder would see none of them.
        runTool({"xdotool", "windowfocus", "--sync", std::to_string(view->winId())});
        ASSERT_TRUE(pump(5s, [&] { return view->isActiveWindow(); }));
    }
    // The page goes before the store it was built on, and the registrar after both. The short pump
    // lets events that are still queued be handled before the next test starts.
    void TearDown() override {
        view.reset();
        store.reset();
        registrar.reset();
        pump(100ms);
    }

    voxlet::testing::FailOnFaults failOnFaults;
    std::shared_ptr<Config> config;
    std::unique_ptr<HotKeyRegistrar> registrar;
    // Shortcuts that fired, in order, as reported by the registrar's handler.
    std::vector<AppShortcutEvent> events;
    std::unique_ptr<GeneralSettingsView::GeneralStore> store;
    std::unique_ptr<GeneralSettingsView> view;
};

TEST_F(RecordingOnThePage, RecordingSuperSevenForListenMakesSuperSevenStartListenAndSuperFiveDoNothing) {
    auto* listen = view->shortcutRecorder("listen");
    ASSERT_NE(listen, nullptr);
    EXPECT_EQ(listen->valueLabel()->text(), QStringLiteral("Super+5"));
    // The starting point: the grab is in place, so its absence below is the recording's doing.
    ASSERT_TRUE(registrar->isGrabbed("listen"));

    QTest::mouseClick(listen, Qt::LeftButton);
    ASSERT_TRUE(listen->isRecording());
    // Recording either shortcut lets go of both grabs, so the other one's combination can be
    // recorded too.
    EXPECT_FALSE(registrar->isGrabbed("listen")) << "a grabbed key would never reach the recorder";
    EXPECT_FALSE(registrar->isGrabbed("readSelection"));
    runTool({"xdotool", "key", "super+7"});
    ASSERT_TRUE(pump(5s, [&] { return !listen->isRecording(); }));
    // Stored as key code and modifier flags with a colon between them; 26 is the key code of 7, as
    // in the table of cases above.
    EXPECT_EQ(config->defaults().string("KeyboardShortcuts_listen"), "26:1048576");
    EXPECT_EQ(listen->valueLabel()->text(), QStringLiteral("Super+7"));
    EXPECT_TRUE(registrar->isGrabbed("listen"));
    EXPECT_TRUE(registrar->isGrabbed("readSelection"));
    // Gives a late event time to arrive, so that the empty list means something.
    pump(300ms);
    EXPECT_TRUE(events.empty()) << "the recorded combination itself starts nothing";

    // The same press as before, now with the recording over and the new grab in place.
    runTool({"xdotool", "key", "super+7"});
    ASSERT_TRUE(pump(3s, [&] { return !events.empty(); }));
    EXPECT_EQ(events, std::vector<AppShortcutEvent>{AppShortcutEvent::listen});

    runTool({"xdotool", "key", "super+5"});
    // Nothing is expected, so there is no condition to wait for; the full second passes before the
    // list is compared.
    pump(1s);
    EXPECT_EQ(events, std::vector<AppShortcutEvent>{AppShortcutEvent::listen}) << "Super+5 is no hot key any more";

    // The other hot key was given back unchanged.
    runTool({"xdotool", "key", "super+6"});
    ASSERT_TRUE(pump(3s, [&] { return events.size() == 2; }));
    EXPECT_EQ(events.back(), AppShortcutEvent::readSelection);
}

// Another program holds Super+8 with a grab of its own: the press goes to
// it, not to the recorder, which says so under its row and keeps waiting.
TEST_F(RecordingOnThePage, ACombinationAnotherProgramGrabsIsToldAndTheRecordingGoesOn) {
    // A connection of its own makes this a separate client to the X server, as another program
    // would be. The null name takes the display from the environment.
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    const auto eight = X11Session::current()->keycodeOf(XK_8);
    ASSERT_TRUE(eight);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(other)).data;
    // The checked form returns an error if the grab is refused, for instance because another
    // client already has it. Mod4 is Super, and the asynchronous modes keep keyboard and pointer
    // events flowing once the grab takes effect.
    ASSERT_EQ(xcb_request_check(other, xcb_grab_key_checked(other, 1, screen->root, XCB_MOD_MASK_4, *eight,
                                                            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)),
              nullptr);
    auto* listen = view->shortcutRecorder("listen");
    ASSERT_NE(listen, nullptr);
    ASSERT_NE(listen->noticeLabel(), nullptr);
    EXPECT_EQ(listen->noticeLabel()->parentWidget(), listen->parentWidget()) << "laid out in the recorder's row";
    // Read before recording starts, to compare with afterwards.
    const auto stored = config->defaults().string("KeyboardShortcuts_listen");
    QTest::mouseClick(listen, Qt::LeftButton);
    ASSERT_TRUE(listen->isRecording());
    runTool({"xdotool", "key", "super+8"});
    // The wait covers the recorder's own delay before it tells about modifiers without a key.
    ASSERT_TRUE(pump(10s, [&] { return listen->noticeLabel()->isVisible(); }));
    EXPECT_TRUE(listen->isRecording());
    EXPECT_EQ(listen->valueLabel()->text(), HotKeyRecorder::recordingText());
    EXPECT_EQ(config->defaults().string("KeyboardShortcuts_listen"), stored) << "nothing new was stored";
    // The other program had the press.
    bool pressed = false;
    EXPECT_TRUE(pump(5s, [&] {
        // Empties the queue on each round; a null event ends the inner loop and pump calls again
        // later. Each event is allocated by xcb and must be freed by the caller.
        while (xcb_generic_event_t* event = xcb_poll_for_event(other)) {
            // The top bit only marks events sent by another client, so it is masked off before the
            // type is compared. Once true, the flag stays true through the release that follows.
            pressed = pressed || (event->response_type & 0x7f) == XCB_KEY_PRESS;
            free(event);
        }
        return pressed;
    }));

    // A free combination is still taken at once.
    runTool({"xdotool", "key", "super+7"});
    // The recording that began before Super+8 is still the same one; no second click is needed.
    ASSERT_TRUE(pump(5s, [&] { return !listen->isRecording(); }));
    EXPECT_EQ(config->defaults().string("KeyboardShortcuts_listen"), "26:1048576");
    EXPECT_TRUE(listen->noticeLabel()->isHidden());
    // Closing the connection also makes the server drop its Super+8 grab.
    xcb_disconnect(other);
}

// Records a shortcut's current combination over itself, then a new one, and checks that only a
// press outside a recording starts anything.
TEST_F(RecordingOnThePage, WhileRecordingAGrabbedCombinationReachesTheRecorderAndStartsNothing) {
    auto* read = view->shortcutRecorder("readSelection");
    ASSERT_NE(read, nullptr);
    QTest::mouseClick(read, Qt::LeftButton);
    ASSERT_TRUE(read->isRecording());
    // Read's own combination: with its grab in place the recorder would
    // never see it, and Read would start.
    runTool({"xdotool", "key", "super+6"});
    ASSERT_TRUE(pump(5s, [&] { return !read->isRecording(); }));
    // The same combination is accepted again and written out: 22 is the key code of 6, with the
    // same flags as Super+7.
    EXPECT_EQ(config->defaults().string("KeyboardShortcuts_readSelection"), "22:1048576");
    EXPECT_EQ(read->valueLabel()->text(), QStringLiteral("Super+6"));
    pump(300ms);
    EXPECT_TRUE(events.empty());

    // A shortcut with two modifiers, recorded the same way, works at once.
    QTest::mouseClick(read, Qt::LeftButton);
    runTool({"xdotool", "key", "ctrl+alt+r"});
    ASSERT_TRUE(pump(5s, [&] { return !read->isRecording(); }));
    // Both modifiers are combined in the one number after the colon; 15 is the key code of R.
    EXPECT_EQ(config->defaults().string("KeyboardShortcuts_readSelection"), "15:786432");
    EXPECT_EQ(read->valueLabel()->text(), QStringLiteral("Ctrl+Alt+R"));
    runTool({"xdotool", "key", "ctrl+alt+r"});
    ASSERT_TRUE(pump(3s, [&] { return !events.empty(); }));
    // Exactly one event: the press that was recorded added none, the one after it did.
    EXPECT_EQ(events, std::vector<AppShortcutEvent>{AppShortcutEvent::readSelection});
}

} // namespace
} // namespace voxlet::app::test

// Runs during static initialization, so the environment is registered before the tests start.
// GoogleTest takes ownership of the object and calls its SetUp ahead of the first test and its
// TearDown after the last.
int registerDesktop = [] {
    ::testing::AddGlobalTestEnvironment(new voxlet::app::test::DesktopEnvironment);
    return 0;
}();
