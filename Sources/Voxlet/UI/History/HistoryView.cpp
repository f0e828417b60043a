/*
 * Builds the History page and keeps it in step with the store: a switch, a search field with a
 * clear button, and a stack showing the loading, empty, no results or list view. State comes in
 * through render, which updates the widgets, and what the user does goes out as actions sent to
 * the store. Which rows are expanded, hovered or marked as copied is held by the view itself under
 * record ids, and the delegate asks for it through hooks. The widgets must be built before the
 * first render, which uses them without checking. Deleting several rows and clearing the list wait
 * for a confirmation.
 */
#include "Voxlet/UI/History/HistoryView.hpp"

#include "Voxlet/Logic/History/HistoryCalendar.hpp"
#include "Voxlet/Logic/SettingsWindow/SettingsTab.hpp"
#include "Voxlet/UI/BundledIcon.hpp"
#include "Voxlet/UI/History/HistoryListModel.hpp"
#include "Voxlet/UI/History/HistoryRowDelegate.hpp"
#include "Voxlet/UI/SettingsWindow/PageStyle.hpp"
#include "Voxlet/UI/SettingsWindow/SettingsPageHeader.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace voxlet::app {

namespace {

// fromStdString reads the bytes as UTF-8, and toStdString writes UTF-8 back, so the comparisons
// with the state's strings work on one encoding.
QString qs(const std::string& text) { return QString::fromStdString(text); }

QLabel* label(const QString& text, const QFont& font, QWidget* parent) {
    auto* l = new QLabel(parent);
    // QLabel would otherwise guess the format: a search for "<b>x</b>" has to appear as typed in
    // the no results text, not as a bold x.
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(font);
    return l;
}

} // namespace

HistoryView::HistoryView(HistoryStore store, std::shared_ptr<const HistoryCalendar> calendar,
                         std::function<Instant()> now, QWidget* parent)
    : QWidget(parent),
      store_(std::move(store)),
      calendar_(calendar ? std::move(calendar) : HistoryCalendar::system()),
      now_(now ? std::move(now) : [] { return std::chrono::system_clock::now(); }) {
    setObjectName(QStringLiteral("settings_page_history_content"));
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(16);

    auto* header = new SettingsPageHeader(
        SettingsTab::history,
        QStringLiteral("View and manage your past transcriptions. History is stored locally on your device."));
    auto* headerLine = new QVBoxLayout();
    headerLine->setContentsMargins(20, 16, 20, 0);
    headerLine->addWidget(header);
    page->addLayout(headerLine);

    buildEnableLine(page);
    buildSearchLine(page);

    // Made before the two build calls below, since the views they create take it as their parent.
    content_ = new QStackedWidget(this);
    buildStateViews();
    buildListPane();

    copiedTimer_ = new QTimer(this);
    copiedTimer_->setSingleShot(true);
    // The mark is no part of the model, so no model signal tells the list to redraw; the viewport
    // is updated by hand to turn the checkmark back into the copy icon.
    QObject::connect(copiedTimer_, &QTimer::timeout, this, [this] {
        copied_.reset();
        list_->viewport()->update();
    });

    content_->addWidget(loading_);
    content_->addWidget(empty_);
    content_->addWidget(noResults_);
    content_->addWidget(list_);
    auto* contentLine = new QVBoxLayout();
    contentLine->setContentsMargins(20, 0, 20, 24);
    contentLine->addWidget(content_);
    page->addLayout(contentLine, 1);

    // Draws the current state straight away, so the page is filled whether or not observing
    // reports a first state. Both calls must stay after the build steps, because render uses the
    // switch, the search field, the model and the stack.
    render(store_.state());
    subscription_ = store_.observe([this](const HistoryFeature::State& state) { render(state); });
}

