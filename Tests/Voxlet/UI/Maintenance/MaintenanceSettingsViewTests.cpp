#include "Voxlet/UI/Maintenance/MaintenanceSettingsView.hpp"

#include "Voxlet/App/TerminationSignals.hpp"
#include "Voxlet/Logic/Composable/TestStore.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"
#include "Voxlet/Logic/Dependencies/MaintenanceClient.hpp"
#include "Voxlet/UI/BundledIcon.hpp"
#include "Voxlet/UI/SettingsWindow/FormSection.hpp"
#include "Voxlet/UI/Maintenance/MaintenanceCompletionSheet.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Support/FaultRecorder.hpp"
#include "Support/TestEnvironment.hpp"

#include "Concurrency/MainActor.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace voxlet::app::test {
namespace {

using Feature = MaintenanceFeature;
using Store = TestStore<Feature::State, Feature::Action>;
using VA = Feature::ViewAction;
using Kind = Feature::DataRemovalKind;

// Qt allows one application object at a time, so the first test creates it and later ones find it
// through instance(). The arguments are static because QApplication refers to them as long as it
// lives.
void application() {
    static int argc = 1;
    static char name[] = "MaintenanceSettingsViewTests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
}

class MaintenancePage : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        main = concurrency::MainActor::installManual();
        // A new folder for each test, so a setting written by one, such as the debug switch,
        // cannot reach the next.
        config = Config::make(SettingsStore::open(voxlet::test::freshFolder() / "settings.json"), std::nullopt, true,
                              /*isRunningTests=*/true);
    }

    // Builds store and page anew, and may be called repeatedly within a test. The view is built on
    // the store, so it is destroyed before the store and created after it. SetUp must have made
    // the config.
    void open(Feature::State state) {
        view.reset();
        store.reset();
        MaintenanceClient client;
        // Succeeds at once, or throws when failure is set, which leads to the cleanupFailed
        // action. It reads failure when the cleanup runs and not when the page opens, so a test
        // has to set it before confirming.
        client.fullCleanup = [this]() -> concurrency::Task<void> {
            if (failure) throw std::runtime_error(*failure);
            co_return;
        };
        client.resetSettings = [] {};
        client.openLogFolder = [] {};
        client.revealApplicationInFinder = [] {};
        client.openSupportPage = [] {};
        client.cleanupClipboardSnapshots = []() -> concurrency::Task<void> { co_return; };
        auto kept = config;
        // The closure holds its own copies of the client and of the config pointer, so it does not
        // depend on the locals of open. The test and the live settings client share one Config,
        // which lets a test read back what the page wrote.
        store = std::make_unique<Store>(std::move(state), reducer(Feature{}), [client, kept](DependencyValues& values) {
            values.set<MaintenanceClient>(client);
            values.set<SettingsClient>(SettingsClient::live(kept));
        });
        view = std::make_unique<MaintenanceSettingsView>(store->store());
        view->resize(560, 800);
        view->show();
    }

    // Searches the page first, then the sheet if one is open, and returns null when neither has
    // the name. The type has to match as well: a check box is not found with the default
    // QPushButton. The page must be open.
    template <class W = QPushButton>
    W* find(const char* name) const {
        W* found = view->findChild<W*>(QString::fromLatin1(name));
        if (!found && view->sheet()) found = view->sheet()->findChild<W*>(QString::fromLatin1(name));
        return found;
    }

    void TearDown() override {
        view.reset();
        store.reset();
    }

    voxlet::testing::FailOnFaults failOnFaults;
    std::shared_ptr<concurrency::ManualExecutor> main;
    std::shared_ptr<Config> config;
    std::optional<std::string> failure;
    std::unique_ptr<Store> store;
    std::unique_ptr<MaintenanceSettingsView> view;
};

