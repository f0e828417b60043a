#pragma once

#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/History/HistoryFeature.hpp"

#include "Concurrency/Subscription.hpp"

#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QStackedWidget;
class QTimer;
class QToolButton;
class QTreeView;
class QVBoxLayout;

namespace voxlet::app {

class HistoryCalendar;
class HistoryListModel;
class HistoryRowDelegate;

// The History page of the settings window: the page's header, the "Enable
// History" switch (with the reason under it when the history cannot be
// read), the search field, and the loading state, the empty state, the
// no-result line or the list of transcriptions by day, newest day first. A
// view of HistoryFeature's state: the switch and the field send bindings,
// showing and hiding the page send onAppear and onDisappear, the rows and
// the confirmed "Clear All" send the rest. The list is one QTreeView over a
// model rebuilt once per loaded list, painted by one delegate.
class HistoryView final : public QWidget {
public:
    using HistoryStore = Store<HistoryFeature::State, HistoryFeature::Action>;
    using Instant = std::chrono::system_clock::time_point;
    // How long a row's copied mark stays.
    static constexpr std::chrono::milliseconds copiedFeedback{2000};

    // `calendar` and `now` decide the day titles and times (the desktop's
    // zone and locale and the system clock when not given).
    explicit HistoryView(HistoryStore store, std::shared_ptr<const HistoryCalendar> calendar = nullptr,
                         std::function<Instant()> now = nullptr, QWidget* parent = nullptr);
    ~HistoryView() override;

    // The parts, as the page's tests and screenshots reach them.
    QCheckBox* enableToggle() const { return enable_; }
    QLabel* unavailableLabel() const { return unavailable_; }
    QLineEdit* searchField() const { return search_; }
    QToolButton* clearAllButton() const { return clearAll_; }
    QTreeView* list() const { return list_; }
    HistoryListModel* listModel() const { return model_; }
    HistoryRowDelegate* rowDelegate() const { return delegate_; }
    // The content shown now: one of "history_loading_view",
    // "history_empty_view", "history_no_results_text", "history_list".
    QString shownContent() const;
    QLabel* noResultsLabel() const { return noResults_; }
    // The confirmation of Clear All while it is open; null otherwise.
    QMessageBox* clearConfirmation() const { return confirmation_; }

    // What the rows hold of their own.
    bool isExpanded(const UUID& id) const { return expanded_.contains(id); }
    bool isCopied(const UUID& id) const { return copied_ == id; }
    // The row the pointer is over (set by the list's hover tracking; tests
    // and screenshots may set it).
    void setHoveredRow(const QModelIndex& index);
    QModelIndex hoveredRow() const;

    // The row actions, as a click on the row's buttons runs them.
    void copyRow(const QModelIndex& index);
    void recomputeRow(const QModelIndex& index);
    // The Delete key: the selected rows (across days), or the current one;
    // more than one record is deleted only after the user confirms.
    void deleteSelectedRows();
    // That confirmation while it is open; null otherwise.
    QMessageBox* deleteConfirmation() const { return deleteConfirmation_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The page's parts below its header, top to bottom: the switch line and
    // the search line (each added to `page`), then the content's loading,
    // empty and no-result views and the list (each made inside content_).
    void buildEnableLine(QVBoxLayout* page);
    void buildSearchLine(QVBoxLayout* page);
    void buildStateViews();
    void buildListPane();

    void render(const HistoryFeature::State& state);
    void askToClearAll();
    // Opens `box`: a window-modal warning with `text`, a destructive
    // `action` button and Cancel (the default), named `<name>_confirmation`,
    // `<name>_confirm_button` and `<name>_cancel_button`; `confirmed` runs on
    // the destructive answer. Nothing while `box` is open.
    void confirm(QMessageBox*& box, const QString& name, const QString& text, const QString& action,
                 std::function<void()> confirmed);
    void showContextMenu(const QPoint& at);

    HistoryStore store_;
    std::shared_ptr<const HistoryCalendar> calendar_;
    std::function<Instant()> now_;
    concurrency::Subscription subscription_;
    QCheckBox* enable_ = nullptr;
    QLabel* unavailable_ = nullptr;
    QLineEdit* search_ = nullptr;
    QToolButton* clearAll_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QWidget* loading_ = nullptr;
    QWidget* empty_ = nullptr;
    QLabel* noResults_ = nullptr;
    QTreeView* list_ = nullptr;
    HistoryListModel* model_ = nullptr;
    HistoryRowDelegate* delegate_ = nullptr;
    QMessageBox* confirmation_ = nullptr;
    QMessageBox* deleteConfirmation_ = nullptr;
    QTimer* copiedTimer_ = nullptr;
    std::unordered_set<UUID> expanded_;
    std::optional<UUID> copied_;
    std::optional<UUID> hovered_;
    // Whether the list was made yet, and the debug setting it was made with
    // (the records it was made from the model keeps).
    bool shownOnce_ = false;
    bool shownDebugLogging_ = false;
};

} // namespace voxlet::app