void HistoryView::buildEnableLine(QVBoxLayout* page) {
    enable_ = new QCheckBox(this);
    enable_->setObjectName(QStringLiteral("settings_history_enable_toggle"));
    enable_->setAccessibleName(QStringLiteral("Enable History"));
    // The title at the leading edge, the switch at the trailing one, as on
    // every other page.
    auto* enableTitle = label(QStringLiteral("Enable History"), PageFont::body(), this);
    enableTitle->setObjectName(QStringLiteral("settings_history_enable_title"));
    enableTitle->setBuddy(enable_);
    unavailable_ = label(QString(), PageFont::caption(), this);
    unavailable_->setObjectName(QStringLiteral("history_unavailable_text"));
    unavailable_->setWordWrap(true);
    // Lets the user select the message and copy it.
    unavailable_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    useSecondaryText(*unavailable_);
    unavailable_->hide();
    auto* toggleLine = new QVBoxLayout();
    toggleLine->setContentsMargins(20, 0, 20, 0);
    toggleLine->setSpacing(4);
    auto* enableLine = new QHBoxLayout();
    enableLine->addWidget(enableTitle, 1);
    enableLine->addWidget(enable_, 0, Qt::AlignVCenter);
    toggleLine->addLayout(enableLine);
    toggleLine->addWidget(unavailable_);
    page->addLayout(toggleLine);
    auto enableHistory = store_.binding("enableHistory", &HistoryFeature::State::enableHistory);
    QObject::connect(enable_, &QCheckBox::toggled, this, [enableHistory](bool on) {
        // Only a real change by the user goes to the store; a value the state already holds is not
        // sent back.
        if (on != enableHistory.get()) enableHistory.set(on);
    });
}

// The query lives in the state, not here. Typing sends it, and the render that follows finds the
// field equal to it and leaves the field alone.
void HistoryView::buildSearchLine(QVBoxLayout* page) {
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("history_search_field"));
    search_->setPlaceholderText(QStringLiteral("Search history"));
    search_->setAccessibleName(QStringLiteral("Search history"));
    search_->setClearButtonEnabled(true);
    search_->setFont(PageFont::body());
    QObject::connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.toStdString() != store_.state().searchQuery) {
            store_.send(HistoryFeature::view(HistoryFeature::View::SearchQueryChanged{text.toStdString()}));
        }
    });
    clearAll_ = new QToolButton(this);
    clearAll_->setObjectName(QStringLiteral("history_clear_all_button"));
    clearAll_->setText(QStringLiteral("Clear All"));
    clearAll_->setAccessibleName(QStringLiteral("Clear All"));
    clearAll_->setToolTip(QStringLiteral("Clear all history"));
    clearAll_->setIcon(BundledIcon::icon(QStringLiteral("trash"), QColor(255, 59, 48)));
    clearAll_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    clearAll_->setFont(PageFont::body());
    QObject::connect(clearAll_, &QToolButton::clicked, this, [this] { askToClearAll(); });
    auto* searchLine = new QHBoxLayout();
    searchLine->setContentsMargins(20, 0, 20, 0);
    searchLine->addWidget(search_, 1);
    searchLine->addWidget(clearAll_);
    page->addLayout(searchLine);
}

// The parts of the stack other than the list. Their object names matter beyond styling, since
// shownContent returns the name of the current one.
void HistoryView::buildStateViews() {
    loading_ = new QWidget(content_);
    loading_->setObjectName(QStringLiteral("history_loading_view"));
    {
        auto* layout = new QVBoxLayout(loading_);
        layout->addStretch(1);
        auto* spinner = new QProgressBar(loading_);
        // A range from 0 to 0 makes the bar a busy indicator without a percentage.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setMaximumWidth(120);
        layout->addWidget(spinner, 0, Qt::AlignHCenter);
        auto* text = label(QStringLiteral("Loading History"), PageFont::body(), loading_);
        text->setContentsMargins(0, 8, 0, 0);
        useSecondaryText(*text);
        layout->addWidget(text, 0, Qt::AlignHCenter);
        layout->addStretch(1);
        loading_->setAccessibleName(QStringLiteral("Loading History"));
    }
    empty_ = new QWidget(content_);
    empty_->setObjectName(QStringLiteral("history_empty_view"));
    {
        auto* layout = new QVBoxLayout(empty_);
        layout->setSpacing(12);
        layout->addStretch(1);
        auto* icon = new QLabel(empty_);
        icon->setPixmap(BundledIcon::pixmap(QStringLiteral("clock.arrow.circlepath"), QSize(48, 48), devicePixelRatioF(),
                                            Color::secondaryText(palette())));
        layout->addWidget(icon, 0, Qt::AlignHCenter);
        auto* title = label(QStringLiteral("No History Yet"), PageFont::headline(), empty_);
        title->setObjectName(QStringLiteral("history_empty_title"));
        layout->addWidget(title, 0, Qt::AlignHCenter);
        auto* detail = label(QStringLiteral("Your transcriptions will appear here."), PageFont::subheadline(), empty_);
        useSecondaryText(*detail);
        layout->addWidget(detail, 0, Qt::AlignHCenter);
        layout->addStretch(1);
        empty_->setAccessibleName(QStringLiteral("No History Yet. Your transcriptions will appear here."));
    }
    noResults_ = label(QString(), PageFont::body(), content_);
    noResults_->setObjectName(QStringLiteral("history_no_results_text"));
    noResults_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    noResults_->setContentsMargins(8, 8, 8, 8);
    noResults_->setWordWrap(true);
    useSecondaryText(*noResults_);
}

