/*
 * Checks QtApplicationWindows on real Qt widgets: which windows it lists, how many policy
 * re-evaluations window changes cause through AppLifecycleManager, which window it brings forward,
 * and how it ends the event loop. A global gtest environment creates the one QApplication before
 * the tests and destroys it after them. Qt's events and the manual main actor advance only when a
 * test pumps them, so a change is first awaited with pump and then checked. Counts are read after
 * settle, which gives late events time to arrive.
 */
#include "../../Logic/Lifecycle/ClientTestSupport.hpp"

#include "Voxlet/Logic/Lifecycle/ActivationPolicyResolver.hpp"
#include "Voxlet/Logic/Lifecycle/AppLifecycleManager.hpp"
#include "Voxlet/UI/Lifecycle/QtApplicationWindows.hpp"

#include "Support/FaultRecorder.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/VirtualDesktop.hpp"

#include "Concurrency/MainActor.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

using Windows = std::vector<ActivationPolicyWindowSnapshot>;

// One application object for the whole executable; under the xcb platform
// it runs on a private X server, so the windows are real X11 windows.
class WindowsEnvironment : public ::testing::Environment {
public:
    // The display has to exist before QApplication, which connects to it in its constructor. On
    // other platforms desktop stays null and resetting it in TearDown does nothing.
    void SetUp() override {
        if (voxlet::test::env("QT_QPA_PLATFORM") == "xcb") {
            desktop = std::make_unique<voxlet::test::VirtualDesktop>();
        }
        // QApplication keeps referring to argc and argv as long as it lives, so they must outlast
        // this call.
        static int argc = 1;
        static char name[] = "QtApplicationWindowsTests";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QApplication>(argc, argv);
    }
    // The application goes first, while its display still exists.
    void TearDown() override {
        application.reset();
        desktop.reset();
    }
    std::unique_ptr<voxlet::test::VirtualDesktop> desktop;
    std::unique_ptr<QApplication> application;
};

// Set by the registration at the end of the namespace. gtest owns the object, so nothing here
// deletes it.
WindowsEnvironment* environment = nullptr;

// Usable only between the environment's SetUp and TearDown, while the application exists.
QApplication& application() {
    return *environment->application;
}

// Runs Qt's events and the manual main actor until `done` holds (at most
// `limit` milliseconds); whether it did.
bool pump(concurrency::ManualExecutor& main, const std::function<bool()>& done, int limit = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < limit) {
        // Handles Qt's events for up to 20 ms. The executor runs second, so work that a Qt handler
        // queued is finished before the condition is looked at.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        main.runUntilIdle();
        if (done()) return true;
        QThread::msleep(5);
    }
    // A last look, since the condition may have come true as the time ran out. With a limit of 0
    // this is the only check.
    return done();
}

// Qt's events and the main actor for a while, to let late events arrive.
void settle(concurrency::ManualExecutor& main) {
    // The condition never holds, so this takes the full 500 ms and the false result is ignored.
    pump(main, [] { return false; }, 500);
}

// Returns a copy, which stays valid when the caller replaces its vector. If an identifier occurs
// twice, the first one wins.
std::optional<ActivationPolicyWindowSnapshot> find(const Windows& windows, const std::string& identifier) {
    const auto found = std::find_if(windows.begin(), windows.end(),
                                    [&](const auto& window) { return window.identifier == identifier; });
    if (found == windows.end()) return std::nullopt;
    return *found;
}

class QtApplicationWindowsTest : public ::testing::Test {
protected:
    void SetUp() override { application(); }

    // Members are initialised in the order declared, so the manual executor is in place before the
    // windows object is built.
    std::shared_ptr<concurrency::ManualExecutor> main = concurrency::MainActor::installManual();
    voxlet::testing::FailOnFaults failOnFaults;
    std::shared_ptr<QtApplicationWindows> windows = std::make_shared<QtApplicationWindows>();
};

TEST_F(QtApplicationWindowsTest, AShownWidgetWindowCountsAndAToolPanelDoesNot) {
    QWidget settings;
    settings.setObjectName("settings_window");
    settings.setWindowTitle("Settings");
    QWidget panel(nullptr, Qt::Tool);
    panel.setObjectName("recording_overlay");
    // The same title as the regular window, so the title cannot be what sets the panel apart.
    panel.setWindowTitle("Settings");
    panel.show();
    ASSERT_TRUE(pump(*main, [&] { return panel.isVisible(); }));

    // Only the panel is up: no regular window.
    auto snapshots = windows->windowSnapshots();
    const auto overlay = find(snapshots, "recording_overlay");
    ASSERT_TRUE(overlay.has_value());
    EXPECT_TRUE(overlay->isPanel);
    EXPECT_TRUE(overlay->isVisible);
    EXPECT_EQ(overlay->title, "Settings");
    EXPECT_FALSE(ActivationPolicyResolver::hasRegularWindow(snapshots));

    settings.show();
    ASSERT_TRUE(pump(*main, [&] { return settings.isVisible(); }));
    snapshots = windows->windowSnapshots();
    const auto shown = find(snapshots, "settings_window");
    ASSERT_TRUE(shown.has_value());
    // The widget's object name is expected in two of the snapshot's fields.
    EXPECT_EQ(*shown, (ActivationPolicyWindowSnapshot{"Settings", "settings_window", "settings_window", false, true}));
    EXPECT_TRUE(ActivationPolicyResolver::hasRegularWindow(snapshots));

    // A hidden window is still listed, as not visible.
    settings.hide();
    ASSERT_TRUE(pump(*main, [&] { return !settings.isVisible(); }));
    snapshots = windows->windowSnapshots();
    ASSERT_TRUE(find(snapshots, "settings_window").has_value());
    EXPECT_FALSE(find(snapshots, "settings_window")->isVisible);
    EXPECT_FALSE(ActivationPolicyResolver::hasRegularWindow(snapshots));
}

