// The setup window's content, the permission panel and the Permissions page
// offscreen: the phase and height tables, the texts of each state, and the
// actions the buttons send.
#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Desktop/Routes/SessionRouteTable.hpp"
#include "Voxlet/UI/Permissions/PermissionStatusContent.hpp"
#include "Voxlet/UI/Permissions/PermissionsSettingsView.hpp"
#include "Voxlet/UI/Setup/SetupLinearProgress.hpp"
#include "Voxlet/UI/Setup/SetupListRow.hpp"
#include "Voxlet/UI/Setup/SetupPermissionRow.hpp"
#include "Voxlet/UI/Setup/SetupView.hpp"
#include "Voxlet/UI/Setup/SetupWindowMetrics.hpp"

#include "VoxletCore/Foundation/PermissionGuidance.hpp"
#include "VoxletCore/Foundation/SessionGuidance.hpp"
#include "VoxletCore/Models/ModelError.hpp"

#include "Concurrency/MainActor.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QAbstractButton>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace voxlet::app::test {
namespace {

using Phase = SetupWindowMetrics::Phase;
using Mic = SetupMicrophonePermission;
using V = SetupFeature::View;
using I = SetupFeature::Internal;

// Checks the setup window from its height table up to live widgets, together with the permission
// panel and the Permissions page. The plain tests call static functions on values or on states
// built by stateOf(). The HostedSetup tests put a real SetupView on a store that records view
// actions and lets internal ones change the state: a test pushes a change in with internal(), then
// reads the widgets and the recorded indices. Widgets need application() to have run first; the
// fixture calls it in SetUp(), the other widget tests call it themselves. Main-actor work waits in
// a manual executor until a test runs it.
QApplication& application() {
    // QApplication keeps references to argc and argv for its whole life, so they are static rather
    // than locals of the first call.
    static int argc = 1;
    static char name[] = "SetupViewTests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: a shown window's pointing device must not outlive
    // Qt's own statics at exit.
    static auto* app = new QApplication(argc, argv);
    // A process may hold one QApplication only, so each caller gets the same one, built by
    // whichever test comes first.
    return *app;
}

// Builds the four fields the tests vary and leaves the rest at their defaults. With the model
// alone given, the microphone is undecided, accessibility is untrusted and there is no launch
// button, so a ready model lands on the permissions step.
SetupFeature::State stateOf(ModelState model, Mic microphone = Mic::notDetermined, bool trusted = false,
                            bool launch = false) {
    SetupFeature::State state;
    state.modelState = std::move(model);
    state.microphonePermission = microphone;
    state.isAccessibilityTrusted = trusted;
    state.showLaunchButton = launch;
    return state;
}

// The window grows from 252 to 598 px for the permissions step: on an
// 800 px screen it moves up so that its bottom stays on the screen.
TEST(SetupWindowMetrics, AGrownWindowStaysInsideTheAvailableArea) {
    // Centring gives the start point used below: (1280 - 520) / 2 = 380 across, and (800 - 282) /
    // 2 = 259 down. Grown to 628 the bottom would be at 887, so the top moves up to 800 - 628 =
    // 172.
    const QRect area(0, 0, 1280, 800);
    // Centred for its first height (252 + a 30 px title bar), then grown.
    EXPECT_EQ(SetupWindowMetrics::placedInside(QRect(380, 259, 520, 628), area), QPoint(380, 172));
    // Its bottom is at 728, inside the 800, so the position is kept and not centred again.
    EXPECT_EQ(SetupWindowMetrics::placedInside(QRect(380, 100, 520, 628), area), QPoint(380, 100))
        << "a window that fits stays where it is";
    // Aligning the bottom alone would put the top at 800 - 900 = -100. The top edge therefore has
    // the last word and stops at 0.
    EXPECT_EQ(SetupWindowMetrics::placedInside(QRect(380, 259, 520, 900), area), QPoint(380, 0))
        << "taller than the area: its top (and title bar) stays on the screen";
    // The same rule holds sideways: 1000 + 520 passes the right edge at 1280, so x falls back to
    // 1280 - 520 = 760, while y already fits and stays.
    EXPECT_EQ(SetupWindowMetrics::placedInside(QRect(1000, 259, 520, 300), area), QPoint(760, 259));
    // An area need not start at 0. This one leaves out a 30 px panel at the top, so a window at y
    // 10 is pushed down to 30.
    const QRect belowAPanel(0, 30, 1280, 770);
    EXPECT_EQ(SetupWindowMetrics::placedInside(QRect(380, 10, 520, 300), belowAPanel), QPoint(380, 30));
}

// Ties three steps together for each state: the phase it maps to, the height of that phase, and
// that its content needs no scrolling. A change to a height has to be made here and in the metrics
// at once.
TEST(SetupWindowMetrics, EachPhaseHasItsHeight) {
    // The phase is listed beside the height because different states may share one: missing models
    // are laid out as initializing, at 252.
    struct Case {
        SetupFeature::State state;
        Phase phase;
        int window;
    };
    const std::vector<Case> cases{
        {stateOf(ModelState::initializing()), Phase::initializing(), 252},
        {stateOf(ModelState::missing({"a"})), Phase::initializing(), 252},
        {stateOf(ModelState::downloading(0.4)), Phase::downloading(), 252},
        {stateOf(ModelState::error(ModelError::networkError("cut"))), Phase::error(), 268},
        {stateOf(ModelState::ready(), Mic::authorized, false), Phase::ready(false, false, false), 494},
        {stateOf(ModelState::ready(), Mic::denied, false), Phase::ready(false, false, false), 494},
        {stateOf(ModelState::ready(), Mic::denied, true), Phase::ready(false, true, false), 284},
        {stateOf(ModelState::ready(), Mic::authorized, true), Phase::ready(true, true, false), 522},
        {stateOf(ModelState::ready(), Mic::authorized, true, true), Phase::ready(true, true, true), 598},
        // A permission still missing at the launch: one line each on what
        // will not work.
        {stateOf(ModelState::ready(), Mic::denied, true, true), Phase::ready(false, true, true, 1), 376},
        {stateOf(ModelState::ready(), Mic::denied, false, true), Phase::ready(false, false, true, 2), 602},
    };
    // The expected height is streamed into the phase check, so a failure tells which row of the
    // table it came from.
    for (const auto& c : cases) {
        const auto phase = SetupWindowMetrics::phase(c.state);
        EXPECT_EQ(phase, c.phase) << c.window;
        EXPECT_EQ(SetupWindowMetrics::windowHeight(phase), c.window);
        EXPECT_FALSE(SetupWindowMetrics::scrolls(phase));
    }
    // If equality left the launch flag out, a change from one to the other would look like no
    // change at all and the window would keep the 522 of the smaller phase.
    EXPECT_NE(Phase::ready(true, true, true), Phase::ready(true, true, false))
        << "showing the launch button is a new phase, so the window refits";
}

// Truncating keeps 100 for a finished download: 0.999 reads 99, where rounding would announce the
// end too early.
TEST(SetupLinearProgress, PercentagesAreClampedAndTruncated) {
    // NaN is neither below 0 nor above 1, so an ordinary clamp can let it through, and converting
    // it to int is undefined behaviour. The table fixes its answer at 0.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::pair<double, int>> cases{{1.7, 100}, {1.0, 100}, {0.999, 99}, {0.42, 42},
                                                    {0.0, 0},   {-0.5, 0},  {nan, 0}};
    for (const auto& [fraction, percent] : cases) {
        EXPECT_EQ(SetupLinearProgress::percentage(fraction), percent) << fraction;
    }
    EXPECT_EQ(SetupLinearProgress::clamped(-0.5), 0.0);
    EXPECT_EQ(SetupLinearProgress::clamped(1.7), 1.0);
    // The spoken value goes through the same clamp as the drawn one, so a screen reader hears no
    // negative percentage.
    EXPECT_EQ(SetupLinearProgress::accessibilityValue(-0.5), "0 percent");
}

