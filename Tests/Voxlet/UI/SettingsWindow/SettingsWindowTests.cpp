/*
 * Drives the settings window and the Help page as real widgets over test stores and checks what
 * they show and send. Each fixture's store has a reducer that first copies the action into a
 * shared log and then changes the state, so one click can be checked twice: in the log for what
 * was sent, and in the widgets for how they followed. The window fixture clears that log once the
 * window is open, while the Help fixture keeps it, so the actions of appearing stay visible there.
 * Widgets need the application object, which each SetUp makes sure exists first.
 */
#include "Voxlet/UI/SettingsWindow/SettingsWindow.hpp"

#include "Voxlet/App/SettingsWindowLive.hpp"
#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/UI/Audio/AudioSettingsView.hpp"
#include "Voxlet/UI/General/GeneralSettingsView.hpp"
#include "Voxlet/UI/Help/HelpSettingsView.hpp"
#include "Voxlet/UI/History/HistoryView.hpp"
#include "Voxlet/UI/Keycap.hpp"
#include "Voxlet/UI/SettingsWindow/PageStyle.hpp"
#include "Voxlet/UI/Maintenance/MaintenanceSettingsView.hpp"
#include "Voxlet/UI/Models/ModelsSettingsView.hpp"
#include "Voxlet/UI/Permissions/PermissionsSettingsView.hpp"
#include "Voxlet/UI/SettingsWindow/SettingsPageHeader.hpp"
#include "Voxlet/UI/SettingsWindow/SettingsRowButton.hpp"
#include "Voxlet/UI/Setup/SetupListRow.hpp"
#include "Voxlet/UI/Updates/UpdatesSettingsView.hpp"
#include "Voxlet/UI/Voices/VoicesSettingsView.hpp"

#include "Support/FaultRecorder.hpp"

#include "Concurrency/MainActor.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include "Voxlet/UI/General/HotKeyRecorder.hpp"