// Sets up the tree, its model and its delegate, then the connections for opening days, paging,
// hover and the context menu. The hooks read model_ and delegate_ when they are called, not when
// they are made, so they can be written before the delegate exists.
void HistoryView::buildListPane() {
    list_ = new QTreeView(content_);
    list_->setObjectName(QStringLiteral("history_list"));
    list_->setAccessibleName(QStringLiteral("History"));
    list_->setHeaderHidden(true);
    list_->setRootIsDecorated(false);
    // The user cannot fold a day away. The days are opened from code, in render and when rows are
    // inserted.
    list_->setItemsExpandable(false);
    list_->setIndentation(0);
    // Heights differ: a day title has a fixed one, while a record's depends on its text and on
    // whether it is expanded.
    list_->setUniformRowHeights(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // An expanded row can be taller than the list, and stepping by whole items would make its
    // lower part hard to reach.
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Without tracking, the entered signal used for hover comes only while a mouse button is held.
    list_->setMouseTracking(true);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setStyleSheet(QStringLiteral("QTreeView#history_list { border: 1px solid rgba(128, 128, 128, 26); }"));
    // Two filters, because key presses arrive at the tree itself while the pointer's leaving is
    // seen at its viewport.
    list_->installEventFilter(this);
    list_->viewport()->installEventFilter(this);
    model_ = new HistoryListModel(calendar_, list_);
    HistoryRowDelegate::Hooks hooks;
    hooks.isExpanded = [this](const UUID& id) { return isExpanded(id); };
    hooks.isCopied = [this](const UUID& id) { return isCopied(id); };
    hooks.isHovered = [this](const QModelIndex& index) {
        const auto* row = model_->rowOf(index);
        // Compares ids rather than indexes, so the hover survives a model reset. With nothing
        // hovered the comparison is false.
        return row != nullptr && hovered_ == row->id;
    };
    hooks.toggleExpanded = [this](const QModelIndex& index) {
        const auto* row = model_->rowOf(index);
        if (row == nullptr) return;
        // erase returns 0 when the id was not in the set, and only then is it added, so each call
        // flips the row. The resize notice must follow, or the view would keep the old height.
        if (!expanded_.erase(row->id)) expanded_.insert(row->id);
        delegate_->rowResized(index);
    };
    hooks.copy = [this](const QModelIndex& index) { copyRow(index); };
    hooks.recompute = [this](const QModelIndex& index) { recomputeRow(index); };
    delegate_ = new HistoryRowDelegate(std::move(hooks), list_);
    list_->setItemDelegate(delegate_);
    list_->setModel(model_);
    // The days a fetch adds open as the first ones do.
    QObject::connect(model_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent, int first, int last) {
        // A valid parent means records added to a day already in the view, which need no opening.
        // An invalid one means new days, from first to last inclusive.
        if (parent.isValid()) return;
        for (int section = first; section <= last; ++section) list_->setExpanded(model_->index(section, 0), true);
    });
    // Reaching the end of the list shows the next page. Queued: the bar also
    // moves while the view lays out (its range shrinking), and rows added
    // then would be laid out without their days opened.
    QObject::connect(
        list_->verticalScrollBar(), &QScrollBar::valueChanged, this,
        [this](int value) {
            // The maximum is read when the queued call runs, so a bar whose range has grown since
            // the signal no longer counts as being at its end.
            if (value < list_->verticalScrollBar()->maximum()) return;
            const auto shown = model_->exposedRowCount();
            model_->fetchNextPage();
            // Rows added to a day the view opened while it was not laid out
            // yet leave its layout as it was; lay the list out again.
            if (model_->exposedRowCount() != shown) list_->doItemsLayout();
        },
        Qt::QueuedConnection);
    // The signal has no counterpart for leaving the list; eventFilter clears the hover for that.
    QObject::connect(list_, &QTreeView::entered, this, [this](const QModelIndex& index) { setHoveredRow(index); });
    QObject::connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { showContextMenu(at); });
}

HistoryView::~HistoryView() = default;

// Gives the object name of the view on top, such as "history_list" or "history_empty_view".
QString HistoryView::shownContent() const { return content_->currentWidget()->objectName(); }

