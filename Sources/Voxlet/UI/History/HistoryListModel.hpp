#pragma once

#include "Voxlet/Logic/History/HistoryFeature.hpp"

#include <QAbstractItemModel>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

namespace voxlet::app {

class HistoryCalendar;

// The History page's list as a two-level model: the days, newest first,
// each holding its records in the order they were loaded. Everything a row
// shows is worked out once per list of records (the grouping, the day
// titles, which rows offer "Transcribe again"), never while painting; a
// row's text and time text are made the first time they are asked for and
// kept.
//
// The rows reach the view a page at a time: a view measures every row it
// knows of when it lays out, so a long history would otherwise freeze the
// page for seconds before its first paint. A reset shows the first page; the
// page asks for the next one when the list is scrolled to its end.
class HistoryListModel final : public QAbstractItemModel {
public:
    using Instant = std::chrono::system_clock::time_point;

    enum Role {
        TimeRole = Qt::UserRole + 1, // QString: the short time
        ModelRole,                   // QString: the model identifier, empty without one
        IdentifierRole,              // QString: "history_row_" and the record id
        RecomputableRole,            // bool: whether the row offers "Transcribe again"
    };

    struct Row {
        UUID id;
        std::size_t record = 0; // its position in the loaded records
        // The shown text, converted the first time it is asked for (textOf).
        mutable std::optional<QString> text;
        QString model;
        bool recomputable = false;
        mutable std::optional<QString> time;
        // The collapsed row's height as last measured, and the width it was
        // measured at (the delegate's; -1 before the first measurement).
        mutable int measuredWidth = -1;
        mutable int measuredHeight = 0;
    };
    struct Section {
        Instant day;
        QString title;
        std::vector<Row> rows;
    };

    // How many rows one fetch shows.
    static constexpr std::size_t pageSize = 100;

    explicit HistoryListModel(std::shared_ptr<const HistoryCalendar> calendar, QObject* parent = nullptr);

    // Replaces the list with `state`'s records; `now` decides which day is
    // "Today".
    void setContent(const HistoryFeature::State& state, Instant now);

    // Every section and row of the list, shown to the view or not yet.
    const std::vector<Section>& sections() const { return sections_; }
    // How many rows, counted over the days in order, the view has been given;
    // and how many there are.
    std::size_t exposedRowCount() const { return exposed_; }
    std::size_t totalRowCount() const { return total_; }
    // The section and row of an index; none for a section's own index.
    const Section* sectionOf(const QModelIndex& index) const;
    const Row* rowOf(const QModelIndex& index) const;
    const TranscriptionRecord* recordOf(const QModelIndex& index) const;
    // The records the list was last made from.
    const HistoryRecords& records() const { return records_; }
    // A row's text: the processed text, else the raw one.
    const QString& textOf(const Row& row) const;
    // The index of the record with that id; invalid when it is not listed or
    // not shown to the view yet.
    QModelIndex indexOf(const UUID& id) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Shows the next page, wherever it starts (the list scrolled to its end).
    // Not Qt's fetchMore: a tree view fetches from within its layout, where
    // the days a page adds could not be opened.
    void fetchNextPage() { exposeUpTo(exposed_ + pageSize); }

private:
    // Shows the rows up to `count` (counted over the days in order).
    void exposeUpTo(std::size_t count);
    // How many of section `section`'s rows are shown.
    std::size_t exposedRowsIn(std::size_t section) const;

    std::shared_ptr<const HistoryCalendar> calendar_;
    std::vector<Section> sections_;
    HistoryRecords records_;
    // Where each section's rows start in the count over the days.
    std::vector<std::size_t> firstRow_;
    std::size_t total_ = 0;
    std::size_t exposed_ = 0;
    std::size_t exposedSections_ = 0;
};

} // namespace voxlet::app