// The separator belongs to the pair: with one side empty it must vanish too, or the text would
// begin or end with a stray dot. With both empty a fallback text keeps the line from being blank.
TEST(SetupView, TheDownloadDetailJoinsWhatIsKnown) {
    EXPECT_EQ(SetupView::downloadDetail("12 MB", "3 MB/s"), QStringLiteral("12 MB  \u00B7  3 MB/s"));
    EXPECT_EQ(SetupView::downloadDetail("12 MB", ""), "12 MB");
    EXPECT_EQ(SetupView::downloadDetail("", "3 MB/s"), "3 MB/s");
    EXPECT_EQ(SetupView::downloadDetail("", ""), QStringLiteral("Downloading\u2026"));
}

// Covers where the numbers come from and when the row appears at all. A progress update wins over
// the fraction carried by the model state: 0.3 is shown until the update brings 0.5.
TEST(SetupView, TheDownloadRowShowsTheProgressOnceBytesFlow) {
    auto downloading = stateOf(ModelState::downloading(0.3));
    EXPECT_EQ(SetupView::downloadingContent(downloading), (SetupView::DownloadingContent{0.3, "", ""}));
    downloading.downloadProgress = DownloadProgressUpdate{0.5, "1 MB", "2 MB/s"};
    EXPECT_EQ(SetupView::downloadingContent(downloading), (SetupView::DownloadingContent{0.5, "1 MB", "2 MB/s"}));
    // While initializing, an update alone is not enough. With fraction 0 and both texts empty
    // there is still nothing to show; the same fraction with "1 MB" brings the row up.
    auto starting = stateOf(ModelState::initializing());
    EXPECT_FALSE(SetupView::downloadingContent(starting));
    starting.downloadProgress = DownloadProgressUpdate{0, "", ""};
    EXPECT_FALSE(SetupView::downloadingContent(starting));
    starting.downloadProgress = DownloadProgressUpdate{0, "1 MB", ""};
    EXPECT_TRUE(SetupView::downloadingContent(starting));
}