#include <QApplication>
#include <QTest>
#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace voxlet::app::test {
namespace {

using Feature = SettingsFeature;
using Action = Feature::Action;
using WindowStore = SettingsWindow::SettingsStore;

// Qt allows one application object per process, so the first test makes it and later ones find it
// through instance(). QApplication keeps references to argc and argv for its whole life, which is
// why all three are static and not locals. It is not deleted here, so it outlives each fixture.
void application() {
    static int argc = 1;
    static char name[] = "SettingsWindowTests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
}

// The widgets of a type below `root` (findChildren matches a type without
// Q_OBJECT by its Qt base).
template <class T>
std::vector<T*> widgetsOf(QWidget* root) {
    std::vector<T*> found;
    // The search goes through all depths below the root but leaves out the root itself.
    for (auto* widget : root->findChildren<QWidget*>()) {
        if (auto* typed = dynamic_cast<T*>(widget)) found.push_back(typed);
    }
    return found;
}

// A string_view need not end in a null character, so its length is passed along.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Gives an empty string when the widget has no accessible interface, so a comparison with real
// text fails as an expectation and does not crash on a null pointer.
QString accessibleText(QWidget* widget, QAccessible::Text text) {
    auto* interface = QAccessible::queryAccessibleInterface(widget);
    return interface ? interface->text(text) : QString();
}

// Fixed answers in place of the real desktop: launch at login reads off and stays off whatever is
// asked, and each shortcut name is described as "Super+5". This keeps the General page's content
// the same on any machine.
GeneralSettingsView::Desktop fixedDesktop() {
    GeneralSettingsView::Desktop desktop;
    desktop.isLaunchAtLoginEnabled = [] { return false; };
    desktop.setLaunchAtLogin = [](bool) { return false; };
    desktop.shortcutDescription = [](std::string_view) -> std::optional<std::string> { return std::string("Super+5"); };
    return desktop;
}

// The window over a store that runs only the window's own part and keeps
// every action it reduced, so what the pages send is seen and starts
// nothing.
class SettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come before any widget is made, since Qt aborts when a QWidget is built without a
        // QApplication.
        application();
        main = concurrency::MainActor::installManual();
    }
    void TearDown() override {
        // Runs before the fixture's members are destroyed, so the window goes while its store and
        // the log still exist.
        window.reset();
        // The live window outlasts the test that showed it, so it is destroyed here; otherwise the
        // next test to ask for it would get the old one. This runs after each test, including
        // those that never made a live window.
        SettingsWindowLive::destroy();
    }

    WindowStore makeStore(Feature::State state = {}) {
        // The reducer holds its own share of the log, so a store that outlives the local variable
        // or the fixture still writes to valid memory.
        auto log = actions;
        return WindowStore(std::move(state), [log](Feature::State& s, const Action& action) {
            // Logged before reducing, so an action counts as sent even when the reducer leaves the
            // state as it was.
            log->push_back(action);
            return Feature::reduceWindow(s, action);
        });
    }

    void open(Feature::State state = {}, SettingsWindow::Pages pages = {}) {
        // A test that passes its own desktop keeps it; the fixed one only fills the gap.
        if (!pages.generalDesktop) pages.generalDesktop = fixedDesktop;
        store.emplace(makeStore(std::move(state)));
        window = std::make_unique<SettingsWindow>(*store, std::move(pages));
        window->show();
        // Lets the pending show and layout events arrive, so that sizes and positions can be read
        // afterwards.
        QApplication::processEvents();
        // Drops what opening itself sent, so that sent() answers only for what the test does next.
        // A test about the opening actions must therefore build the window itself.
        actions->clear();
    }

    // True if the action was logged at least once since the last clear; neither order nor number
    // is checked.
    bool sent(const Action& action) const {
        return std::find(actions->begin(), actions->end(), action) != actions->end();
    }

    // Declared before the other members, so it is built first and destroyed last and spans the
    // life of the store and the window.
    voxlet::testing::FailOnFaults failOnFaults;
    std::shared_ptr<concurrency::ManualExecutor> main;
    // Tests empty this vector and never replace it, because the reducer holds the same one; a new
    // vector here would stay empty while the old one went on filling.
    std::shared_ptr<std::vector<Action>> actions = std::make_shared<std::vector<Action>>();
    std::optional<WindowStore> store;
    std::unique_ptr<SettingsWindow> window;
};

TEST_F(SettingsWindowTest, hasTheWindowsIdentifierSizeAndASidebarOfEveryPageInOrder) {
    open();
    EXPECT_EQ(window->objectName(), "settings_window");
    EXPECT_GE(window->minimumWidth(), 750);
    EXPECT_GE(window->minimumHeight(), 500);
    EXPECT_GE(window->width(), 750);
    EXPECT_GE(window->sidebar()->width(), 160);
    EXPECT_LE(window->sidebar()->width(), 180);
    // Starts below zero so that a first row at y = 0 still passes.
    int previousTop = -1;
    for (const SettingsTab tab : SettingsTab::allCases()) {
        auto* row = window->tabButton(tab);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->objectName(), "settings_tab_" + qs(tab.rawValue()));
        EXPECT_EQ(window->findChild<QAbstractButton*>("settings_tab_" + qs(tab.rawValue())), row);
        EXPECT_EQ(row->text(), qs(tab.displayName()));
        EXPECT_EQ(accessibleText(row, QAccessible::Name), qs(tab.displayName()));
        // y() is relative to the parent, so this compares rows within one container. Strictly
        // greater also rules out two rows at the same height.
        EXPECT_GT(row->y(), previousTop) << "out of order: " << tab.rawValue();
        previousTop = row->y();
    }
}