TEST_F(MaintenancePage, TheFormShowsItsSectionsTextsAndIdentifiers) {
    open({});
    QStringList titles;
    // FormSection has no meta-object of its own, so qobject_cast cannot tell it.
    for (auto* child : view->form()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (auto* section = dynamic_cast<FormSection*>(child)) titles << section->titleLabel()->text();
    }
    // Compares the order too, so moving a section breaks this check as surely as renaming one.
    EXPECT_EQ(titles, (QStringList{"Reset Settings", "Factory Reset", "Uninstall", "Troubleshooting"}));
    struct Button {
        const char* id;
        QString label;
    };
    for (const auto& b : {Button{"settings_maintenance_reset_settings", "Reset to Default Settings"},
                          Button{"settings_maintenance_factory_reset", QString::fromUtf8("Erase All Data…")},
                          Button{"settings_maintenance_uninstall",
                                 QString::fromUtf8("Remove Data & Show in File Manager…")},
                          Button{"settings_maintenance_open_log_folder", "Open Log Folder"}}) {
        auto* button = find(b.id);
        ASSERT_NE(button, nullptr) << b.id;
        // A single "&" in a button's text marks a shortcut letter, so a visible one is written
        // twice. "Remove Data && Show" is turned back into "Remove Data & Show" before the
        // comparison.
        EXPECT_EQ(button->text().replace("&&", "&"), b.label);
        EXPECT_FALSE(button->accessibleName().isEmpty()) << b.id;
    }
    QStringList texts;
    for (auto* label : view->findChildren<QLabel*>()) texts << label->text();
    // QStringList::contains compares whole entries, so these texts must match to the last
    // character. In the loop further down, QString::contains looks for a part of a text instead.
    EXPECT_TRUE(texts.contains("Reset preferences, erase local data, or prepare to uninstall. Your package manager "
                               "removes Voxlet itself."));
    // It says what goes (the history and the logs too) and that the user
    // quits: Voxlet does not quit by itself.
    EXPECT_TRUE(texts.contains("Deletes downloaded models, the history, the logs, settings, and the launch-at-login "
                               "entry. Afterwards you quit Voxlet; the next launch starts first-time setup. Voxlet "
                               "stays installed."));
    EXPECT_TRUE(texts.contains("Removing Voxlet with your package manager leaves models, the history and settings in "
                               "your home folder. This erases that data, then asks the file manager to show Voxlet. "
                               "Remove Voxlet with your package manager."));
    // Another system's ways of removing a program have no place here.
    for (const auto& text : texts) {
        // "Trash" is searched in upper and lower case, the other words just as written. The
        // "launch-at-login entry" above passes, because it does not contain "login item".
        EXPECT_FALSE(text.contains("Finder") || text.contains("Trash", Qt::CaseInsensitive) ||
                     text.contains("Applications") || text.contains("login item"))
            << text.toStdString();
    }
}

TEST_F(MaintenancePage, CancellingAConfirmationOnlyClearsItsFlagAndConfirmingStartsTheRemoval) {
    open({});
    find("settings_maintenance_factory_reset")->click();
    // The click has already sent the action. The lambda applies the change expected of the state,
    // here one flag.
    store->receive(Feature::view(VA::factoryResetTapped), [](auto& s) { s.isResetConfirmationPresented = true; });
    ASSERT_NE(view->confirmation(), nullptr);
    EXPECT_EQ(view->confirmation()->objectName(), "settings_maintenance_confirm_factory_reset");
    EXPECT_EQ(view->confirmation()->text(), "Erase all local data?");
    auto* cancel = view->confirmation()->findChild<QAbstractButton*>("settings_maintenance_cancel");
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(view->confirmation()->buttonRole(cancel), QMessageBox::RejectRole);
    cancel->click();
    store->receive(Feature::bindResetConfirmation(false), [](auto& s) { s.isResetConfirmationPresented = false; });
    // The dialog follows the flag: once the flag is false, the view has no confirmation any more.
    EXPECT_EQ(view->confirmation(), nullptr);

    find("settings_maintenance_uninstall")->click();
    store->receive(Feature::view(VA::uninstallTapped), [](auto& s) { s.isUninstallConfirmationPresented = true; });
    ASSERT_NE(view->confirmation(), nullptr);
    auto* confirm = view->confirmation()->findChild<QAbstractButton*>("settings_maintenance_confirm");
    EXPECT_EQ(view->confirmation()->buttonRole(confirm), QMessageBox::DestructiveRole);
    EXPECT_EQ(confirm->text(), "Remove Data && Show in File Manager"); // one "&" on screen
    confirm->click();
    // Confirming changes four fields in one action, so the dialog goes, the sheet comes and the
    // cleanup counts as running together. The end of the cleanup arrives as a separate action.
    store->receive(Feature::view(VA::uninstallConfirmed), [](auto& s) {
        s.isUninstallConfirmationPresented = false;
        s.completionKind = Kind::uninstall;
        s.isCompletionPresented = true;
        s.isCleanupInProgress = true;
    });
    store->receive(Feature::cleanupFinished(), [](auto& s) {
        s.isCleanupInProgress = false;
        s.isCleanupComplete = true;
    });
    ASSERT_NE(view->sheet(), nullptr);
    EXPECT_EQ(view->sheet()->title()->text(), "Ready to uninstall");
    // Whether a file manager shows Voxlet is not known (none may run): the
    // sheet does not say one does.
    EXPECT_EQ(view->sheet()->message()->text(),
              "Models, history and settings are gone. Quit Voxlet, then remove it with your package manager.");
    // isVisibleTo tells whether the button would show when the sheet does, so the answer does not
    // depend on the sheet being on screen.
    EXPECT_TRUE(find("settings_maintenance_get_support")->isVisibleTo(view->sheet()));
    EXPECT_TRUE(find("settings_maintenance_show_in_file_manager")->isVisibleTo(view->sheet()));
    // The form stays disabled after a successful removal too, since its data is gone and the user
    // is meant to quit.
    EXPECT_FALSE(view->form()->isEnabled());
    store->finish();
}