TEST_F(QtApplicationWindowsTest, AWindowBecomingActiveOrClosingYieldsOneReevaluationEach) {
    RecordedLog log;
    auto manager = std::make_shared<AppLifecycleManager>(
        log.client(), windows, AppLifecycleManager::RunDetection::live(/*isRunningTests=*/true));
    auto stream = manager->activationPolicyReevaluateEvents();
    auto count = std::make_shared<int>(0);
    // The coroutine uses stream by reference, so stream must outlive it. The count is shared by
    // pointer.
    auto reader = [&stream, count]() -> concurrency::Task<void> {
        while (auto element = co_await stream.next()) ++*count;
    };
    auto handle = concurrency::spawn(concurrency::MainActor::executor(), reader);
    // Starts the reader, so that it is waiting on the stream before observation begins.
    main->runUntilIdle();
    manager->startObservingWindows();

    QWidget about;
    about.setObjectName("about_window");
    about.setWindowTitle("About Voxlet");
    QWidget settings;
    settings.setObjectName("settings_window");
    about.show();
    settings.show();
    ASSERT_TRUE(pump(*main, [&] { return about.isVisible() && settings.isVisible(); }));
    settings.activateWindow();
    ASSERT_TRUE(pump(*main, [&] { return QGuiApplication::focusWindow() == settings.windowHandle(); }));
    // Lets the events of showing and focusing pass, so that the count reset below starts from a
    // quiet state.
    settle(*main);

    *count = 0;
    about.activateWindow();
    ASSERT_TRUE(pump(*main, [&] { return QGuiApplication::focusWindow() == about.windowHandle(); }));
    settle(*main);
    // The focus leaves one window and enters another, yet this counts as one change, not two.
    EXPECT_EQ(*count, 1);

    // Closing the active window: its hide, and the focus moving to the
    // window left.
    *count = 0;
    about.close();
    ASSERT_TRUE(pump(*main, [&] { return !about.isVisible(); }));
    settle(*main);
    // One if just the hide arrives, two if the platform also hands the focus on while settle runs.
    EXPECT_GE(*count, 1);
    EXPECT_LE(*count, 2);

    // Hiding a window that is not active: its hide alone.
    QWidget help;
    help.setObjectName("help");
    help.show();
    ASSERT_TRUE(pump(*main, [&] { return help.isVisible(); }));
    // Showing help may have given it the focus. Moving the focus back first keeps a focus change
    // out of the count.
    settings.activateWindow();
    ASSERT_TRUE(pump(*main, [&] { return QGuiApplication::focusWindow() == settings.windowHandle(); }));
    settle(*main);
    *count = 0;
    help.hide();
    ASSERT_TRUE(pump(*main, [&] { return !help.isVisible(); }));
    settle(*main);
    EXPECT_EQ(*count, 1);

    handle.cancel();
    // Lets the cancelled reader finish while the stream it refers to still exists.
    main->runUntilIdle();
}

TEST_F(QtApplicationWindowsTest, ActivatingRaisesTheFirstVisibleNonPanelWindowAndThePolicyIsKept) {
    QWidget panel(nullptr, Qt::Tool);
    panel.setObjectName("recording_overlay");
    panel.show();
    QWidget settings;
    settings.setObjectName("settings_window");
    settings.show();
    QWidget other;
    other.setObjectName("other");
    other.show();
    ASSERT_TRUE(pump(*main, [&] { return settings.isVisible() && other.isVisible() && panel.isVisible(); }));
    // With the focus on this window, activate has to move it whenever settings comes first in the
    // application's order.
    other.activateWindow();
    ASSERT_TRUE(pump(*main, [&] { return QGuiApplication::focusWindow() == other.windowHandle(); }));

    EXPECT_EQ(windows->activationPolicy(), 1);
    windows->setActivationPolicy(0);
    EXPECT_EQ(windows->activationPolicy(), 0);
    windows->activate();
    // The first visible regular window in the application's order, never the panel.
    QWindow* expected = nullptr;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window == settings.windowHandle() || window == other.windowHandle()) {
            expected = window;
            break;
        }
    }
    ASSERT_NE(expected, nullptr);
    EXPECT_TRUE(pump(*main, [&] { return QGuiApplication::focusWindow() == expected; }));
}

TEST_F(QtApplicationWindowsTest, TerminationEndsTheRunningEventLoopNormally) {
    bool aboutToQuit = false;
    const auto connection =
        QObject::connect(&application(), &QCoreApplication::aboutToQuit, [&] { aboutToQuit = true; });
    // Queued so that the request arrives inside exec. A quit asked for before the loop runs has no
    // effect.
    QTimer::singleShot(0, [this] { windows->requestTermination(); });
    // Should termination not happen, a second timer ends the loop with 1.
    QTimer fallback;
    fallback.setSingleShot(true);
    QObject::connect(&fallback, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    fallback.start(2000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    fallback.stop();
    EXPECT_TRUE(aboutToQuit);
    // The handler writes to a local variable, and the application outlives this test, so the
    // connection must not stay.
    QObject::disconnect(connection);
}

// The initialiser runs the lambda during static initialisation, which registers the environment
// before gtest starts the tests.
const auto* registered = [] {
    environment = new WindowsEnvironment;
    return ::testing::AddGlobalTestEnvironment(environment);
}();

} // namespace
} // namespace voxlet::app::test