// Escape and Ctrl+W close the window, as they close the desktop's own
// settings windows; a shortcut being recorded keeps Escape for itself.
TEST_F(SettingsWindowTest, escapeAndCtrlWCloseTheWindowButEscapeFirstEndsARecording) {
    const std::pair<Qt::Key, Qt::KeyboardModifiers> closers[] = {{Qt::Key_Escape, Qt::NoModifier},
                                                                 {Qt::Key_W, Qt::ControlModifier}};
    // Each key gets a newly opened window, since the round before ended with a closed one.
    for (const auto& [key, modifiers] : closers) {
        SCOPED_TRACE(QKeySequence(key | modifiers).toString().toStdString());
        open();
        window->activateWindow();
        // Only an active window gives a widget the keyboard focus; without this wait focusWidget()
        // could be null and the key would miss the recorder.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // The recorder is no QObject class of its own: found by its C++ type.
        HotKeyRecorder* recorder = nullptr;
        for (auto* widget : window->findChildren<QWidget*>()) {
            if ((recorder = dynamic_cast<HotKeyRecorder*>(widget))) break;
        }
        ASSERT_NE(recorder, nullptr);
        recorder->startRecording();
        ASSERT_TRUE(recorder->isRecording());
        // As the desktop delivers keys: to the widget with the focus.
        const auto press = [&, key = key, modifiers = modifiers] {
            // Looked up at each press, because an earlier press may have moved the focus. With no
            // focused widget the key goes to the window itself.
            QWidget* focused = QApplication::focusWidget();
            QTest::keyClick(focused ? focused : window.get(), key, modifiers);
        };
        if (key == Qt::Key_Escape) {
            // If the recorder did not have the focus, the first Escape would go elsewhere and the
            // test would say nothing about recording.
            ASSERT_EQ(QApplication::focusWidget(), recorder);
            press();
            EXPECT_FALSE(recorder->isRecording());
            EXPECT_TRUE(window->isVisible()) << "the first Escape is the recording's";
        } else {
            // Takes the recorder out of the key's way, so Ctrl+W is delivered without passing
            // through a recording.
            recorder->clearFocus();
        }
        // The second Escape, or the first and only Ctrl+W.
        press();
        EXPECT_FALSE(window->isVisible());
    }
}

TEST_F(SettingsWindowTest, opensOnTheActiveTabWithItsNameAsTheTitle) {
    open();
    EXPECT_EQ(window->windowTitle(), "General");
    EXPECT_NE(dynamic_cast<GeneralSettingsView*>(window->page()), nullptr);
    EXPECT_TRUE(window->tabButton(SettingsTab::general)->isChecked());

    Feature::State onHistory;
    onHistory.activeTab = SettingsTab::history;
    // A second open in the same test replaces both store and window, so the tab shown comes from
    // the given state and not from a click.
    open(onHistory);
    EXPECT_EQ(window->windowTitle(), "History");
    EXPECT_NE(dynamic_cast<HistoryView*>(window->page()), nullptr);
    EXPECT_TRUE(window->tabButton(SettingsTab::history)->isChecked());
}

TEST_F(SettingsWindowTest, aSidebarClickAsksTheStoreAndTheNewPageReplacesTheOldOne) {
    open();
    // A QPointer turns null when its widget is deleted, which tells a deleted page from a hidden
    // one; a raw pointer would just dangle.
    QPointer<QWidget> general = window->page();
    window->tabButton(SettingsTab::history)->click();
    EXPECT_TRUE(sent(Feature::selectTab(SettingsTab::history)));
    // The click has to pass through the store: its state changes, and the title and page are then
    // checked against the same tab.
    EXPECT_EQ(store->state().activeTab, SettingsTab::history);
    EXPECT_EQ(window->windowTitle(), "History");
    EXPECT_EQ(window->shownTab(), SettingsTab::history);
    EXPECT_NE(dynamic_cast<HistoryView*>(window->page()), nullptr);
    EXPECT_TRUE(window->page()->isVisible());
    // The old page is gone, not hidden.
    EXPECT_TRUE(general.isNull());
    EXPECT_TRUE(widgetsOf<GeneralSettingsView>(window.get()).empty());
    // The new page said it appeared, History's own view included.
    EXPECT_TRUE(sent(Feature::history(HistoryFeature::view(HistoryFeature::View::OnAppear{}))));
}