// Runs for the first state and for each one observed after it, so it touches only what differs
// where a needless change would show. The signals of the switch and the search field are blocked
// while they are set, so a change coming from the store is not sent back to it.
void HistoryView::render(const HistoryFeature::State& state) {
    if (enable_->isChecked() != state.enableHistory) {
        const QSignalBlocker block(enable_);
        enable_->setChecked(state.enableHistory);
    }
    // A text set from the state while the user types would move the caret.
    if (search_->text().toStdString() != state.searchQuery) {
        const QSignalBlocker block(search_);
        search_->setText(qs(state.searchQuery));
    }
    unavailable_->setVisible(state.unavailableDescription.has_value());
    unavailable_->setText(state.unavailableDescription ? qs(*state.unavailableDescription) : QString());

    // A reset takes the list back to its first page, so it is done only when the records or the
    // debug logging setting changed; a change of the loading flag alone leaves the list as it is.
    // shownOnce_ makes sure the first state fills the model even when its records equal the
    // model's initial ones.
    if (!shownOnce_ || model_->records() != state.records || shownDebugLogging_ != state.debugLoggingEnabled) {
        shownOnce_ = true;
        shownDebugLogging_ = state.debugLoggingEnabled;
        model_->setContent(state, now_());
        // The day sections only: expandAll also records every row as
        // expanded, one persistent index per record, which took tens of
        // seconds for a long history.
        for (int section = 0, count = model_->rowCount(); section < count; ++section) {
            list_->setExpanded(model_->index(section, 0), true);
        }
        // The hovered record may be gone, or lie beyond the first page after the reset; indexOf is
        // invalid in both cases.
        if (hovered_ && !model_->indexOf(*hovered_).isValid()) hovered_.reset();
    }
    QWidget* shown = list_;
    // The order decides. Loading comes first, so an empty list is not called empty before its
    // records have arrived. After that, no records without a query means no history, and no
    // records with the query "abc" gives "No results for abc".
    if (state.isLoading) {
        shown = loading_;
    } else if (state.records.empty() && state.searchQuery.empty()) {
        shown = empty_;
    } else if (state.records.empty()) {
        noResults_->setText(QStringLiteral("No results for ") + qs(state.searchQuery));
        shown = noResults_;
    }
    content_->setCurrentWidget(shown);
    clearAll_->setVisible(!state.isLoading && !state.records.empty());
}

void HistoryView::setHoveredRow(const QModelIndex& index) {
    const auto* row = model_->rowOf(index);
    std::optional<UUID> next = row ? std::optional<UUID>(row->id) : std::nullopt;
    // Moving within one row, or between two day titles, changes nothing and costs no repaint.
    // Otherwise the whole viewport is redrawn, as both the row left and the row entered look
    // different.
    if (next == hovered_) return;
    hovered_ = next;
    list_->viewport()->update();
}

// Looks the index up anew from the id, because an index kept from earlier would not outlive a
// model reset.
QModelIndex HistoryView::hoveredRow() const { return hovered_ ? model_->indexOf(*hovered_) : QModelIndex(); }

// Does nothing on a day title, which has no record. One id is held for the mark, so copying a
// second row moves the checkmark there at once.
void HistoryView::copyRow(const QModelIndex& index) {
    const auto* record = model_->recordOf(index);
    if (record == nullptr) return;
    store_.send(HistoryFeature::view(HistoryFeature::View::CopyRecordTriggered{*record}));
    // A second copy restarts the mark's time.
    copied_ = record->id;
    copiedTimer_->start(copiedFeedback);
    list_->viewport()->update();
}

// Reached from both the row's button and the context menu.
void HistoryView::recomputeRow(const QModelIndex& index) {
    const auto* record = model_->recordOf(index);
    if (record == nullptr) return;
    store_.send(HistoryFeature::view(HistoryFeature::View::RecomputeRecordTriggered{*record}));
}

