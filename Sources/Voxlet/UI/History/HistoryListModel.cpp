/*
 * Presents the history as a two-level Qt item model, with days at the top and their records below.
 * setContent copies and groups all the records but exposes only a first page; exposeUpTo widens
 * that window as more is wanted. The structural methods count only the exposed part, and every
 * change to it is announced to the views. Each index carries its level and section in its internal
 * id, so no tree nodes are needed. Message and time texts are made on first request and kept in
 * the row.
 */
#include "Voxlet/UI/History/HistoryListModel.hpp"

#include "Voxlet/Logic/History/HistoryCalendar.hpp"

#include <algorithm>

namespace voxlet::app {

namespace {

// A section's own index carries 0; a row's carries its section plus one.
constexpr quintptr sectionTag = 0;

QString qs(const std::string& text) { return QString::fromStdString(text); }

} // namespace

// The calendar is used without a null check for grouping, day titles and times, so it has to be a
// real one.
HistoryListModel::HistoryListModel(std::shared_ptr<const HistoryCalendar> calendar, QObject* parent)
    : QAbstractItemModel(parent), calendar_(std::move(calendar)) {}

namespace {

// Records written by earlier versions name the engine with its file format
// ("Parakeet (ONNX)"); the row names the engine as the program does now.
QString shownModel(const std::string& identifier) {
    constexpr std::string_view format = " (ONNX)";
    // The size has to be strictly greater, so an identifier made of the suffix alone is kept
    // instead of becoming empty.
    if (identifier.size() > format.size() && identifier.ends_with(format)) {
        return qs(identifier.substr(0, identifier.size() - format.size()));
    }
    return qs(identifier);
}

} // namespace

// Replaces everything inside a model reset, which invalidates all indexes, drops the cached texts
// and returns the exposure to the first page. Pointers obtained earlier from rowOf, sectionOf or
// recordOf must not be used afterwards.
void HistoryListModel::setContent(const HistoryFeature::State& state, Instant now) {
    beginResetModel();
    records_ = state.records;
    sections_.clear();
    const auto recomputable = HistoryFeature::recomputableRecordIDs(state);
    // The groups hold positions in records_, not copies, so records_ has to be assigned before
    // this and stay unchanged while the rows exist.
    for (const auto& day : HistoryFeature::groupedRecords(records_, *calendar_)) {
        Section section{day.day, qs(calendar_->dayTitle(day.day, now)), {}};
        section.rows.reserve(day.rows.size());
        for (const auto position : day.rows) {
            const auto& record = records_[position];
            Row row;
            row.id = record.id;
            row.record = position;
            if (record.metadata && record.metadata->modelIdentifier) row.model = shownModel(*record.metadata->modelIdentifier);
            row.recomputable = recomputable.contains(record.id);
            section.rows.push_back(std::move(row));
        }
        sections_.push_back(std::move(section));
    }
    // firstRow_ holds the overall number of each section's first row. Sections of 30, 50 and 40
    // rows give 0, 30 and 80, with a total of 120.
    firstRow_.clear();
    firstRow_.reserve(sections_.size());
    total_ = 0;
    for (const auto& section : sections_) {
        firstRow_.push_back(total_);
        total_ += section.rows.size();
    }
    exposed_ = std::min(total_, pageSize);
    // Finds the section holding the last exposed row and counts up to and including it. With
    // starts 0, 30, 80 and 60 rows exposed, the first start above 59 is at position 2, so two
    // sections show. Zero is handled apart because 0 - 1 would wrap round in an unsigned type.
    exposedSections_ =
        exposed_ == 0 ? 0
                      : std::size_t(std::upper_bound(firstRow_.begin(), firstRow_.end(), exposed_ - 1) - firstRow_.begin());
    endResetModel();
}

std::size_t HistoryListModel::exposedRowsIn(std::size_t section) const {
    // Also guards the subtraction below, which would wrap for a section starting past the exposed
    // rows. With 60 exposed, a section of 50 rows starting at 30 shows min(50, 60 - 30) = 30.
    if (section >= exposedSections_) return 0;
    return std::min(sections_[section].rows.size(), exposed_ - firstRow_[section]);
}

// Only ever widens the window; a smaller count does nothing. It takes up to two steps because Qt
// announces inserted rows for one parent at a time. With sections of 30, 50 and 40 rows, going
// from 60 to 100 first inserts rows 30 to 49 in the second section, then the third section with 20
// rows.
void HistoryListModel::exposeUpTo(std::size_t count) {
    count = std::min(count, total_);
    if (count <= exposed_) return;
    // First the rest of a section shown in part, then the sections after it.
    if (exposedSections_ > 0) {
        const std::size_t last = exposedSections_ - 1;
        const std::size_t shown = exposedRowsIn(last);
        const std::size_t wanted = std::min(sections_[last].rows.size(), count - firstRow_[last]);
        if (wanted > shown) {
            beginInsertRows(createIndex(int(last), 0, sectionTag), int(shown), int(wanted - 1));
            // Changed between begin and end, so that rowCount gives the new number as soon as the
            // views are told.
            exposed_ = firstRow_[last] + wanted;
            endInsertRows();
        }
    }
    if (count <= exposed_) return;
    const auto sections =
        std::size_t(std::upper_bound(firstRow_.begin(), firstRow_.end(), count - 1) - firstRow_.begin());
    // Getting here means the last shown section is complete, so the new last row lies in a later
    // section and the range is not empty. The rows inside the new sections need no announcement of
    // their own: they arrive with their parents.
    beginInsertRows(QModelIndex(), int(exposedSections_), int(sections - 1));
    exposed_ = count;
    exposedSections_ = sections;
    endInsertRows();
}

const HistoryListModel::Section* HistoryListModel::sectionOf(const QModelIndex& index) const {
    if (!index.isValid()) return nullptr;
    // A section's index names itself by its row; a record's index names its section by the
    // internal id less one.
    const auto section = index.internalId() == sectionTag ? std::size_t(index.row()) : index.internalId() - 1;
    return section < sections_.size() ? &sections_[section] : nullptr;
}

// Null for a section's index as well as for an invalid one; data and flags use this to tell the
// two levels apart.
const HistoryListModel::Row* HistoryListModel::rowOf(const QModelIndex& index) const {
    if (!index.isValid() || index.internalId() == sectionTag) return nullptr;
    const auto* section = sectionOf(index);
    if (section == nullptr || std::size_t(index.row()) >= section->rows.size()) return nullptr;
    return &section->rows[std::size_t(index.row())];
}

const TranscriptionRecord* HistoryListModel::recordOf(const QModelIndex& index) const {
    const auto* row = rowOf(index);
    return row == nullptr ? nullptr : &records_[row->record];
}

// Prefers the processed text and falls back to the raw one. The converted string is kept in the
// row, so repeated painting does not convert it again.
const QString& HistoryListModel::textOf(const Row& row) const {
    if (!row.text) {
        const auto& record = records_[row.record];
        row.text = qs(record.processedText ? *record.processedText : record.rawText);
    }
    return *row.text;
}

// Searches the exposed rows only. A record further down gives an invalid index until exposeUpTo
// has reached it.
QModelIndex HistoryListModel::indexOf(const UUID& id) const {
    for (std::size_t s = 0; s < exposedSections_; ++s) {
        const auto& rows = sections_[s].rows;
        for (std::size_t r = 0, shown = exposedRowsIn(s); r < shown; ++r) {
            if (rows[r].id == id) return createIndex(int(r), 0, quintptr(s + 1));
        }
    }
    return {};
}

QModelIndex HistoryListModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column != 0) return {};
    if (!parent.isValid()) return std::size_t(row) < exposedSections_ ? createIndex(row, 0, sectionTag) : QModelIndex();
    if (parent.internalId() != sectionTag || std::size_t(parent.row()) >= exposedSections_) return {};
    if (std::size_t(row) >= exposedRowsIn(std::size_t(parent.row()))) return {};
    // The plus one keeps the rows of section 0 distinct from sectionTag. Row 4 of section 2
    // carries 3, and parent turns that back into section 2.
    return createIndex(row, 0, quintptr(parent.row() + 1));
}

