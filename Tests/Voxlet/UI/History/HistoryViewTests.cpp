/*
 * Drives the history page through a real HistoryView and its store, while the database behind them
 * is replaced by in-memory answers. A test builds a starting state with loaded(), hands it to
 * makeView(), acts on the widgets, and then reads back the widgets, the list model or the shared
 * Calls record. Two queues have to be advanced by hand: main->runUntilIdle() runs work queued on
 * the main actor, and processEvents() or settle() lets Qt lay out and paint. The clock is fixed at
 * 15:00 on 12 March 2026, so day 12 counts as today and day 11 as yesterday. The last tests use
 * thousands of records to check that the list model exposes its rows page by page.
 */
#include "Voxlet/UI/History/HistoryView.hpp"

#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Dependencies/ClipboardClient.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"
#include "Voxlet/Logic/Dependencies/DatabaseClient.hpp"
#include "Voxlet/Logic/Dependencies/HUDClient.hpp"
#include "Voxlet/Logic/History/HistoryCalendar.hpp"
#include "Voxlet/UI/History/HistoryListModel.hpp"
#include "Voxlet/UI/History/HistoryRowDelegate.hpp"

#include "VoxletCore/Foundation/Config.hpp"

#include "Concurrency/MainActor.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollBar>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <set>
#include <vector>

namespace voxlet::app::test {
namespace {

using concurrency::MainActor;
using Feature = HistoryFeature;
using Instant = TranscriptionRecord::Instant;
using Records = std::vector<TranscriptionRecord>;

// Counts from midnight UTC of the given day in March 2026, so on(12, 9) is 12 March 2026, 09:00
// UTC. An hour of 24 or more would run into the next day and move the record to another section.
Instant on(int day, int hour) {
    return Instant(std::chrono::sys_days{std::chrono::year{2026} / 3 / day} + std::chrono::hours(hour));
}

// Each record gets a fresh random id, so two records with the same text stay distinct and tests
// must find them by id. Without a model the metadata stays empty as a whole, rather than being
// present with a blank model.
TranscriptionRecord record(std::string raw, std::optional<std::string> processed, Instant at,
                           std::optional<std::string> model = std::nullopt) {
    std::optional<TranscriptionMetadata> metadata;
    if (model) {
        metadata.emplace();
        metadata->modelIdentifier = model;
    }
    return TranscriptionRecord(UUID::random(), std::move(raw), std::move(processed), at, std::move(metadata));
}

// The parameter is taken by value so the coroutine's own frame holds the records; a reference
// could dangle if the task is resumed after the caller's copy is gone.
concurrency::Task<Records> answer(Records records) { co_return records; }
concurrency::Task<void> done() { co_return; }

// Both the script and the log of the fake database: stored and found are what it answers, while
// clears, deleted and searches note what it was asked. Tests hold it through a shared pointer, so
// they can fill or reset it while a view is alive.
struct Calls {
    Records stored;
    Records found;
    int clears = 0;
    std::vector<UUID> deleted;
    std::vector<std::string> searches;
};

class HistoryViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With the manual executor installed, work for the main actor waits until a test calls
        // main->runUntilIdle(). It is installed before any store or view exists.
        main = MainActor::installManual();
        // QApplication keeps a reference to argc and the argv pointer for as long as it lives, so
        // these have to be static; locals would be gone once SetUp returns.
        static int argc = 1;
        static char name[] = "HistoryViewTests";
        static char* argv[] = {name, nullptr};
        // One application for the whole run.
        if (QApplication::instance() == nullptr) new QApplication(argc, argv);
    }