// One row of the phase table: a state to open with and what should then be seen. The rows fill the
// fields by position, so reordering the fields changes what the rows mean. The stopped row ends in
// false, true, false, false, true: no progress bar, a close button, neither support nor quit, and
// an enabled form.
struct PhaseCase {
    const char* name;
    Feature::State state;
    QString title;
    QString symbol; // empty while in progress
    bool progress, close, support, quit, formEnabled;
};

// Has a failure message like the stopped phase, but the restart flag changes the outcome: the
// sheet offers quit instead of close, and the form stays disabled.
Feature::State restartNeeded() {
    Feature::State s;
    s.isCompletionPresented = true;
    s.completionKind = Kind::factoryReset;
    s.cleanupFailureMessage = "Voxlet stopped its work.";
    s.isRestartNeeded = true;
    return s;
}

// Sets the state directly, without the reducer, so a phase can be opened in one step. The restart
// flag keeps its default here; restartNeeded sets it.
Feature::State phase(std::optional<Kind> kind, bool inProgress, bool complete, std::optional<std::string> failure) {
    Feature::State s;
    s.isCompletionPresented = true;
    s.completionKind = kind;
    s.isCleanupInProgress = inProgress;
    s.isCleanupComplete = complete;
    s.cleanupFailureMessage = std::move(failure);
    return s;
}

TEST_F(MaintenancePage, TheSheetShowsEachPhaseWithItsButtonsAndTheFormStaysDisabledWhileItRemoves) {
    const std::vector<PhaseCase> cases = {
        {"erasing", phase(Kind::factoryReset, true, false, {}), QString::fromUtf8("Erasing local data…"), "", true,
         false, false, false, false},
        {"removing", phase(Kind::uninstall, true, false, {}), QString::fromUtf8("Removing local data…"), "", true,
         false, false, false, false},
        {"stopped", phase(Kind::factoryReset, false, false, std::string("Cleanup aborted: x")), "Cleanup stopped",
         "exclamationmark.triangle", false, true, false, false, true},
        {"restart needed", restartNeeded(), "Restart needed", "exclamationmark.triangle", false, false, false, true,
         false},
        {"reset complete", phase(Kind::factoryReset, false, true, {}), "Factory reset complete",
         "arrow.counterclockwise.circle", false, false, false, true, false},
        {"ready to uninstall", phase(Kind::uninstall, false, true, {}), "Ready to uninstall", "trash", false, false,
         true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the previous row's page and store, so nothing carries over from one phase to
        // the next.
        open(c.state);
        auto* sheet = view->sheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->objectName(), "settings_maintenance_sheet");
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_EQ(sheet->title()->text(), c.title);
        if (!c.symbol.isEmpty()) {
            EXPECT_EQ(sheet->symbol()->accessibleName(), c.symbol);
            // Drawn from the program's own icons, not the style's stand-in.
            EXPECT_TRUE(BundledIcon::exists(c.symbol)) << c.symbol.toStdString();
        }
        EXPECT_EQ(sheet->progress()->isVisibleTo(sheet), c.progress);
        EXPECT_EQ(find("settings_maintenance_cleanup_failed_close")->isVisibleTo(sheet), c.close);
        EXPECT_EQ(find("settings_maintenance_get_support")->isVisibleTo(sheet), c.support);
        EXPECT_EQ(find("settings_maintenance_quit")->isVisibleTo(sheet), c.quit);
        // Of the six rows, only the stopped one expects an enabled form: there the user can close
        // the sheet and carry on.
        EXPECT_EQ(view->form()->isEnabled(), c.formEnabled);
        // A window of the settings window, centred on it in every phase.
        EXPECT_EQ(sheet->parentWidget()->window(), view->window());
        // The distance is the horizontal plus the vertical offset. Centres 2 px apart both ways
        // give 4 and pass, while 3 and 2 give 5 and fail.
        EXPECT_LE((sheet->frameGeometry().center() - view->window()->frameGeometry().center()).manhattanLength(), 4);
        // It refuses to close by itself in every phase.
        QCloseEvent event;
        // A new QCloseEvent starts out accepted, so finding it not accepted shows that the sheet
        // refused it. sendEvent delivers at once, so the result can be read on the next line.
        QApplication::sendEvent(sheet, &event);
        EXPECT_FALSE(event.isAccepted());
        // In a QDialog the Escape key leads to reject and not to a close event, so this way out
        // needs its own check.
        sheet->reject();
        EXPECT_TRUE(sheet->isVisible());
        store->finish();
    }
}

