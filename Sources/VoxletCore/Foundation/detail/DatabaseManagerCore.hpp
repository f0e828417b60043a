#pragma once

// The state behind DatabaseManager, for its two sources: the operations'
// executor, the open database or why there is none, the subscribers, and the
// way every operation reaches the database.

#include "VoxletCore/Foundation/DatabaseManager.hpp"

#include "VoxletCore/Foundation/DataFolderProblem.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Foundation/detail/CreatedAtKeys.hpp"
#include "VoxletCore/Platform/DatabaseQueue.hpp"
#include "VoxletCore/Platform/SQLiteError.hpp"

#include "Concurrency/SerialExecutor.hpp"

#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

namespace voxlet {

namespace history_detail {

// Damage SQLite finds in the file's pages (or in its header).
inline bool isDamage(const SQLiteError& error) {
    return error.primaryResultCode() == SQLITE_CORRUPT || error.primaryResultCode() == SQLITE_NOTADB;
}

// A write the folder does not take: a full disk, a read-only file system, a
// file that cannot be made.
inline bool isUnwritable(const SQLiteError& error) {
    switch (error.primaryResultCode()) {
    case SQLITE_FULL:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR: return true;
    default: return false;
    }
}

inline std::filesystem::path folderOf(const std::string& path) { return std::filesystem::path(path).parent_path(); }

inline std::string unavailableAt(const std::string& path, const std::string& description) {
    return "History database unavailable at " + path + ": " + description;
}

inline void logUnavailable(const std::string& diagnostic) {
    vlog(VLogLevel::error, "DatabaseManager: {}. History operations disabled; retry on next launch.", diagnostic);
}

} // namespace history_detail

struct DatabaseManager::Core {
    std::unique_ptr<concurrency::SerialExecutor> executor;
    // The open database, or why there is none.
    std::variant<std::unique_ptr<DatabaseQueue>, HistoryUnavailable> storage;
    std::string path;
    std::optional<std::string> startupDiagnostic;
    // Touched on the executor only.
    std::map<UUID, concurrency::AsyncStream<HistoryUpdate>::Continuation> historyUpdateContinuations;
    std::set<UUID> terminatedHistoryUpdateIDs;
    // Whether `storage` holds a database; read from any thread.
    std::atomic<bool> available{false};
    // Every row's rowid, newest first as search() lists them (equal keys in
    // the table's order), for the page query; none until a page is asked
    // for, and dropped by every write of this manager. A write by another
    // connection shows in SQLite's data version, which is kept with it.
    struct RowOrder {
        std::int64_t dataVersion = 0;
        std::vector<std::int64_t> newestFirst;
    };
    std::optional<RowOrder> rowOrder;

    Core(concurrency::Executor* target, std::string path, std::optional<std::string> diagnostic)
        : executor(target ? std::make_unique<concurrency::SerialExecutor>(*target)
                          : std::make_unique<concurrency::SerialExecutor>()),
          storage(HistoryUnavailable(diagnostic)),
          path(std::move(path)),
          startupDiagnostic(std::move(diagnostic)) {}

    // The open database; throws HistoryUnavailable in the unavailable mode.
    DatabaseQueue& queue() {
        if (auto* unavailable = std::get_if<HistoryUnavailable>(&storage)) throw *unavailable;
        return *std::get<std::unique_ptr<DatabaseQueue>>(storage);
    }

    void setDatabase(std::unique_ptr<DatabaseQueue> queue) {
        rowOrder.reset();
        storage = std::move(queue);
        available = true;
    }

    // Runs body(queue) on the open database. Damage found by any statement
    // ends the database for this run: every operation from then on fails
    // with HistoryUnavailable, this one included, rather than each failing
    // on its own with "malformed" while dictations are silently lost.
    template <class Body>
    auto onDatabase(Body&& body) {
        try {
            return body(queue());
        } catch (const SQLiteError& error) {
            // Dictations are lost from here on: said once, as the log that
            // would say it is in the same folder.
            if (history_detail::isUnwritable(error)) {
                DataFolderProblem::report(history_detail::folderOf(path), error.description());
            }
            if (!history_detail::isDamage(error)) throw;
            const std::string diagnostic = history_detail::unavailableAt(path, error.description());
            history_detail::logUnavailable(diagnostic);
            available = false;
            storage = HistoryUnavailable(diagnostic);
            throw std::get<HistoryUnavailable>(storage);
        }
    }

    // One write transaction, then a signal to every subscriber; a failed
    // write signals nobody.
    template <class Body>
    void writeAndSignal(Body&& body) {
        rowOrder.reset();
        onDatabase([&](DatabaseQueue& queue) { queue.write(std::forward<Body>(body)); });
        for (auto& [id, continuation] : historyUpdateContinuations) continuation.yield(HistoryUpdate{});
    }

    // The rowids of every row, newest first, as of now (on the executor,
    // inside a read of `db`).
    const std::vector<std::int64_t>& rowsNewestFirst(SQLiteConnection& db) {
        auto version = db.prepare("PRAGMA data_version");
        const std::int64_t dataVersion = version.step() ? version.int64(0) : 0;
        if (rowOrder && rowOrder->dataVersion == dataVersion) return rowOrder->newestFirst;
        std::vector<std::int64_t> rowids;
        history_detail::CreatedAtKeys keys;
        auto statement = db.prepare("SELECT rowid, \"createdAt\" FROM \"transcriptions\"");
        while (statement.step()) {
            rowids.push_back(statement.int64(0));
            keys.append(statement, 1);
        }
        const auto order = keys.newestFirst();
        RowOrder fresh{dataVersion, {}};
        fresh.newestFirst.reserve(order.size());
        for (const auto at : order) fresh.newestFirst.push_back(rowids[at]);
        rowOrder = std::move(fresh);
        return rowOrder->newestFirst;
    }

    // The rows of a statement in the order selected, each with its key for
    // sortNewestFirst; a record already `seen` is left out. A row whose
    // metadata cannot be read comes without it; a row that cannot be read at
    // all is left out. Either way the rest of the history is still shown.
    template <class Records>
    static void appendRows(SQLiteStatement& statement, Records& records,
                           history_detail::CreatedAtKeys& keys, std::unordered_set<UUID>* seen = nullptr) {
        const auto columns = TranscriptionRecord::ColumnLayout::of(statement);
        while (statement.step()) {
            try {
                auto decoded = TranscriptionRecord::decodeRow(statement, columns);
                if (seen && !seen->insert(decoded.record.id).second) continue;
                if (decoded.metadataProblem) {
                    vlog(VLogLevel::warning, "DatabaseManager: Ignoring unreadable metadata of record {}: {}",
                                            decoded.record.id.uuidString(), *decoded.metadataProblem);
                }
                records.push_back(std::move(decoded.record));
                keys.append(statement, columns.createdAt);
            } catch (const DatabaseDecodingError& error) {
                vlog(VLogLevel::warning, "DatabaseManager: Skipping an unreadable history row: {}",
                                        error.description());
            }
        }
    }
};

} // namespace voxlet