    // Builds the store first and then the view on top of it. A second call replaces the store, so
    // the view from the first call must already be destroyed, as happens at the end of each loop
    // pass in the content test.
    std::unique_ptr<HistoryView> makeView(Feature::State initial) {
        // The handlers below capture this copy of the shared pointer, so the record outlives any
        // task that still uses it. They read it when called, not when built, so a test may still
        // change stored or found after makeView() returns.
        auto kept = calls;
        auto client = testValue<DatabaseClient>();
        client.fetchAll = [kept] { return answer(kept->stored); };
        client.search = [kept](std::string q) {
            kept->searches.push_back(q);
            return answer(kept->found);
        };
        // Only notes the id and leaves stored as it is, so a later fetchAll still returns the
        // deleted record. The delete test counts on this when it selects the same row again.
        client.deleteRecord = [kept](UUID id) {
            kept->deleted.push_back(id);
            return done();
        };
        // Unlike deleteRecord, this really empties stored, so a fetch that follows a clear finds
        // nothing, just as a cleared database would answer.
        client.deleteAll = [kept] {
            ++kept->clears;
            kept->stored.clear();
            return done();
        };
        store = std::make_unique<HistoryView::HistoryStore>(std::move(initial), reducer(Feature{}),
                                                             [client](DependencyValues& values) {
                                                                 values.set<DatabaseClient>(client);
                                                                 values.set<SettingsClient>(
                                                                     SettingsClient::testValue());
                                                                 values.set<HistoryCalendarKey>(HistoryCalendarKey::testValue());
                                                                 // The copy's notice and clipboard stay out of the view's tests.
                                                                 values.set<HUDClient>(testValue<HUDClient>());
                                                                 values.set<ClipboardClient>(testValue<ClipboardClient>());
                                                             });
        // The page's "now" is 15:00 on day 12, later than the hours the tests give their records
        // on that day. The calendar is the same test value the store receives, so both sides split
        // days alike.
        auto view = std::make_unique<HistoryView>(*store, HistoryCalendarKey::testValue(), [] { return on(12, 15); });
        view->resize(520, 600);
        return view;
    }

    // A state in which loading has already finished, so the view shows its content at once without
    // a fetch. Tests that need another situation change single fields of the result before calling
    // makeView().
    Feature::State loaded(Records records, std::string query = "") {
        Feature::State state;
        state.records = std::move(records);
        state.isLoading = false;
        state.searchQuery = std::move(query);
        return state;
    }

    // Members are destroyed in reverse order: the store goes first, while the call record and the
    // executor it may still use are alive. Views are locals of the test body, so they are gone
    // before the store.
    std::shared_ptr<concurrency::ManualExecutor> main;
    std::shared_ptr<Calls> calls = std::make_shared<Calls>();
    std::unique_ptr<HistoryView::HistoryStore> store;
};

TEST_F(HistoryViewTest, ThePageCarriesItsIdentifiersAndTexts) {
    auto view = makeView(loaded({record("a", std::nullopt, on(12, 9))}));
    EXPECT_EQ(view->enableToggle()->objectName(), "settings_history_enable_toggle");
    EXPECT_EQ(view->enableToggle()->accessibleName(), "Enable History");
    EXPECT_TRUE(view->enableToggle()->isChecked());
    EXPECT_EQ(view->searchField()->objectName(), "history_search_field");
    EXPECT_EQ(view->searchField()->placeholderText(), "Search history");
    EXPECT_EQ(view->clearAllButton()->objectName(), "history_clear_all_button");
    EXPECT_EQ(view->clearAllButton()->text(), "Clear All");
    EXPECT_EQ(view->clearAllButton()->toolTip(), "Clear all history");
    EXPECT_EQ(view->list()->objectName(), "history_list");
    auto* header = view->findChild<QWidget*>("settings_page_history");
    ASSERT_NE(header, nullptr);
    EXPECT_NE(header->accessibleName().indexOf(
                  "View and manage your past transcriptions. History is stored locally on your device."),
              -1);
    EXPECT_FALSE(view->unavailableLabel()->isVisibleTo(view.get()));
}

// One row of the table below: the starting state, the object name of the one content widget
// expected for it, and whether Clear All is offered. The name labels a failure through
// SCOPED_TRACE.
struct ContentCase {
    const char* name;
    bool isLoading;
    bool withRecords;
    std::string query;
    QString shown;
    bool clearAll;
};

