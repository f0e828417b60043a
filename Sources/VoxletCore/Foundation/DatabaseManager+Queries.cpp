#include "VoxletCore/Foundation/DatabaseManager.hpp"

#include "VoxletCore/Foundation/detail/DatabaseManagerCore.hpp"
#include "VoxletCore/Platform/DatabaseDateFormat.hpp"
#include "VoxletCore/Platform/FTS5Pattern.hpp"

#include "Concurrency/SwitchTo.hpp"

#include <algorithm>
#include <unordered_set>

// The operations on the records: the writes, each of which signals the
// subscribers, and the reads, newest first.

namespace voxlet {

using namespace history_detail;
using concurrency::Task;
using concurrency::switchTo;

namespace {

// Both read in the table's order and are sorted here (CreatedAtKeys):
// SQLite would sort whole rows (the texts included) in its sorter, which
// spills to temporary files for a large history and costs several times the
// read itself.
constexpr const char* selectAll = "SELECT * FROM \"transcriptions\"";
constexpr const char* searchStatement =
    "SELECT transcriptions.*\n"
    "FROM transcriptions\n"
    "JOIN transcriptions_fts ON transcriptions_fts.rowid = transcriptions.rowid\n"
    "WHERE transcriptions_fts MATCH ?";

} // namespace

Task<void> DatabaseManager::save(TranscriptionRecord record) {
    auto core = core_;
    co_await switchTo(*core->executor);
    core->writeAndSignal([&](SQLiteConnection& db) {
        auto insert = db.prepare(
            "INSERT INTO \"transcriptions\" (\"id\", \"rawText\", \"processedText\", \"createdAt\", \"metadata\") "
            "VALUES (?1, ?2, ?3, ?4, ?5)");
        record.bindRow(insert, 1);
        insert.run();
    });
}

Task<void> DatabaseManager::update(TranscriptionRecord record) {
    auto core = core_;
    co_await switchTo(*core->executor);
    core->writeAndSignal([&](SQLiteConnection& db) {
        auto change = db.prepare(
            "UPDATE \"transcriptions\" SET \"rawText\" = ?2, \"processedText\" = ?3, \"createdAt\" = ?4, "
            "\"metadata\" = ?5 WHERE \"id\" = ?1");
        record.bindRow(change, 1);
        change.run();
        if (db.changes() == 0) {
            throw DatabaseRecordNotFoundError(TranscriptionRecord::databaseTableName, record.id.uuidString());
        }
    });
}

Task<std::vector<TranscriptionRecord>> DatabaseManager::fetchAll() {
    auto core = core_;
    co_await switchTo(*core->executor);
    co_return core->onDatabase([](DatabaseQueue& queue) {
        return queue.read([](SQLiteConnection& db) {
            std::vector<TranscriptionRecord> records;
            CreatedAtKeys keys;
            // Room for every row at once spares moving every record as the
            // list grows. The count, not the highest rowid: rowids need not
            // be dense, and a small history with one large rowid must not
            // reserve room for a million records.
            auto count = db.prepare("SELECT count(*) FROM \"transcriptions\"");
            if (count.step()) {
                auto rows = static_cast<std::size_t>(std::clamp<std::int64_t>(count.int64(0), 0, 1 << 20));
                records.reserve(rows);
                keys.reserve(rows);
            }
            auto statement = db.prepare(selectAll);
            Core::appendRows(statement, records, keys);
            sortNewestFirst(records, keys);
            return records;
        });
    });
}

Task<std::vector<TranscriptionRecord>> DatabaseManager::search(std::string query) {
    auto core = core_;
    co_await switchTo(*core->executor);
    auto& queue = core->queue();
    auto pattern = FTS5Pattern::matchingAnyToken(query);
    if (!pattern) co_return std::vector<TranscriptionRecord>{};
    co_return core->onDatabase([&](DatabaseQueue&) { return queue.read([&](SQLiteConnection& db) {
        RecordBlocks records;
        CreatedAtKeys keys;
        auto statement = db.prepare(searchStatement);
        // A very long query runs as several alternatives; a record found by
        // more than one is listed once.
        std::unordered_set<UUID> seen;
        auto* listed = pattern->parts().size() > 1 ? &seen : nullptr;
        for (const auto& part : pattern->parts()) {
            statement.reset();
            statement.bindText(1, std::string_view(part));
            Core::appendRows(statement, records, keys, listed);
        }
        return records.takeNewestFirst(keys);
    }); });
}

Task<std::vector<TranscriptionRecord>> DatabaseManager::searchPage(std::string query, std::size_t offset,
                                                                   std::size_t limit) {
    auto core = core_;
    co_await switchTo(*core->executor);
    auto& queue = core->queue();
    auto pattern = FTS5Pattern::matchingAnyToken(query);
    if (!pattern || limit == 0) co_return std::vector<TranscriptionRecord>{};
    co_return core->onDatabase([&](DatabaseQueue&) { return queue.read([&](SQLiteConnection& db) {
        // The matches' rowids alone come from the index without reading a
        // row; the rows are read only for the page, in the order search()
        // lists them.
        std::vector<std::int64_t> matches;
        auto match = db.prepare("SELECT rowid FROM transcriptions_fts WHERE transcriptions_fts MATCH ?");
        for (const auto& part : pattern->parts()) {
            match.reset();
            match.bindText(1, std::string_view(part));
            while (match.step()) matches.push_back(match.int64(0));
        }
        std::sort(matches.begin(), matches.end());
        matches.erase(std::unique(matches.begin(), matches.end()), matches.end());
        std::vector<TranscriptionRecord> records;
        if (matches.empty()) return records;
        auto row = db.prepare("SELECT * FROM \"transcriptions\" WHERE rowid = ?");
        const auto columns = TranscriptionRecord::ColumnLayout::of(row);
        std::size_t passed = 0;
        for (const auto rowid : core->rowsNewestFirst(db)) {
            if (!std::binary_search(matches.begin(), matches.end(), rowid)) continue;
            row.reset();
            row.bindInt64(1, rowid);
            if (!row.step()) continue;
            // A row search() leaves out is not counted; one it lists
            // without its metadata is listed so here too.
            std::optional<TranscriptionRecord::Decoded> decoded;
            try {
                decoded = TranscriptionRecord::decodeRow(row, columns);
            } catch (const DatabaseDecodingError& error) {
                vlog(VLogLevel::warning, "DatabaseManager: Skipping an unreadable history row: {}",
                                        error.description());
                continue;
            }
            if (passed++ < offset) continue;
            if (decoded->metadataProblem) {
                vlog(VLogLevel::warning, "DatabaseManager: Ignoring unreadable metadata of record {}: {}",
                                        decoded->record.id.uuidString(), *decoded->metadataProblem);
            }
            records.push_back(std::move(decoded->record));
            if (records.size() == limit) break;
        }
        return records;
    }); });
}

Task<void> DatabaseManager::deleteRecord(UUID id) {
    auto core = core_;
    co_await switchTo(*core->executor);
    core->writeAndSignal([&](SQLiteConnection& db) {
        auto remove = db.prepare("DELETE FROM \"transcriptions\" WHERE \"id\" = ?");
        remove.bindBlob(1, id.bytes());
        remove.run();
    });
}

Task<void> DatabaseManager::deleteAll() {
    auto core = core_;
    co_await switchTo(*core->executor);
    core->writeAndSignal([](SQLiteConnection& db) { db.execute("DELETE FROM \"transcriptions\""); });
}

Task<void> DatabaseManager::deleteAll(Instant before) {
    auto core = core_;
    co_await switchTo(*core->executor);
    core->writeAndSignal([&](SQLiteConnection& db) {
        auto remove = db.prepare("DELETE FROM \"transcriptions\" WHERE \"createdAt\" < ?");
        remove.bindText(1, std::string_view(DatabaseDateFormat::format(before)));
        remove.run();
    });
}

} // namespace voxlet