// Groups the selection into one request per day. With rows 0 and 2 of one day and row 1 of another
// selected, it makes two requests, {0, 2} and {1}, and the count is 3. A single row is deleted
// without asking; more than one needs a confirmation.
void HistoryView::deleteSelectedRows() {
    if (deleteConfirmation_ != nullptr) return;
    // Each selected row under the day it belongs to: the positions of one
    // request count within that day's rows.
    std::vector<HistoryFeature::View::DeleteRecords> requests;
    std::size_t count = 0;
    const auto add = [&](const QModelIndex& index) {
        const auto* section = model_->sectionOf(index);
        // A selected day title is skipped and does not select the records under it.
        if (section == nullptr || model_->rowOf(index) == nullptr) return;
        auto request = std::find_if(requests.begin(), requests.end(), [&](const auto& r) { return r.day == section->day; });
        if (request == requests.end()) request = requests.insert(requests.end(), {{}, section->day});
        // Only a position new to the set raises the count, so the number in the question is that
        // of distinct rows.
        if (request->positions.insert(std::size_t(index.row())).second) ++count;
    };
    for (const auto& index : list_->selectionModel()->selectedIndexes()) add(index);
    // With no record selected, the key applies to the row that has the keyboard focus, if that is
    // a record.
    if (count == 0) add(list_->currentIndex());
    if (count == 0) return;
    // Holds its own copy of the requests, since the answer may come long after this function has
    // returned.
    const auto send = [this, requests] {
        for (const auto& request : requests) store_.send(HistoryFeature::view(request));
    };
    if (count == 1) {
        send();
        return;
    }
    confirm(deleteConfirmation_, QStringLiteral("history_delete"), QStringLiteral("Delete %1 transcriptions?").arg(count),
            QStringLiteral("Delete"), send);
}

void HistoryView::askToClearAll() {
    confirm(confirmation_, QStringLiteral("history_clear"), QStringLiteral("Are you sure you want to clear all history?"),
            QStringLiteral("Clear All"),
            [this] { store_.send(HistoryFeature::view(HistoryFeature::View::ClearAllTriggered{})); });
}

// Takes the caller's pointer by reference: it is set while the box is open, which makes a second
// request do nothing, and cleared by the answer. The click handler keeps that reference, so
// callers must pass a member of this view and not a local variable.
void HistoryView::confirm(QMessageBox*& box, const QString& name, const QString& text, const QString& action,
                          std::function<void()> confirmed) {
    if (box != nullptr) return;
    box = new QMessageBox(this);
    box->setObjectName(name + QStringLiteral("_confirmation"));
    box->setIcon(QMessageBox::Warning);
    box->setText(text);
    box->setWindowModality(Qt::WindowModal);
    auto* destructive = box->addButton(action, QMessageBox::DestructiveRole);
    destructive->setObjectName(name + QStringLiteral("_confirm_button"));
    auto* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(name + QStringLiteral("_cancel_button"));
    // Enter falls on Cancel, so the destructive button has to be chosen on purpose.
    box->setDefaultButton(cancel);
    // deleteLater keeps the box alive until its own signal has been handled, so the clicked button
    // can still be compared. With the pointer already null, the confirmed action could open a new
    // box.
    QObject::connect(box, &QMessageBox::buttonClicked, this,
                     [&box, destructive, confirmed = std::move(confirmed)](QAbstractButton* button) {
                         // Taken down first: what the answer runs may redraw the page.
                         box->deleteLater();
                         box = nullptr;
                         if (button == destructive) confirmed();
                     });
    // open returns at once; the answer arrives later through the connection above.
    box->open();
}

void HistoryView::showContextMenu(const QPoint& at) {
    const QModelIndex index = list_->indexAt(at);
    const auto* row = model_->rowOf(index);
    // The menu's one entry is transcribing again, so rows that do not offer it, day titles and
    // empty space get no menu.
    if (row == nullptr || !row->recomputable) return;
    QMenu menu(this);
    auto* again = menu.addAction(QStringLiteral("Transcribe Again"));
    // The point is in the viewport's coordinates, so the viewport maps it to the screen.
    // Dismissing the menu returns null, which does not match the entry.
    if (menu.exec(list_->viewport()->mapToGlobal(at)) == again) recomputeRow(index);
}

// Clears the hover once the pointer is off the rows. The Delete key is consumed here and does not
// reach the tree; other events go on as usual.
bool HistoryView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_->viewport() && event->type() == QEvent::Leave) setHoveredRow(QModelIndex());
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const auto key = static_cast<QKeyEvent*>(event)->key();
        // Delete only: Backspace is too near the keys of typing to take
        // records away.
        if (key == Qt::Key_Delete) {
            deleteSelectedRows();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void HistoryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window brought back from an icon is not the page appearing again.
    if (!event->spontaneous()) store_.send(HistoryFeature::view(HistoryFeature::View::OnAppear{}));
}

// Leaves out hiding by the window system, just as showEvent does, so minimizing the window and
// bringing it back sends neither action.
void HistoryView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) store_.send(HistoryFeature::view(HistoryFeature::View::OnDisappear{}));
}

} // namespace voxlet::app