// Each text of the sheet is whole at every width the sheet takes, and with
// the desktop's text half as large again: as tall as it wraps, inside the
// sheet, above the button.
TEST_F(MaintenancePage, TheResetSheetsTextIsWholeAtEveryWidthAndALargerFont) {
    const QFont desktopFont = QApplication::font();
    for (const double textScale : {1.0, 1.5}) {
        QFont font = desktopFont;
        // Scales the saved font, not the current one, so the rounds do not build on each other: 10
        // pt gives 10 and then 15.
        font.setPointSizeF(desktopFont.pointSizeF() * textScale);
        // Set before the page is opened, so that the page and its sheet are built with the larger
        // text.
        QApplication::setFont(font);
        open(phase(Kind::factoryReset, false, true, {}));
        auto* sheet = view->sheet();
        ASSERT_NE(sheet, nullptr);
        for (const int width : {MaintenanceCompletionSheet::minimumSheetWidth, 380,
                                MaintenanceCompletionSheet::sheetWidth}) {
            SCOPED_TRACE(std::to_string(width) + " px, text at " + std::to_string(textScale));
            sheet->fitToWidth(width);
            // Lets pending layout work finish, since the label positions read below could
            // otherwise still belong to the previous width.
            QApplication::processEvents();
            EXPECT_EQ(sheet->width(), width);
            auto* quit = find("settings_maintenance_quit");
            for (QLabel* label : {sheet->title(), sheet->message()}) {
                SCOPED_TRACE(label->text().toStdString());
                const QRect area = label->contentsRect();
                // Wraps the text at the label's own width and reports the height this takes, which
                // may exceed the area given. Three lines of 18 px need 54 px, so a label 40 px
                // high would fail the next check.
                const QRect needed = label->fontMetrics().boundingRect(area, Qt::TextWordWrap | Qt::AlignHCenter,
                                                                        label->text());
                EXPECT_LE(needed.height(), area.height()) << "the last line or its descenders cut";
                EXPECT_TRUE(sheet->rect().contains(label->geometry())) << "outside the sheet";
                // QRect::bottom is the last row inside the rectangle, so the two may touch but not
                // overlap: a label ending at 99 passes with a button starting at 100.
                EXPECT_LT(label->geometry().bottom(), quit->geometry().top());
            }
        }
        EXPECT_EQ(sheet->message()->text(),
                  "Models, history and settings are gone. Quit, then open Voxlet to run first-time setup.");
    }
    // The font belongs to the whole application, which outlives this test, so it has to be put
    // back for the tests that follow.
    QApplication::setFont(desktopFont);
}

// The confirmations are the program's own dialogs: its warning symbol, and
// wide enough for their message to read as lines.
TEST_F(MaintenancePage, TheConfirmationShowsTheProgramsSymbolAtAReadableWidth) {
    open({});
    find("settings_maintenance_factory_reset")->click();
    store->receive(Feature::view(VA::factoryResetTapped), [](auto& s) { s.isResetConfirmationPresented = true; });
    auto* box = view->confirmation();
    ASSERT_NE(box, nullptr);
    // Gives the dialog a chance to finish its pending layout before its sizes are read.
    QApplication::processEvents();
    EXPECT_EQ(box->icon(), QMessageBox::NoIcon) << "not the style's stock icon";
    EXPECT_FALSE(box->iconPixmap().isNull());
    // The size is compared after dividing by the screen's scale: a pixmap of 96 pixels at ratio 2
    // counts as 48. The check therefore holds on scaled displays too.
    EXPECT_EQ(box->iconPixmap().deviceIndependentSize().toSize(),
              QSize(MaintenanceSettingsView::confirmationSymbolSide, MaintenanceSettingsView::confirmationSymbolSide));
    EXPECT_GE(box->sizeHint().width(), MaintenanceSettingsView::confirmationMinimumWidth);
    box->findChild<QAbstractButton*>("settings_maintenance_cancel")->click();
    store->receive(Feature::bindResetConfirmation(false), [](auto& s) { s.isResetConfirmationPresented = false; });
}

