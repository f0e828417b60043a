#pragma once

#include "Voxlet/Logic/Settings/HistoryFeature.hpp"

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
// row's time text is formatted the first time it is asked for and kept.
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
        QString text;
        QString model;
        bool recomputable = false;
        mutable std::optional<QString> time;
    };
    struct Section {
        Instant day;
        QString title;
        std::vector<Row> rows;
    };

    explicit HistoryListModel(std::shared_ptr<const HistoryCalendar> calendar, QObject* parent = nullptr);

    // Replaces the list with `state`'s records; `now` decides which day is
    // "Today".
    void setContent(const HistoryFeature::State& state, Instant now);

    const std::vector<Section>& sections() const { return sections_; }
    // The section and row of an index; none for a section's own index.
    const Section* sectionOf(const QModelIndex& index) const;
    const Row* rowOf(const QModelIndex& index) const;
    const TranscriptionRecord* recordOf(const QModelIndex& index) const;
    // The index of the record with that id; invalid when it is not listed.
    QModelIndex indexOf(const UUID& id) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::shared_ptr<const HistoryCalendar> calendar_;
    std::vector<Section> sections_;
    std::vector<TranscriptionRecord> records_;
};

} // namespace voxlet::app