// Loading wins over records that are already there. An empty list is then split by the query: with
// "" it is an empty history, with "abc" a search that found nothing.
TEST_F(HistoryViewTest, OneContentShowsAtATimeAndClearAllOnlyWithAListOfRecords) {
    const std::vector<ContentCase> cases = {
        {"loading hides an earlier list", true, true, "", "history_loading_view", false},
        {"loading with nothing", true, false, "", "history_loading_view", false},
        {"nothing stored", false, false, "", "history_empty_view", false},
        {"nothing found", false, false, "abc", "history_no_results_text", false},
        {"records", false, true, "", "history_list", true},
        {"records found", false, true, "a", "history_list", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = loaded(c.withRecords ? Records{record("a", std::nullopt, on(12, 9))} : Records{}, c.query);
        state.isLoading = c.isLoading;
        auto view = makeView(state);
        EXPECT_EQ(view->shownContent(), c.shown);
        // The view is never shown here, so isVisible() would be false throughout. isVisibleTo()
        // asks whether the button would appear if the view were shown.
        EXPECT_EQ(view->clearAllButton()->isVisibleTo(view.get()), c.clearAll);
        if (c.shown == "history_no_results_text") EXPECT_EQ(view->noResultsLabel()->text(), "No results for abc");
        if (c.shown == "history_empty_view") {
            auto* title = view->findChild<QLabel*>("history_empty_title");
            ASSERT_NE(title, nullptr);
            EXPECT_EQ(title->text(), "No History Yet");
        }
    }
}

TEST_F(HistoryViewTest, DaysAreTitledTodayYesterdayOrTheirDateAndRowsShowTextTimeAndModel) {
    auto today = record("raw today", std::string("Cleaned today."), on(12, 9), "parakeet-v3");
    auto todayLater = record("later today", std::nullopt, on(12, 10));
    auto yesterday = record("yesterday's words", std::nullopt, on(11, 15));
    auto older = record("older words", std::nullopt, on(10, 8));
    // Records go in newest first. The model turns them into one top-level section per day, with
    // that day's records as child rows in the same order, so "today" becomes row 1 of section 0.
    auto view = makeView(loaded({todayLater, today, yesterday, older}));
    const auto* model = view->listModel();
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->data(model->index(0, 0)).toString(), "Today");
    EXPECT_EQ(model->data(model->index(1, 0)).toString(), "Yesterday");
    EXPECT_EQ(model->data(model->index(2, 0)).toString(), "Mar 10, 2026");
    const auto todays = model->index(0, 0);
    ASSERT_EQ(model->rowCount(todays), 2);
    const auto second = model->index(1, 0, todays);
    // The processed text is shown in place of the raw "raw today" when a record has both.
    EXPECT_EQ(model->data(second).toString(), "Cleaned today.");
    EXPECT_EQ(model->data(second, HistoryListModel::ModelRole).toString(), "parakeet-v3");
    // Only the first four characters are compared, which leaves whatever follows the minutes out
    // of the check.
    EXPECT_EQ(model->data(second, HistoryListModel::TimeRole).toString().left(4), "9:00");
    EXPECT_EQ(model->data(second, HistoryListModel::IdentifierRole).toString(),
              "history_row_" + QString::fromStdString(today.id.uuidString()));
    EXPECT_EQ(model->data(model->index(0, 0, todays), HistoryListModel::ModelRole).toString(), "");
    // Only the newest record offers Transcribe again (debug logging is off).
    EXPECT_TRUE(model->data(model->index(0, 0, todays), HistoryListModel::RecomputableRole).toBool());
    EXPECT_FALSE(model->data(second, HistoryListModel::RecomputableRole).toBool());
}

// Records of earlier versions named the engine with its file format; the
// row names it as the program does now.
TEST_F(HistoryViewTest, ARecordOfAnEarlierVersionNamesItsEngineWithoutItsFileFormat) {
    auto earlier = record("earlier", std::nullopt, on(12, 9), "Parakeet (ONNX)");
    auto now = record("now", std::nullopt, on(12, 10), "Parakeet");
    // The counterpart to the first record: a bracketed part that is not a file format has to stay,
    // so cutting off every bracket would fail here.
    auto whisper = record("whisper", std::nullopt, on(12, 11), "Whisper (Base CPU)");
    auto view = makeView(loaded({whisper, now, earlier}));
    const auto* model = view->listModel();
    const auto todays = model->index(0, 0);
    ASSERT_EQ(model->rowCount(todays), 3);
    QStringList shown;
    for (int i = 0; i < 3; ++i) shown << model->data(model->index(i, 0, todays), HistoryListModel::ModelRole).toString();
    EXPECT_EQ(shown, (QStringList{"Whisper (Base CPU)", "Parakeet", "Parakeet"}));
}