// The model state decides first; only once it is ready does the launch button choose between the
// tray text and the reminder about permissions.
TEST(SetupView, TheSubtitleFollowsTheModelsAndTheLaunchButton) {
    EXPECT_EQ(SetupView::headerSubtitle(stateOf(ModelState::missing({"a"}))), "Some speech models are missing.");
    EXPECT_EQ(SetupView::headerSubtitle(stateOf(ModelState::initializing())), "Downloading speech models for offline use.");
    EXPECT_EQ(SetupView::headerSubtitle(stateOf(ModelState::downloading(0.1))), "Downloading speech models for offline use.");
    EXPECT_EQ(SetupView::headerSubtitle(stateOf(ModelState::error(ModelError::networkError("x")))),
              "Download failed. Retry below.");
    EXPECT_EQ(SetupView::headerSubtitle(stateOf(ModelState::ready(), Mic::authorized, true, true)),
              "Voxlet runs from the tray.");
    // The microphone is authorized here and the text still names both permissions: the subtitle
    // does not list just the one that is missing.
    EXPECT_EQ(SetupView::headerSubtitle(stateOf(ModelState::ready(), Mic::authorized, false, false)),
              "Microphone and Accessibility are required.");
}

// A setup store whose view actions are only recorded; internal actions
// change the state as the real reducer does.
class HostedSetup : public ::testing::Test {
protected:
    // A QWidget built before the QApplication aborts the process, so this has to come before any
    // call to host().
    void SetUp() override { application(); }

    // Builds the store and a view on it, with window and help clients that do nothing or only
    // count. Without a login item the view gets an empty one, which is how a test asks for a
    // window without the switch.
    std::unique_ptr<SetupView> host(SetupFeature::State initial, SetupView::LoginItem loginItem = {}) {
        // The reducer captures its own copy of the pointer, so it records into the list the test
        // reads and does not depend on the fixture object.
        auto sent = views;
        Reducer<SetupFeature::State, SetupFeature::Action> recording =
            [sent](SetupFeature::State& state, const SetupFeature::Action& action) -> Effect<SetupFeature::Action> {
            // View actions stop here and leave the state alone. A click on Retry or Start is thus
            // seen as sent, with none of its consequences.
            if (const auto* view = std::get_if<V>(&action)) {
                // Only the position in the action variant is kept. Tests compare it with the index
                // of an action they build, which tells the kind of action but nothing about its
                // payload.
                sent->push_back(view->action.index());
                return Effect<SetupFeature::Action>::none();
            }
            // The real reducer changes the state, but the effect it returns is dropped, so nothing
            // it would start runs during a test.
            SetupFeature{}.reduce(state, action);
            return Effect<SetupFeature::Action>::none();
        };
        store = std::make_unique<SetupView::SetupStore>(std::move(initial), recording);
        SetupWindowClient window;
        window.show = [] {};
        window.close = [] {};
        // Counts the requests to refit instead of resizing anything, so a test can tell that a
        // change of phase asked for one.
        window.fitToContent = [this] { ++fits; };
        HelpClient help;
        help.openURL = [](std::string) {};
        // The first entry is the reading shortcut and the second the listening one. Leaving the
        // second unset lets one hosted view show both an assigned card and a "Not assigned" one.
        help.shortcutDescriptions = [] { return ShortcutDescriptions{std::string("Super+6"), std::nullopt}; };
        return std::make_unique<SetupView>(*store, window, help, desktopShortcuts, std::move(loginItem));
    }
    // Passed to the view by host(), so a test that wants the shortcuts row fills this in before it
    // calls host().
    DesktopShortcutsRow::Actions desktopShortcuts;