TEST_F(SettingsWindowTest, leavingAPageMakesItSayItDisappearedAndComingBackBuildsItAgain) {
    Feature::State onPermissions;
    onPermissions.activeTab = SettingsTab::permissions;
    open(onPermissions);
    QPointer<QWidget> first = window->page();
    window->tabButton(SettingsTab::general)->click();
    EXPECT_TRUE(sent(Feature::permissions(PermissionsFeature::view(PermissionsFeature::View::OnDisappear{}))));
    // With the log emptied here, the OnAppear found below can only come from the second visit.
    actions->clear();
    window->tabButton(SettingsTab::permissions)->click();
    EXPECT_TRUE(first.isNull());
    EXPECT_NE(dynamic_cast<PermissionsSettingsView*>(window->page()), nullptr);
    EXPECT_TRUE(sent(Feature::permissions(PermissionsFeature::view(PermissionsFeature::View::OnAppear{}))));
}

TEST_F(SettingsWindowTest, choosingTheActiveTabAgainKeepsItsPage) {
    open();
    // Held as a plain address, enough to show that the page is the same object and was not
    // rebuilt.
    QWidget* page = window->page();
    window->tabButton(SettingsTab::general)->click();
    EXPECT_EQ(window->page(), page);
    // A lone checkable button flips to unchecked when clicked again, so the row of the active tab
    // has to be shown to stay checked.
    EXPECT_TRUE(window->tabButton(SettingsTab::general)->isChecked());
    EXPECT_EQ(window->windowTitle(), "General");
}

TEST_F(SettingsWindowTest, aTabChosenOutsideTheWindowIsFollowed) {
    open();
    // No click and no event processing follow, so the window must have followed the new state by
    // the time send returns.
    store->send(Feature::selectTab(SettingsTab::help));
    EXPECT_EQ(window->windowTitle(), "Help");
    EXPECT_NE(dynamic_cast<HelpSettingsView*>(window->page()), nullptr);
    EXPECT_TRUE(window->tabButton(SettingsTab::help)->isChecked());
    EXPECT_FALSE(window->tabButton(SettingsTab::general)->isChecked());
}

TEST_F(SettingsWindowTest, everyTabShowsItsOwnPageUnderItsHeader) {
    // dynamic_cast needs its type at compile time, so each tab carries a small function that does
    // the cast for its own page.
    struct Case {
        SettingsTab tab;
        std::function<bool(QWidget*)> isItsPage;
    };
    // Written out by hand and not taken from allCases(), so a new tab is covered only once it gets
    // a row here.
    const std::vector<Case> cases = {
        {SettingsTab::general, [](QWidget* p) { return dynamic_cast<GeneralSettingsView*>(p) != nullptr; }},
        {SettingsTab::permissions, [](QWidget* p) { return dynamic_cast<PermissionsSettingsView*>(p) != nullptr; }},
        {SettingsTab::audio, [](QWidget* p) { return dynamic_cast<AudioSettingsView*>(p) != nullptr; }},
        {SettingsTab::models, [](QWidget* p) { return dynamic_cast<ModelsSettingsView*>(p) != nullptr; }},
        {SettingsTab::voices, [](QWidget* p) { return dynamic_cast<VoicesSettingsView*>(p) != nullptr; }},
        {SettingsTab::history, [](QWidget* p) { return dynamic_cast<HistoryView*>(p) != nullptr; }},
        {SettingsTab::updates, [](QWidget* p) { return dynamic_cast<UpdatesSettingsView*>(p) != nullptr; }},
        {SettingsTab::maintenance, [](QWidget* p) { return dynamic_cast<MaintenanceSettingsView*>(p) != nullptr; }},
        {SettingsTab::help, [](QWidget* p) { return dynamic_cast<HelpSettingsView*>(p) != nullptr; }},
    };
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tab.rawValue()));
        // General is already showing after open(), so it is checked as it stands.
        if (c.tab != SettingsTab::general) window->tabButton(c.tab)->click();
        EXPECT_TRUE(c.isItsPage(window->page()));
        EXPECT_EQ(window->windowTitle(), qs(c.tab.displayName()));
        // Every page begins with its header; the earlier pages' are gone.
        const auto headers = widgetsOf<SettingsPageHeader>(window.get());
        // An ASSERT, because front() below is undefined on an empty list. Two headers would mean
        // that the page before is still in the window.
        ASSERT_EQ(headers.size(), 1);
        EXPECT_EQ(headers.front()->objectName(), qs(c.tab.pageIdentifier()));
    }
}