// A selected row stands out in the desktop's selection colour, its text in
// the colour drawn on it.
TEST_F(HistoryViewTest, ASelectedRowIsDrawnInTheSelectionColour) {
    auto first = record("first", std::nullopt, on(12, 9));
    auto second = record("second", std::nullopt, on(12, 8));
    auto view = makeView(loaded({first, second}));
    view->resize(560, 500);
    view->show();
    // The rows have no usable geometry until Qt has handled the show and layout events, and
    // visualRect() below depends on it.
    QApplication::processEvents();
    auto* list = view->list();
    const auto selected = view->listModel()->indexOf(first.id);
    const auto plain = view->listModel()->indexOf(second.id);
    list->selectionModel()->select(selected, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QApplication::processEvents();
    const QImage image = list->viewport()->grab().toImage();
    const qreal scale = image.devicePixelRatio();
    // Samples a point three pixels inside the row's top left corner, which is meant to hit
    // background and not text. The grabbed image is in device pixels while visualRect() is in
    // logical ones, hence the scale: at a ratio of 2, a row starting at (0, 40) is read at (6,
    // 86).
    const auto colourAt = [&](const QModelIndex& index) {
        const QRect rect = list->visualRect(index);
        return image.pixelColor(QPoint(rect.left() + 3, rect.top() + 3) * scale);
    };
    // The palette can hold a different highlight for active and inactive windows, and whether the
    // test window becomes active depends on the desktop, so the expected colour follows the actual
    // state.
    const QPalette::ColorGroup group = list->isActiveWindow() ? QPalette::Active : QPalette::Inactive;
    EXPECT_EQ(colourAt(selected).rgb(), list->palette().color(group, QPalette::Highlight).rgb());
    EXPECT_NE(colourAt(plain).rgb(), list->palette().color(group, QPalette::Highlight).rgb());
}

TEST_F(HistoryViewTest, ButtonsShowOnHoverOrWhileTheCopiedMarkIsOnAndCopyingMarksTheRow) {
    auto newest = record("newest", std::nullopt, on(12, 9));
    auto older = record("older", std::nullopt, on(12, 8));
    auto view = makeView(loaded({newest, older}));
    const auto newestIndex = view->listModel()->indexOf(newest.id);
    const auto olderIndex = view->listModel()->indexOf(older.id);
    EXPECT_FALSE(view->rowDelegate()->showsButtons(newestIndex));
    view->setHoveredRow(olderIndex);
    EXPECT_TRUE(view->rowDelegate()->showsButtons(olderIndex));
    EXPECT_FALSE(view->rowDelegate()->showsButtons(newestIndex));
    // The button rectangles are computed from a row rectangle alone, so a made-up row of 400 by 50
    // is enough and nothing has to be painted. The flag says whether the row offers Transcribe
    // again; without it that button gets an empty rectangle.
    const QRect rect(0, 0, 400, 50);
    EXPECT_TRUE(HistoryRowDelegate::recomputeButtonRect(rect, false).isEmpty());
    EXPECT_FALSE(HistoryRowDelegate::recomputeButtonRect(rect, true).isEmpty());

    // The buttons' help texts, as their tool tips show them.
    const auto* delegate = view->rowDelegate();
    const QPoint onCopy = HistoryRowDelegate::copyButtonRect(rect).center();
    // Taken with the flag set, so the same point serves both rows: on the newest it hits a button,
    // on the older one it hits nothing.
    const QPoint onRecompute = HistoryRowDelegate::recomputeButtonRect(rect, true).center();
    EXPECT_EQ(delegate->buttonHelp(olderIndex, rect, onCopy), QStringLiteral("Copy to clipboard"));
    EXPECT_EQ(delegate->buttonHelp(olderIndex, rect, onRecompute), QString()) << "the older row offers no recompute";
    EXPECT_EQ(delegate->buttonHelp(olderIndex, rect, QPoint(2, 2)), QString());
    EXPECT_EQ(delegate->buttonHelp(newestIndex, rect, onCopy), QString()) << "a row not hovered shows no buttons";
    view->setHoveredRow(newestIndex);
    EXPECT_EQ(delegate->buttonHelp(newestIndex, rect, onRecompute), QStringLiteral("Transcribe again"));
    view->setHoveredRow(olderIndex);

    // The executor is not run in this test, so the copied mark must be in place as soon as
    // copyRow() returns.
    view->copyRow(olderIndex);
    EXPECT_EQ(delegate->buttonHelp(olderIndex, rect, onCopy), QStringLiteral("Copied!"));
    // With no row hovered, the copied mark alone has to keep the older row's buttons visible.
    view->setHoveredRow(QModelIndex());
    EXPECT_TRUE(view->isCopied(older.id));
    EXPECT_TRUE(view->rowDelegate()->showsButtons(olderIndex));
    EXPECT_FALSE(view->isCopied(newest.id));
}

TEST_F(HistoryViewTest, AnUnreadableHistorySaysWhyUnderTheSwitchAndShowsNoFalseEmptyList) {
    auto state = loaded({});
    // The reason travels in the state as plain text and the label repeats it word for word.
    // Without a reason the label stays hidden, as the first test checks.
    state.unavailableDescription = "History database unavailable at /x/history.db: database disk image is malformed";
    auto view = makeView(state);
    EXPECT_TRUE(view->unavailableLabel()->isVisibleTo(view.get()));
    EXPECT_EQ(view->unavailableLabel()->text().toStdString(), *state.unavailableDescription);
    EXPECT_EQ(view->shownContent(), "history_empty_view");
}

TEST_F(HistoryViewTest, ClearAllAsksFirstAndOnlyTheDestructiveAnswerClears) {
    // The fake database holds the same records as the starting state, so a fetch while the view is
    // shown cannot change the list under the test.
    calls->stored = {record("a", std::nullopt, on(12, 9))};
    auto view = makeView(loaded(calls->stored));
    view->show();
    main->runUntilIdle();
    view->clearAllButton()->click();
    ASSERT_NE(view->clearConfirmation(), nullptr);
    EXPECT_EQ(view->clearConfirmation()->text(), "Are you sure you want to clear all history?");
    auto* cancel = view->clearConfirmation()->findChild<QAbstractButton*>("history_clear_cancel_button");
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), "Cancel");
    cancel->click();
    // The dialog's answer is worked off here. Afterwards clearConfirmation() must be null again,
    // so that the next click opens a new question.
    main->runUntilIdle();
    EXPECT_EQ(calls->clears, 0);
    EXPECT_EQ(view->clearConfirmation(), nullptr);

    view->clearAllButton()->click();
    auto* confirm = view->clearConfirmation()->findChild<QAbstractButton*>("history_clear_confirm_button");
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), "Clear All");
    confirm->click();
    main->runUntilIdle();
    // Exactly one clear in total, since the cancelled round was already checked to have added
    // none.
    EXPECT_EQ(calls->clears, 1);
    EXPECT_EQ(view->shownContent(), "history_empty_view");
    EXPECT_FALSE(view->clearAllButton()->isVisibleTo(view.get()));
    // Hiding first and then draining the executor lets any work that hiding sets off finish while
    // the view and store still exist.
    view->hide();
    main->runUntilIdle();
}