    // Then the replaced content goes, as the event loop would do it.
    void internal(I::Action action) {
        // Sends an internal action, which the recording reducer passes on to the real one, so the
        // view sees a genuine change of state.
        store->send(SetupFeature::internal(std::move(action)));
        // Widgets dropped with deleteLater() stay children until their DeferredDelete event is
        // delivered, and no event loop runs here. Without this, child() could still find the old
        // row and checks that something is gone would fail.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Finds by object name and by type, at any depth. The result is null when nothing has the name
    // or when the widget is of another type, so a test checks it before use.
    template <class T>
    T* child(QWidget& root, const char* name) {
        return root.findChild<T*>(QString::fromLatin1(name));
    }

    // Installed by the member initialiser, so it is in place before SetUp() and before any store
    // or view exists. Work posted to the main actor waits until the test calls runUntilIdle().
    std::shared_ptr<concurrency::ManualExecutor> main = concurrency::MainActor::installManual();
    // One list for the whole test: it keeps growing over several host() calls, which is why most
    // checks look at back() rather than at a position.
    std::shared_ptr<std::vector<std::size_t>> views = std::make_shared<std::vector<std::size_t>>();
    std::unique_ptr<SetupView::SetupStore> store;
    int fits = 0;
};

// The window ends where its content does: the lowest text, bar or button
// stands above the bottom strip (32), the content's margin (8) and at most
// its card's inner margin or the gap under the last button, with no band of
// empty window between.
void expectNoEmptyBand(SetupView& view) {
    // Lets pending layout and resize events finish first; otherwise the positions below could be
    // those of the previous phase.
    QApplication::processEvents();
    int lowest = 0;
    for (auto* widget : view.findChildren<QWidget*>()) {
        // Asks whether the widget would show if the view did, so hidden rows do not count as the
        // lowest content.
        if (!widget->isVisibleTo(&view)) continue;
        // Plain containers are left out because they may stretch to the bottom of the window,
        // which would hide the very gap this looks for.
        if (!qobject_cast<QLabel*>(widget) && !qobject_cast<QAbstractButton*>(widget) &&
            !qobject_cast<QProgressBar*>(widget)) {
            continue;
        }
        // A widget's own coordinates are relative to its parent card, so its lower edge is mapped
        // into the view before the edges are compared.
        lowest = std::max(lowest, widget->mapTo(&view, QPoint(0, widget->height())).y());
    }
    // Catches a view in which no text, bar or button was found; the bounds below would then
    // measure against 0.
    EXPECT_GT(lowest, 0);
    // The gap may be at most 72 and, by the next check, at least 32. In a view 494 high the lowest
    // element must therefore end between 422 and 462.
    EXPECT_LE(view.height() - lowest, 32 + 8 + 32) << "an empty band under the content";
    EXPECT_GE(view.height() - lowest, 32) << "the content reaches into the bottom strip";
    EXPECT_LE(view.height(), SetupWindowMetrics::maximumHeight);
}

// The first run turns the login item on before setup shows: the last step
// shows its switch, on, above "Start Using Voxlet", and turning it off
// takes the login item away.
TEST_F(HostedSetup, TheLastStepShowsTheLoginItemTheFirstRunTurnedOn) {
    // Stands in for the desktop's login item. Both functions share it, so the test can read what
    // the switch wrote.
    auto loginItem = std::make_shared<bool>(true);
    SetupView::LoginItem item{[loginItem] { return *loginItem; },
                              [loginItem](bool on) {
                                  *loginItem = on;
                                  return true;
                              }};
    // Hosted without a login item, in the same state as the second view, so the item alone decides
    // whether the switch appears.
    auto plain = host(stateOf(ModelState::ready(), Mic::authorized, true, true));
    EXPECT_FALSE(child<QCheckBox>(*plain, "setup_launch_at_login")) << "no login item given: no switch";
    auto view = host(stateOf(ModelState::ready(), Mic::authorized, true, true), item);
    view->show();
    auto* login = child<QCheckBox>(*view, "setup_launch_at_login");
    ASSERT_TRUE(login);
    // The switch takes its first position from the item's getter, which says true here, and not
    // from a default of its own.
    EXPECT_TRUE(login->isChecked());
    EXPECT_EQ(login->accessibleName(), "Start Voxlet when you log in");
    auto* start = child<QPushButton>(*view, "setup_start_button");
    ASSERT_TRUE(start);
    // Both are mapped into the view's coordinates, since they may sit in different containers; the
    // smaller y is the higher one.
    EXPECT_LT(login->mapTo(view.get(), QPoint(0, 0)).y(), start->mapTo(view.get(), QPoint(0, 0)).y());
    // A real click, so the way from the check box through the setter is covered: the item and the
    // box must both end up off.
    login->click();
    EXPECT_FALSE(*loginItem);
    EXPECT_FALSE(login->isChecked());
    expectNoEmptyBand(*view);
    view->hide();
}

TEST_F(HostedSetup, TheQuitButtonIsARealButton) {
    auto view = host({});
    view->show();
    auto* quit = child<QPushButton>(*view, "setup_quit_button");
    ASSERT_TRUE(quit);
    EXPECT_FALSE(quit->isFlat()) << "flat grey text reads as a disabled button";
    // Compared with the application's palette rather than with a fixed colour, so the check holds
    // under any theme.
    EXPECT_EQ(quit->palette().color(QPalette::ButtonText), QApplication::palette().color(QPalette::ButtonText));
}

// Walks one view through its whole life: preparing, downloading, ready without permissions, ready
// with them, launched and hidden. The steps build on each other, since each internal action starts
// from the state the last one left.
TEST_F(HostedSetup, TheWindowGrowsFromDownloadToReadyAndRefitsOnEachPhase) {
    auto view = host({});
    view->show();
    // Showing the view is what sends OnAppear, and it must come before any other view action.
    EXPECT_EQ(views->front(), V::Action(V::OnAppear{}).index());
    expectNoEmptyBand(*view);
    EXPECT_TRUE(child<QLabel>(*view, "setup_preparing_row"));
    // Kept as the baseline for the last count: showing asks for exactly one fit, and later ones
    // have to come from changes of phase.
    const int fitsAtShow = fits;
    EXPECT_EQ(fitsAtShow, 1);

    // The default state has no fraction of its own, so both the 42% and the detail come from this
    // update. The speed is empty, so the detail is "1 MB" without a separator.
    internal(I::DownloadProgressUpdated{DownloadProgressUpdate{0.42, "1 MB", ""}});
    expectNoEmptyBand(*view);
    ASSERT_TRUE(child<QLabel>(*view, "setup_download_percentage"));
    EXPECT_EQ(child<QLabel>(*view, "setup_download_percentage")->text(), "42%");
    EXPECT_EQ(child<QLabel>(*view, "setup_download_detail")->text(), "1 MB");

    internal(I::ModelStateChanged{ModelState::ready()});
    // Runs what the change left on the main actor; the checks that follow read the view after that
    // work is done.
    main->runUntilIdle();
    // Posted keys unavailable: the guidance shows, and the launch with its note.
    const int withGuidance = view->height();
    expectNoEmptyBand(*view);
    EXPECT_TRUE(child<QWidget>(*view, "setup_accessibility_listed_callout"));
    ASSERT_TRUE(child<QLabel>(*view, "setup_missing_permission_note"));
    // One line for each missing permission, the microphone first. The start button stands below
    // all the same: a missing permission is explained and does not block the launch.
    EXPECT_EQ(child<QLabel>(*view, "setup_missing_permission_note")->text(),
              QString::fromUtf8(SessionGuidance::Limits::withoutMicrophone.data()) + "\n" +
                  QString::fromUtf8(SessionGuidance::Limits::withoutPostedKeys.data()));
    EXPECT_TRUE(child<QPushButton>(*view, "setup_start_button"));

    internal(I::PermissionsRefreshed{Mic::authorized, true});
    main->runUntilIdle();
    expectNoEmptyBand(*view);
    // The height table gives these two phases 602 and 598, so the difference is small. Losing the
    // guidance and gaining the quick start nearly cancel out.
    EXPECT_NE(view->height(), withGuidance) << "the window follows its content";
    EXPECT_FALSE(view->findChild<QLabel*>("setup_missing_permission_note"));
    EXPECT_EQ(view->subtitleLabel()->text(), "Voxlet runs from the tray.");
    EXPECT_FALSE(child<QWidget>(*view, "setup_accessibility_listed_callout"));
    ASSERT_TRUE(child<QWidget>(*view, "quick_start_listen_card"));
    // The listening shortcut was left unset in host(), so the card says so instead of showing an
    // empty key name.
    EXPECT_EQ(child<QWidget>(*view, "quick_start_listen_card")->accessibleDescription(),
              "Not assigned: dictate into the active field");
    EXPECT_EQ(child<QWidget>(*view, "quick_start_read_card")->accessibleDescription(),
              "Super+6: hear selected text aloud");
    // Asks for at least two more fits after the first, without pinning the number, since a single
    // change may ask more than once.
    EXPECT_GT(fits, fitsAtShow + 1);

    auto* start = child<QPushButton>(*view, "setup_start_button");
    ASSERT_TRUE(start);
    start->click();
    EXPECT_EQ(views->back(), V::Action(V::StartTapped{}).index());
    view->hide();
    // Hiding sends OnDisappear before hide() returns, so it is already the last entry here.
    EXPECT_EQ(views->back(), V::Action(V::OnDisappear{}).index());
}

// The line above the launch button says what the microphone's reading
// leaves undone: a permission to allow, or a microphone to connect.
TEST_F(HostedSetup, TheLaunchNoteFitsAMissingMicrophone) {
    // Undecided and denied share a text because allowing access solves both. With no device
    // present, allowing would change nothing, so that reading gets its own words.
    const std::vector<std::pair<Mic, std::string>> cases{
        {Mic::notDetermined, "Listen cannot record until a microphone is allowed"},
        {Mic::denied, "Listen cannot record until a microphone is allowed"},
        {Mic::noMicrophone, "Listen cannot record until a microphone is connected"},
    };
    for (const auto& [microphone, note] : cases) {
        // Trust is set, so the note about posted keys is absent and the label holds the
        // microphone's line alone.
        auto view = host(stateOf(ModelState::ready(), microphone, true, true));
        view->show();
        auto* label = child<QLabel>(*view, "setup_missing_permission_note");
        ASSERT_TRUE(label) << describeValue(microphone);
        EXPECT_EQ(label->text().toStdString(), note);
        view->hide();
    }
}

// The models ready, both permissions granted: the quick start shows.
SetupFeature::State readyAndGranted() {
    // Unlike stateOf(), this leaves showLaunchButton at the state's own default: the tests that
    // use it are about the quick start only.
    auto state = SetupFeature::State{};
    state.modelState = ModelState::ready();
    state.microphonePermission = Mic::authorized;
    state.isAccessibilityTrusted = true;
    return state;
}

// Where the desktop binds the hot keys itself the quick start offers to
// write them; only the click writes them.
TEST_F(HostedSetup, TheQuickStartOffersTheDesktopsShortcutsAndOnlyTheClickWritesThem) {
    // Shared by both rounds and never reset, so a write made while building or showing either view
    // would show up.
    int writes = 0;
    for (const bool offered : {false, true}) {
        // Read by the view when it decides on the row, so it is set before host(); the loop value
        // is captured by copy and stays the same for the whole round.
        desktopShortcuts.offered = [offered] { return offered; };
        // Counts the call and returns true, which makes the button take the text for shortcuts
        // that were added.
        desktopShortcuts.write = [&writes] { return ++writes > 0; };
        auto view = host(readyAndGranted());
        view->show();
        // With no configuration lines given, offered alone decides whether the row exists.
        ASSERT_EQ(view->findChild<QWidget*>("desktop_shortcuts_row") != nullptr, offered);
        EXPECT_EQ(writes, 0) << "never written without the click";
        if (!offered) continue;
        auto* button = view->findChild<QPushButton*>("desktop_shortcuts_button");
        ASSERT_TRUE(button);
        button->click();
        EXPECT_EQ(writes, 1);
        EXPECT_EQ(button->text(), QString::fromUtf8(SessionGuidance::Wayland::desktopShortcutsAdded.data()));
        view->hide();
    }
}

// Where the compositor binds keys in its configuration only, the quick start
// shows the lines to add there; the button copies them, as they read then.
TEST_F(HostedSetup, TheQuickStartShowsTheCompositorsLinesAndCopiesThem) {
    std::vector<std::string> lines{"# Voxlet, in ~/.config/sway/config",
                                   "bindsym --release Mod4+Alt+5 exec voxlet --toggle-listen",
                                   "bindsym --release Mod4+Alt+6 exec voxlet --read-selection"};
    desktopShortcuts.offered = [] { return false; };
    // Captures by reference on purpose: a change to the vector further down is what the view gets
    // at its next call.
    desktopShortcuts.configurationLines = [&lines] { return lines; };
    auto view = host(readyAndGranted());
    view->show();
    auto* shown = view->findChild<QLabel*>("desktop_shortcuts_lines");
    ASSERT_TRUE(shown);
    // The label joins the lines with a newline between them and none at the end, unlike the copied
    // text.
    EXPECT_EQ(shown->text().toStdString(), lines[0] + "\n" + lines[1] + "\n" + lines[2]);
    EXPECT_FALSE(view->findChild<QPushButton*>("desktop_shortcuts_button")) << "nothing to write on this desktop";
    // A shortcut recorded since: the copy carries the new line.
    lines[1] = "bindsym --release Mod4+Alt+7 exec voxlet --toggle-listen";
    auto* copy = view->findChild<QPushButton*>("desktop_shortcuts_copy_button");
    ASSERT_TRUE(copy);
    copy->click();
    // The clipboard text ends with a newline, so the last line is complete when pasted into a
    // configuration file. The new Alt+7 proves that the button asks for the lines again and does
    // not copy the label.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n");
    EXPECT_EQ(copy->text(), QString::fromUtf8(SessionGuidance::Wayland::configurationLinesCopied.data()));
    view->hide();

    // Nothing offered, no lines: no row.
    desktopShortcuts.configurationLines = [] { return std::vector<std::string>{}; };
    auto plain = host(readyAndGranted());
    plain->show();
    EXPECT_FALSE(plain->findChild<QWidget*>("desktop_shortcuts_row"));
    plain->hide();
}

TEST_F(HostedSetup, AFailedDownloadShowsItsErrorAndRetries) {
    auto view = host(stateOf(ModelState::error(ModelError::networkError("the transfer was cut"))));
    view->show();
    expectNoEmptyBand(*view);
    auto* row = child<SetupListRow>(*view, "setup_error_row");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->titleLabel()->text(), "Couldn't download models");
    // The prefix comes from the error's description. This message gets no advice above it, unlike
    // the unreachable host in the next test.
    EXPECT_EQ(row->detailLabel()->text(), "Network error: the transfer was cut");
    child<QPushButton>(*view, "setup_retry_button")->click();
    EXPECT_EQ(views->back(), V::Action(V::RetryTapped{}).index());
    view->hide();
}