TEST_F(SettingsWindowTest, eachShowingOfTheWindowRefreshesTheAudioDevicesOnce) {
    const Action refresh =
        Feature::audio(AudioFeature::view(AudioFeature::View::RefreshDevicesRequested{}));
    // Counts over the whole log, which this test never clears, so the numbers add up: 0 when made,
    // 1 after the first showing, still 1 after changing pages, 2 after the second showing.
    const auto refreshes = [&] { return std::count(actions->begin(), actions->end(), refresh); };
    // Built by hand because open() shows the window and then clears the log, which would lose the
    // very action being counted.
    store.emplace(makeStore());
    SettingsWindow::Pages pages;
    pages.generalDesktop = fixedDesktop;
    window = std::make_unique<SettingsWindow>(*store, std::move(pages));
    EXPECT_EQ(refreshes(), 0); // made, not yet shown
    window->show();
    QApplication::processEvents();
    EXPECT_EQ(refreshes(), 1);
    // Switching pages, Audio's included, is no showing of the window.
    window->tabButton(SettingsTab::audio)->click();
    EXPECT_NE(dynamic_cast<AudioSettingsView*>(window->page()), nullptr);
    EXPECT_EQ(window->windowTitle(), "Audio");
    window->tabButton(SettingsTab::general)->click();
    EXPECT_EQ(refreshes(), 1);
    window->hide();
    window->show();
    QApplication::processEvents();
    EXPECT_EQ(refreshes(), 2);
}

TEST_F(SettingsWindowTest, theLiveWindowIsMadeOnceAndShownAgainOnEachRequest) {
    auto first = makeStore();
    SettingsWindow& made = SettingsWindowLive::show(first);
    EXPECT_EQ(SettingsWindowLive::window(), &made);
    EXPECT_TRUE(made.isVisible());
    EXPECT_EQ(made.objectName(), "settings_window");
    made.close();
    EXPECT_FALSE(made.isVisible());
    EXPECT_EQ(SettingsWindowLive::window(), &made); // closing only hides it
    // A different store is passed this time, and the window made for the first one still comes
    // back.
    SettingsWindow& again = SettingsWindowLive::show(makeStore());
    EXPECT_EQ(&again, &made);
    EXPECT_TRUE(again.isVisible());
    // Looks among all top-level widgets, so the window is registered with Qt exactly once.
    EXPECT_EQ(QApplication::topLevelWidgets().count(&made), 1);
}

// The Help page on its own.
class HelpPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        main = concurrency::MainActor::installManual();
    }
    // Unlike the window fixture's open(), this leaves the log as it is, so a test can see what the
    // page sent on appearing. Tests that compare the whole log clear it first.
    void open(HelpFeature::State state = {}) {
        auto log = actions;
        store.emplace(std::move(state), [log](HelpFeature::State& s, const HelpFeature::Action& action) {
            log->push_back(action);
            // The only action that changes the state here. A shortcut that comes without a value
            // turns into the text "Not assigned".
            if (const auto* loaded = std::get_if<HelpFeature::ShortcutsLoaded>(&action)) {
                s.readHotkey = loaded->read.value_or("Not assigned");
                s.listenHotkey = loaded->listen.value_or("Not assigned");
            }
            // No effect is returned, so a tap on a row is logged and starts nothing further.
            return Effect<HelpFeature::Action>::none();
        });
        view = std::make_unique<HelpSettingsView>(*store);
        view->resize(560, 700);
        view->show();
        QApplication::processEvents();
    }

    // The key captions in the order found; an empty list when the widget holds no keycaps, as with
    // the plain "Not assigned" label.
    static QStringList keycapsOf(QWidget* trailing) {
        QStringList captions;
        for (auto* keycap : widgetsOf<Keycap>(trailing)) captions << keycap->caption();
        return captions;
    }
    // The counterpart of keycapsOf: gives text only when the widget itself is a label, and an
    // empty string when it is a container of keycaps.
    static QString notAssignedTextOf(QWidget* trailing) {
        auto* label = qobject_cast<QLabel*>(trailing);
        return label ? label->text() : QString();
    }

    voxlet::testing::FailOnFaults failOnFaults;
    std::shared_ptr<concurrency::ManualExecutor> main;
    std::shared_ptr<std::vector<HelpFeature::Action>> actions = std::make_shared<std::vector<HelpFeature::Action>>();
    std::optional<Store<HelpFeature::State, HelpFeature::Action>> store;
    // Declared last, so it is destroyed first, while the store it was built on still exists. That
    // is why this fixture needs no TearDown.
    std::unique_ptr<HelpSettingsView> view;
};