// The list takes the keys while a row is selected: only Delete deletes, and
// more than one record goes only after the user confirms, each the record
// of its own day.
TEST_F(HistoryViewTest, DeleteRemovesTheSelectedRecordsOfEveryDayAfterAskingAndBackspaceRemovesNothing) {
    auto todayLater = record("later today", std::nullopt, on(12, 10));
    auto today = record("today", std::nullopt, on(12, 9));
    auto yesterday = record("yesterday", std::nullopt, on(11, 15));
    auto older = record("older", std::nullopt, on(10, 8));
    calls->stored = {todayLater, today, yesterday, older};
    auto view = makeView(loaded(calls->stored));
    view->show();
    main->runUntilIdle();
    auto* list = view->list();
    const auto* model = view->listModel();
    // Sends the key straight to the list, so neither keyboard focus nor an active window is
    // needed. The executor is drained afterwards, so a deletion has reached the fake database by
    // the time press() returns.
    const auto press = [&](Qt::Key key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(list, &event);
        main->runUntilIdle();
    };
    // The current row is set first because doing so can replace the selection; the rows are then
    // added one by one with Select. The list must not be empty, since front() is read without a
    // check.
    const auto select = [&](std::vector<QModelIndex> rows) {
        list->selectionModel()->clearSelection();
        list->setCurrentIndex(rows.front());
        for (const auto& row : rows) list->selectionModel()->select(row, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    };
    const auto todays = model->index(0, 0);
    const auto yesterdays = model->index(1, 0);

    // One row: Backspace keeps it, Delete takes it at once.
    select({model->index(1, 0, todays)});
    press(Qt::Key_Backspace);
    EXPECT_TRUE(calls->deleted.empty());
    EXPECT_EQ(view->deleteConfirmation(), nullptr);
    press(Qt::Key_Delete);
    EXPECT_EQ(calls->deleted, std::vector<UUID>{today.id});

    // Rows of two days: asked first; Cancel keeps them.
    calls->deleted.clear();
    select({model->index(0, 0, todays), model->index(1, 0, todays), model->index(0, 0, yesterdays)});
    press(Qt::Key_Delete);
    ASSERT_NE(view->deleteConfirmation(), nullptr);
    EXPECT_EQ(view->deleteConfirmation()->text(), "Delete 3 transcriptions?");
    auto* cancel = view->deleteConfirmation()->findChild<QAbstractButton*>("history_delete_cancel_button");
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), "Cancel");
    cancel->click();
    main->runUntilIdle();
    EXPECT_TRUE(calls->deleted.empty());
    EXPECT_EQ(view->deleteConfirmation(), nullptr);

    // Cancelling left the selection alone, so the same three rows are asked about again without
    // selecting them anew.
    press(Qt::Key_Delete);
    ASSERT_NE(view->deleteConfirmation(), nullptr);
    auto* confirm = view->deleteConfirmation()->findChild<QAbstractButton*>("history_delete_confirm_button");
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), "Delete");
    confirm->click();
    main->runUntilIdle();
    // Compared as sets because the order in which the records are deleted is left open. The record
    // of day 10 was not selected and must not appear.
    std::set<UUID> deleted(calls->deleted.begin(), calls->deleted.end());
    EXPECT_EQ(deleted, (std::set<UUID>{todayLater.id, today.id, yesterday.id}));
    view->hide();
    main->runUntilIdle();
}