TEST_F(HostedSetup, AnUnreachableSourceSaysWhatToDoAboveTheTechnicalLine) {
    // The message names the host and the failed lookup. The row is expected to put advice for the
    // reader first and keep the full description as the last line, so that the technical detail is
    // not lost.
    const auto offline = ModelError::networkError(
        "Couldn't read istupakov/parakeet-tdt-0.6b-v3-onnx's current revision at huggingface.co: Couldn't resolve "
        "host name");
    auto view = host(stateOf(ModelState::error(offline)));
    view->show();
    auto* row = child<SetupListRow>(*view, "setup_error_row");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->detailLabel()->text().toStdString(),
              "Voxlet could not reach huggingface.co. Check the network connection, then Retry; on a computer without "
              "internet, fetch the models on one that has it and serve them from this one (README, \"Hosting the "
              "models yourself\").\n" + offline.description());
    child<QPushButton>(*view, "setup_retry_button")->click();
    EXPECT_EQ(views->back(), V::Action(V::RetryTapped{}).index());
    view->hide();
}

TEST_F(HostedSetup, MissingModelsOfferARetry) {
    auto view = host(stateOf(ModelState::missing({"models/parakeet/vocab.txt"})));
    view->show();
    // The button has another name than the one on the error row but must send the same action, so
    // both ways lead to one retry.
    child<QPushButton>(*view, "setup_retry_download_button")->click();
    EXPECT_EQ(views->back(), V::Action(V::RetryTapped{}).index());
    view->hide();
}