TEST_F(HelpPageTest, appearingAsksForTheHotKeysWhichReadNotAssignedUntilTheyLoad) {
    open();
    ASSERT_FALSE(actions->empty());
    // The front of the log, so appearing is the very first thing the page sends.
    EXPECT_EQ(actions->front(), HelpFeature::view(HelpFeature::View::OnAppear{}));
    EXPECT_EQ(notAssignedTextOf(view->listenKeycaps()), "Not assigned");
    EXPECT_EQ(notAssignedTextOf(view->readKeycaps()), "Not assigned");

    // Read comes first and listen second. The two shortcuts have three and two keys, so swapping
    // them would show in the checks below.
    store->send(HelpFeature::ShortcutsLoaded{std::string("Ctrl+Alt+Space"), std::string("Super+5")});
    // The widget is asked for again and not kept from above, because the label has given way to
    // keycaps.
    EXPECT_EQ(keycapsOf(view->listenKeycaps()), (QStringList{"Super", "5"}));
    EXPECT_EQ(keycapsOf(view->readKeycaps()), (QStringList{"Ctrl", "Alt", "Space"}));
    // Heard as the description, not key by key.
    EXPECT_EQ(accessibleText(view->listenKeycaps(), QAccessible::Name), "Super+5");
    EXPECT_TRUE(view->listenRow()->isAncestorOf(view->listenKeycaps()));
    EXPECT_TRUE(view->readRow()->isAncestorOf(view->readKeycaps()));
}

TEST_F(HelpPageTest, showsItsHeaderRowsAndTextsUnderTheirIdentifiers) {
    open();
    auto* header = view->findChild<SettingsPageHeader*>("settings_page_help");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->titleLabel()->text(), "Help");
    EXPECT_EQ(header->purposeLabel()->text(), "Shortcuts, the user guide, and support.");
    ASSERT_NE(header->captionLabel(), nullptr);
    // Only the start is compared, so the test does not depend on the version being built.
    EXPECT_TRUE(header->captionLabel()->text().startsWith("Version "));
    EXPECT_FALSE(header->showsFallbackIcon());

    EXPECT_EQ(view->listenRow()->objectName(), "settings_help_listen_row");
    EXPECT_EQ(view->readRow()->objectName(), "settings_help_read_row");
    // The row is handed out as a more general type, and static_cast does not check at run time:
    // this holds only as long as the row is a SetupListRow.
    auto* listen = static_cast<SetupListRow*>(view->listenRow());
    EXPECT_EQ(listen->titleLabel()->text(), "Listen");
    EXPECT_EQ(listen->detailLabel()->text(), "Press once to record and again to stop. The transcript is copied and, "
                                             "when enabled, inserted into the active field.");
    auto* read = static_cast<SetupListRow*>(view->readRow());
    EXPECT_EQ(read->titleLabel()->text(), "Read Selection");
    EXPECT_EQ(read->detailLabel()->text(), "Select text in any app, then press to hear it. Press again to stop.");

    QStringList sectionTitles;
    for (auto* label : view->findChildren<QLabel*>()) {
        // Matched by exact text, so a second label with one of these texts would add an entry and
        // fail the comparison of the list below.
        if (label->text() == "Shortcuts" || label->text() == "Documentation" || label->text() == "Permissions") {
            sectionTitles << label->text();
            auto* interface = QAccessible::queryAccessibleInterface(label);
            ASSERT_NE(interface, nullptr);
            EXPECT_EQ(interface->role(), QAccessible::Heading) << label->text().toStdString();
            EXPECT_EQ(interface->text(QAccessible::Name), label->text());
        }
    }
    // Compares order and number as well as the texts themselves.
    EXPECT_EQ(sectionTitles, (QStringList{"Shortcuts", "Documentation", "Permissions"}));

    // The sign is looked up as the object name of a label inside the button, not as text on
    // screen.
    struct Row {
        const char* identifier;
        const char* title;
        const char* hint;
        const char* sign;
    };
    for (const Row& row : {Row{"settings_help_user_guide_row", "User Guide", "Opens in your browser", "arrow.up.forward"},
                           Row{"settings_help_support_row", "Help & Support", "Opens in your browser", "arrow.up.forward"},
                           Row{"settings_help_permissions_row", "Microphone & Accessibility",
                               "Switches to the Permissions tab", "chevron.right"}}) {
        SCOPED_TRACE(row.identifier);
        auto* button = view->navigationRow(row.identifier);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(accessibleText(button, QAccessible::Name), row.title);
        EXPECT_EQ(accessibleText(button, QAccessible::Description), row.hint);
        EXPECT_NE(button->findChild<QLabel*>(row.sign), nullptr);
    }
}