TEST_F(HistoryViewTest, TypingSearchesAndTheSwitchWritesTheSetting) {
    auto view = makeView(loaded({record("a", std::nullopt, on(12, 9))}));
    // Setting the text in one go must lead to exactly one search. The fake's found list is empty,
    // so the page moves from its record to the no-results text.
    view->searchField()->setText("zzz");
    main->runUntilIdle();
    EXPECT_EQ(calls->searches, (std::vector<std::string>{"zzz"}));
    EXPECT_EQ(view->shownContent(), "history_no_results_text");
    EXPECT_EQ(view->noResultsLabel()->text(), "No results for zzz");
    // The state is read right after the click without running the executor, so the switch must
    // change enableHistory at once. It starts on, as the first test shows.
    view->enableToggle()->click();
    EXPECT_FALSE(store->state().enableHistory);
    EXPECT_FALSE(view->enableToggle()->isChecked());
}

// Records seven minutes apart going back from the page's "now": a few
// hundred a day, over many days.
Records manyRecords(std::size_t count, const std::string& prefix) {
    Records records;
    for (std::size_t i = 0; i < count; ++i) {
        records.push_back(record(prefix + " " + std::to_string(i) + " words enough to wrap onto a second line of the row",
                                 std::nullopt, on(12, 15) - std::chrono::minutes(7 * i)));
    }
    return records;
}

// Handling one event can post another, such as a layout that leads to a further fetch of rows, so
// a single pass may not be enough. This does not call main->runUntilIdle(), so work queued for the
// main actor stays where it is.
void settle(int rounds = 10) {
    for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents();
}

// Every section and row the model gives, in order: the records' ids.
std::vector<UUID> listedIDs(const HistoryListModel& model) {
    std::vector<UUID> ids;
    for (int s = 0; s < model.rowCount(); ++s) {
        const auto section = model.index(s, 0);
        for (int r = 0; r < model.rowCount(section); ++r) ids.push_back(model.rowOf(model.index(r, 0, section))->id);
    }
    return ids;
}