// The rows' actions by permission, and the guidance only while untrusted.
TEST(PermissionStatusContent, EachRowOffersTheRepairItsStateNeeds) {
    // The rows and the guidance are built in the constructor from the two readings, so one content
    // object is made for each case.
    application();
    // An empty microphoneAction means the row must have no button at all. The subtitle has a
    // default because only the reading without a device changes it.
    struct Case {
        Mic microphone;
        bool trusted;
        std::optional<QString> microphoneAction;
        std::string pressed;
        std::string_view microphoneSubtitle = PermissionGuidance::Microphone::setupSubtitle;
    };
    // The undecided case is also the only untrusted one, so it alone runs through the guidance and
    // the second button below.
    const std::vector<Case> cases{
        {Mic::authorized, true, std::nullopt, ""},
        {Mic::denied, true, QStringLiteral("Open Settings\u2026"), "openMicrophone"},
        {Mic::notDetermined, false, QStringLiteral("Allow\u2026"), "grant"},
        // Nothing to allow: the sound settings, where an input shows once plugged in.
        {Mic::noMicrophone, true, QStringLiteral("Open Settings\u2026"), "openMicrophone", "No microphone was found."},
    };
    for (const auto& c : cases) {
        std::vector<std::string> pressed;
        // The callbacks are told apart by the name they record. They are given in the order grant,
        // microphone settings, accessibility, and swapping two would still compile.
        PermissionStatusContent content(c.microphone, c.trusted, "mic_row", "access_row", "repair_callout",
                                        {[&] { pressed.push_back("grant"); }, [&] { pressed.push_back("openMicrophone"); },
                                         [&] { pressed.push_back("openAccessibility"); }});
        auto* mic = content.microphoneRow();
        EXPECT_EQ(mic->row()->detailLabel()->text().toStdString(), c.microphoneSubtitle);
        // The mark and the button exclude each other: a granted permission has nothing to repair.
        EXPECT_EQ(mic->doneMark() != nullptr, c.microphone == Mic::authorized);
        if (c.microphone == Mic::authorized) EXPECT_EQ(mic->doneMark()->accessibleName(), "Done");
        ASSERT_EQ(mic->actionButton() != nullptr, c.microphoneAction.has_value());
        if (c.microphoneAction) {
            EXPECT_EQ(mic->actionButton()->text(), *c.microphoneAction);
            mic->actionButton()->click();
            // Compares the whole list, so a click that called two callbacks would fail as well.
            EXPECT_EQ(pressed, std::vector<std::string>{c.pressed});
        }
        auto* access = content.accessibilityRow();
        EXPECT_EQ(access->doneMark() != nullptr, c.trusted);
        // Checked twice, through the accessor and by object name, so the pointer and the widget
        // tree cannot drift apart.
        EXPECT_EQ(content.guidance() != nullptr, !c.trusted);
        EXPECT_EQ(content.findChild<QWidget*>("repair_callout") != nullptr, !c.trusted);
        if (!c.trusted) {
            EXPECT_EQ(access->actionButton()->text(), QStringLiteral("Open the Guide\u2026"));
            access->actionButton()->click();
            // Looks at the last entry only, because in the undecided case "grant" is already in
            // the list from the first button.
            EXPECT_EQ(pressed.back(), "openAccessibility");
        }
        EXPECT_TRUE(content.findChild<QWidget*>("mic_row"));
        EXPECT_TRUE(content.findChild<QWidget*>("access_row"));
    }
}