TEST_F(HelpPageTest, aRowsDetailLineIsDrawnInTheSecondaryColourInsideItsButton) {
    open();
    auto* row = view->navigationRow("settings_help_user_guide_row");
    ASSERT_NE(row, nullptr);
    QLabel* detail = nullptr;
    for (auto* label : row->findChildren<QLabel*>()) {
        if (label->text() == "Setup, dictation, reading, and privacy.") detail = label;
    }
    ASSERT_NE(detail, nullptr);
    // The colour the label paints its text with (a label in a button takes
    // the button's foreground role).
    const QColor drawn = detail->palette().color(QPalette::Active, detail->foregroundRole());
    EXPECT_EQ(drawn, Color::secondaryText(view->palette()));
}

TEST_F(HelpPageTest, eachRowSendsItsTapEveryTime) {
    open();
    // Removes what appearing sent, so that the log can be compared as a whole.
    actions->clear();
    view->navigationRow("settings_help_user_guide_row")->click();
    // The same row twice in a row: a repeated tap must be sent again and not be swallowed as
    // unchanged.
    view->navigationRow("settings_help_user_guide_row")->click();
    view->navigationRow("settings_help_support_row")->click();
    view->navigationRow("settings_help_permissions_row")->click();
    // Equality of the whole list checks the order and also that no other action was sent.
    EXPECT_EQ(*actions, (std::vector<HelpFeature::Action>{HelpFeature::view(HelpFeature::View::UserGuideTapped{}),
                                                          HelpFeature::view(HelpFeature::View::UserGuideTapped{}),
                                                          HelpFeature::view(HelpFeature::View::SupportTapped{}),
                                                          HelpFeature::view(HelpFeature::View::PermissionsTapped{})}));
}

TEST_F(HelpPageTest, aHotKeyThatParsesToNothingReadsNotAssigned) {
    for (const char* shortcut : {"", "   ", "Not assigned"}) {
        // The returned widget has no parent to delete it, so the test owns it. The placeholder
        // text itself is among the inputs, as it must come back as a label and not as a keycap
        // with those words.
        std::unique_ptr<QWidget> shown(HelpSettingsView::hotkeyKeycaps(QString::fromLatin1(shortcut)));
        EXPECT_EQ(notAssignedTextOf(shown.get()), "Not assigned") << '"' << shortcut << '"';
    }
    std::unique_ptr<QWidget> oneKey(HelpSettingsView::hotkeyKeycaps(QStringLiteral("5+Super")));
    // "Super+5" splits into two keycaps, but with the key ahead of the modifier the text stays
    // whole as one caption.
    EXPECT_EQ(keycapsOf(oneKey.get()), (QStringList{"5+Super"}));
}

} // namespace
} // namespace voxlet::app::test