// The ids of the first count records, or of all if there are fewer. Compared with listedIDs(), it
// proves that the exposed rows are an unbroken run from the newest record, with none skipped or
// repeated.
std::vector<UUID> idsOf(const Records& records, std::size_t count) {
    std::vector<UUID> ids;
    for (std::size_t i = 0; i < count && i < records.size(); ++i) ids.push_back(records[i].id);
    return ids;
}

TEST_F(HistoryViewTest, AThousandsLongHistoryShowsItsFirstPageAndScrollingToTheEndReachesTheLastRecord) {
    const auto records = manyRecords(5000, "stored");
    // The fake database is left empty here, so the executor is not run until the view is hidden; a
    // fetch answered earlier would bring an empty list in place of these records.
    auto view = makeView(loaded(records));
    view->show();
    settle();
    const auto* model = view->listModel();
    ASSERT_EQ(model->totalRowCount(), records.size());
    // Only a few pages reach the view, the newest records first.
    const auto shown = model->exposedRowCount();
    EXPECT_GE(shown, HistoryListModel::pageSize);
    EXPECT_LE(shown, 4 * HistoryListModel::pageSize);
    EXPECT_EQ(listedIDs(*model), idsOf(records, shown));
    // A record beyond the exposed rows has no index yet, although it is counted in
    // totalRowCount().
    EXPECT_FALSE(model->indexOf(records.back().id).isValid());

    auto* bar = view->list()->verticalScrollBar();
    // Each pass jumps to the current end, which makes the view ask for more rows and so moves the
    // maximum further down. The limit of 500 passes keeps a model that stops fetching from hanging
    // the test; the check after the loop then fails.
    for (int round = 0; round < 500 && model->exposedRowCount() < records.size(); ++round) {
        bar->setValue(bar->maximum());
        settle(2);
    }
    ASSERT_EQ(model->exposedRowCount(), records.size());
    EXPECT_EQ(listedIDs(*model), idsOf(records, records.size()));
    // Every day a fetch added is open, and the oldest record is laid out
    // and selectable like the first.
    for (int s = 0; s < model->rowCount(); ++s) EXPECT_TRUE(view->list()->isExpanded(model->index(s, 0))) << s;
    const auto last = model->indexOf(records.back().id);
    ASSERT_TRUE(last.isValid());
    view->list()->scrollTo(last);
    settle();
    EXPECT_TRUE(view->list()->viewport()->rect().intersects(view->list()->visualRect(last)));
    // Making the row current also selects it, which the next line relies on.
    view->list()->setCurrentIndex(last);
    EXPECT_TRUE(view->list()->selectionModel()->isSelected(last));
    EXPECT_EQ(model->recordOf(last)->id, records.back().id);
    view->hide();
    main->runUntilIdle();
}

TEST_F(HistoryViewTest, ASearchResultOfThousandsShowsFromItsFirstPage) {
    calls->stored = manyRecords(3000, "stored");
    calls->found = manyRecords(4000, "found");
    auto view = makeView(loaded(calls->stored));
    view->show();
    main->runUntilIdle();
    settle();
    const auto* model = view->listModel();
    auto* bar = view->list()->verticalScrollBar();
    for (int round = 0; round < 10; ++round) {
        bar->setValue(bar->maximum());
        settle(2);
    }
    // The old list must have grown past four pages first. Otherwise the upper limit checked after
    // the search would also hold if the model wrongly kept its former number of exposed rows.
    ASSERT_GT(model->exposedRowCount(), HistoryListModel::pageSize * 4);

    view->searchField()->setText("found");
    // The order matters: the executor first delivers the search result to the store and the model,
    // then Qt's events let the view lay out the new rows and ask for more.
    main->runUntilIdle();
    settle();
    ASSERT_EQ(model->totalRowCount(), calls->found.size());
    const auto shown = model->exposedRowCount();
    EXPECT_GE(shown, HistoryListModel::pageSize);
    EXPECT_LE(shown, 4 * HistoryListModel::pageSize);
    // The exposed rows must be the start of the found records; a row left over from the stored
    // list would show up as a foreign id.
    EXPECT_EQ(listedIDs(*model), idsOf(calls->found, shown));
    view->hide();
    main->runUntilIdle();
}

} // namespace
} // namespace voxlet::app::test