TEST(PermissionStatusContent, TheGuidanceSaysWhatPostingKeysNeeds) {
    application();
    // The callbacks are left empty because nothing is clicked here; only the texts matter.
    PermissionStatusContent content(Mic::authorized, false, "m", "a", "r", {});
    QStringList texts;
    // Collects the texts of all labels under the guidance, so the test depends on the words and
    // not on how they are nested.
    for (auto* label : content.guidance()->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(QString::fromUtf8(PermissionGuidance::Accessibility::setupGuideIntro.data())));
    EXPECT_TRUE(texts.contains("Not an X11 session"));
    EXPECT_TRUE(texts.contains("Posted keys are turned off"));
    EXPECT_TRUE(texts.contains("If you start the X server yourself, remove -extension XTEST from its options"));
    // The same object is updated in place: gaining trust takes the guidance away without a new
    // panel.
    content.setReadings(Mic::authorized, true);
    EXPECT_EQ(content.guidance(), nullptr);
}

// A reading of a Wayland session of `desktop`, as the routes value gives it.
SessionRouteReading waylandSession(const char* desktop, bool portalKeyboard, bool virtualKeyboard) {
    // With a flag false, the matching part of the probe shows no keyboard. The portal needs both a
    // version and the keyboard device type, so the two are set together.
    SessionProbe probe;
    probe.wayland = true;
    probe.desktop = desktop;
    probe.busRead = true;
    probe.globals.virtualKeyboard = virtualKeyboard;
    if (portalKeyboard) {
        probe.portal.remoteDesktopVersion = 1;
        probe.portal.remoteDesktopDeviceTypes = PortalReadings::keyboardDevice;
    }
    // The routes come from the real table, so the tests compare the panel with what the program
    // would choose and not with a copied list.
    return {true, SessionRouteTable::choose(probe)};
}

// Joins with a newline between the lines and none after the last, which is the form the routes
// label is compared with.
QString joined(const std::vector<std::string>& lines) {
    QStringList texts;
    for (const auto& line : lines) texts << QString::fromStdString(line);
    return texts.join(QLatin1Char('\n'));
}