QModelIndex HistoryListModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == sectionTag) return {};
    return createIndex(int(child.internalId() - 1), 0, sectionTag);
}

int HistoryListModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return int(exposedSections_);
    // A record has no children, and neither does a section that is not exposed yet.
    if (parent.internalId() != sectionTag || std::size_t(parent.row()) >= exposedSections_) return 0;
    return int(exposedRowsIn(std::size_t(parent.row())));
}

int HistoryListModel::columnCount(const QModelIndex&) const { return 1; }

QVariant HistoryListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const auto* row = rowOf(index);
    if (row == nullptr) {
        const auto* section = sectionOf(index);
        if (section == nullptr) return {};
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return section->title;
        return {};
    }
    switch (role) {
    case Qt::DisplayRole: return textOf(*row);
    case TimeRole:
        // Formatted on first request and then kept, like the message text.
        if (!row->time) row->time = qs(calendar_->timeText(records_[row->record].createdAt));
        return *row->time;
    case ModelRole: return row->model;
    case IdentifierRole: return QStringLiteral("history_row_") + QString::fromStdString(row->id.uuidString());
    case RecomputableRole: return row->recomputable;
    case Qt::AccessibleTextRole: {
        // Joins message, time and, when known, model into one spoken phrase. Asking through
        // TimeRole fills and reuses the same cached time.
        QString text = textOf(*row) + QStringLiteral(", ") + data(index, TimeRole).toString();
        if (!row->model.isEmpty()) text += QStringLiteral(", ") + row->model;
        return text;
    }
    default: return {};
    }
}

Qt::ItemFlags HistoryListModel::flags(const QModelIndex& index) const {
    // A row is a leaf: the view then never asks whether it is expanded.
    if (rowOf(index) != nullptr) return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    // Sections are enabled but not selectable, so a selection can hold only records.
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

} // namespace voxlet::app