TEST_F(MaintenancePage, AFailedRemovalShowsTheReasonAndClosingMakesTheFormActiveAgain) {
    failure = "Cleanup aborted: appSupportDir path looks suspicious: /home/u";
    Feature::State start;
    // Starts with the flag already set and without a click, so the view has to open the dialog
    // from its first state alone.
    start.isResetConfirmationPresented = true;
    open(start);
    ASSERT_NE(view->confirmation(), nullptr);
    view->confirmation()->findChild<QAbstractButton*>("settings_maintenance_confirm")->click();
    store->receive(Feature::view(VA::factoryResetConfirmed), [](auto& s) {
        s.isResetConfirmationPresented = false;
        s.completionKind = Kind::factoryReset;
        s.isCompletionPresented = true;
        s.isCleanupInProgress = true;
    });
    // The text of the thrown exception arrives in the action unchanged, and the sheet below has to
    // show it word for word.
    store->receive(Feature::cleanupFailed(*failure), [this](auto& s) {
        s.isCleanupInProgress = false;
        s.cleanupFailureMessage = *failure;
    });
    ASSERT_NE(view->sheet(), nullptr);
    EXPECT_EQ(view->sheet()->title()->text(), "Cleanup stopped");
    EXPECT_EQ(view->sheet()->message()->text().toStdString(), *failure);
    find("settings_maintenance_cleanup_failed_close")->click();
    // Closing clears the message and the kind along with the sheet's flag, so a later removal
    // starts without remains of this one.
    store->receive(Feature::view(VA::cleanupFailureDismissed), [](auto& s) {
        s.isCompletionPresented = false;
        s.cleanupFailureMessage.reset();
        s.completionKind.reset();
    });
    EXPECT_EQ(view->sheet(), nullptr);
    EXPECT_TRUE(view->form()->isEnabled());
    store->finish();
}

// A termination request while the sheet (which refuses to close) is open
// and a dialog runs its own event loop: every loop ends, with status 0.
TEST_F(MaintenancePage, ATerminationRequestEndsTheEventLoopWhileTheSheetIsOpen) {
    open(phase(Kind::factoryReset, true, false, {}));
    ASSERT_NE(view->sheet(), nullptr);
    ASSERT_TRUE(view->sheet()->isVisible());
    bool dialogLoopEnded = false;
    // Runs as soon as exec starts and stays inside box.exec, a second loop within the first. The
    // request at 100 ms is therefore handled by the inner loop and has to end both. The flag is
    // set only once box.exec has returned.
    QTimer::singleShot(0, view.get(), [&] {
        QMessageBox box(QMessageBox::Information, "A dialog", "Its own loop", QMessageBox::Ok, view.get());
        box.exec();
        dialogLoopEnded = true;
    });
    QTimer::singleShot(100, view.get(), [] { TerminationSignals::endDialogsAndQuit(0); });
    // Should the request not end the loop, this does, with another status.
    QTimer fallback;
    fallback.setSingleShot(true);
    QObject::connect(&fallback, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    // Far longer than the 100 ms before the request, so a slow machine does not set it off by
    // mistake.
    fallback.start(5000);
    const int status = QApplication::exec();
    fallback.stop();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(dialogLoopEnded);
    // The request takes the sheet off the screen although it refuses to close and its phase is
    // still in progress.
    EXPECT_FALSE(view->sheet()->isVisible());
}

TEST_F(MaintenancePage, TheDebugSwitchFollowsTheState) {
    open({});
    // The type is given because the default QPushButton would not match a check box.
    auto* toggle = find<QCheckBox>("settings_maintenance_debug_logging");
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->accessibleName(), "Enable Debug Logging");
    toggle->click();
    store->receive(Feature::bindDebugLogging(true), [](auto& s) { s.isDebugLoggingEnabled = true; });
    // Shows that the switch reaches the stored setting and not just the page's state. The next
    // check makes sure that the box still agrees with that state.
    EXPECT_TRUE(config->enableDebugLogging.get());
    EXPECT_TRUE(toggle->isChecked());
    store->finish();
}

} // namespace
} // namespace voxlet::app::test