// On a Wayland session the guidance is that desktop's, never an X11 session
// to log into; the routes value's lines show below.
TEST(PermissionStatusContent, AWaylandSessionHasItsOwnGuidanceAndShowsItsRoutes) {
    application();
    PermissionStatusContent content(Mic::authorized, false, "m", "a", "r", {});
    // Before a session is set there are no routes, and the accessor gives null rather than an
    // empty label.
    EXPECT_EQ(content.routes(), nullptr) << "nothing read yet";
    const auto gnome = waylandSession("GNOME", false, false);
    content.setSession(gnome);
    QStringList texts;
    for (auto* label : content.guidance()->findChildren<QLabel*>()) texts << label->text();
    namespace W = SessionGuidance::Wayland;
    EXPECT_TRUE(texts.contains(QString::fromUtf8(W::guideIntro.data())));
    EXPECT_TRUE(texts.contains(QString::fromUtf8(W::gnomeNoKeyboard.title.data())));
    EXPECT_TRUE(texts.contains(QString::fromUtf8(W::gnomeNoKeyboard.steps[0].data())));
    EXPECT_FALSE(texts.contains("Not an X11 session"));
    ASSERT_NE(content.routes(), nullptr);
    // Equal to the lines alone: without a portal keyboard no consent is announced under them.
    EXPECT_EQ(static_cast<QLabel*>(content.routes())->text(), joined(gnome.routes.lines()));
    // Trusted through the portal: no guidance; the routes and what the
    // desktop will ask.
    content.setSession(waylandSession("GNOME", true, false));
    content.setReadings(Mic::authorized, true);
    EXPECT_EQ(content.guidance(), nullptr);
    ASSERT_NE(content.routes(), nullptr);
    // Only the end is compared, since the routes stand above the note in the same label.
    EXPECT_TRUE(static_cast<QLabel*>(content.routes())->text().endsWith(QString::fromUtf8(W::consentNote.data())));
    // The compositor's virtual keyboard asks nothing: no consent note.
    const auto sway = waylandSession("sway", false, true);
    content.setSession(sway);
    ASSERT_NE(content.routes(), nullptr);
    // Exact equality proves two things at once: the sway routes replaced the GNOME ones, and the
    // consent note went with them.
    EXPECT_EQ(static_cast<QLabel*>(content.routes())->text(), joined(sway.routes.lines()));
}

// A sway without a virtual keyboard is never told to install GNOME's or
// KDE's portal.
TEST(PermissionStatusContent, EachDesktopIsGivenItsOwnSteps) {
    application();
    PermissionStatusContent content(Mic::authorized, false, "m", "a", "r", {});
    // Neither a portal keyboard nor a virtual one, so the panel has to explain how to get one on
    // this very desktop.
    content.setSession(waylandSession("sway", false, false));
    QStringList texts;
    for (auto* label : content.guidance()->findChildren<QLabel*>()) texts << label->text();
    namespace W = SessionGuidance::Wayland;
    EXPECT_TRUE(texts.contains(QString::fromUtf8(W::compositorNoKeyboard.title.data())));
    // Looks through each text on its own, so a failure prints the sentence that names the wrong
    // package.
    for (const auto& text : texts) EXPECT_FALSE(text.contains("xdg-desktop-portal-gnome")) << text.toStdString();
}

// Follows the page from show to hide over a recording store: the two view actions must arrive, and
// a reading sent in between must reach the rows.
TEST(PermissionsSettingsView, ShowingStartsThePageAndHidingStopsIt) {
    application();
    // Installed before the store and held to the end of the test, so that main-actor work does not
    // need a running event loop.
    auto main = concurrency::MainActor::installManual();
    auto sent = std::make_shared<std::vector<std::size_t>>();
    Reducer<PermissionsFeature::State, PermissionsFeature::Action> recording =
        [sent](PermissionsFeature::State& state, const PermissionsFeature::Action& action) {
            // View actions are recorded and go no further, so showing the page does not start the
            // real feature's work.
            if (const auto* view = std::get_if<PermissionsFeature::View>(&action)) {
                sent->push_back(view->action.index());
                return Effect<PermissionsFeature::Action>::none();
            }
            // Other actions get the real reducer with its effect kept, unlike the setup fixture,
            // which drops it.
            return PermissionsFeature{}.reduce(state, action);
        };
    PermissionsSettingsView::PageStore store(PermissionsFeature::State{}, recording);
    PermissionsSettingsView page(store);
    page.resize(560, 600);
    page.show();
    // The rows are checked right after send(), without running the executor: the page takes a new
    // state at once.
    store.send(PermissionsFeature::refreshed(Mic::authorized, true));
    EXPECT_EQ(page.content()->guidance(), nullptr);
    EXPECT_TRUE(page.content()->accessibilityRow()->doneMark());
    EXPECT_TRUE(page.findChild<QWidget*>("settings_permission_mic_row"));
    page.hide();
    // Compares the complete list, so a second OnAppear, a missing OnDisappear or the wrong order
    // all fail.
    EXPECT_EQ(*sent, (std::vector<std::size_t>{PermissionsFeature::View::Action(PermissionsFeature::View::OnAppear{}).index(),
                                              PermissionsFeature::View::Action(PermissionsFeature::View::OnDisappear{}).index()}));
}

} // namespace
} // namespace voxlet::app::test
