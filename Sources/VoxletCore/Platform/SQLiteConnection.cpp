#include "VoxletCore/Platform/SQLiteConnection.hpp"

#include "VoxletCore/Platform/SQLiteError.hpp"

#include <sqlite3.h>

namespace voxlet {

SQLiteConnection::SQLiteConnection(const std::string& path, Options options) : path_(path) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        int code = db_ ? sqlite3_extended_errcode(db_) : rc;
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw SQLiteError(code, std::move(message));
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, static_cast<int>(options.busyTimeout.count()));
    try {
        execute("PRAGMA foreign_keys = ON");
        // A page cache of 16 MiB instead of 2 MiB: a search's matches lie on
        // pages all over a large history, and the default cache re-reads
        // them for every query. Memory only; the file is the same.
        execute("PRAGMA cache_size = -16384");
        // Reading the schema reads the header: a file that is not a database
        // is refused now.
        prepare("SELECT count(*) FROM sqlite_master").run();
    } catch (...) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw;
    }
}

std::optional<std::string> SQLiteConnection::quickCheckProblem() {
    // A sound file answers one row "ok"; a damaged one lists its problems
    // (the first hundred), or the check itself fails on the damage.
    auto check = prepare("PRAGMA quick_check");
    std::string report;
    while (check.step()) {
        std::string line = check.text(0);
        if (line == "ok" && report.empty()) continue;
        if (!report.empty()) report += "; ";
        report += line;
    }
    if (report.empty()) return std::nullopt;
    return report;
}

SQLiteConnection::~SQLiteConnection() {
    if (db_) sqlite3_close_v2(db_);
}

void SQLiteConnection::execute(std::string_view sql) {
    // Statement by statement, so each failure names the one that failed.
    while (true) {
        const char* tail = nullptr;
        sqlite3_stmt* statement = nullptr;
        int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), 0, &statement, &tail);
        if (rc != SQLITE_OK) {
            throw SQLiteError(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_), std::string(sql));
        }
        std::size_t consumed = tail ? static_cast<std::size_t>(tail - sql.data()) : sql.size();
        if (!statement) break; // only white space or comments were left
        std::string text(sql.substr(0, consumed));
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) {
            std::string message = sqlite3_errmsg(db_);
            int code = sqlite3_extended_errcode(db_);
            sqlite3_finalize(statement);
            throw SQLiteError(code, std::move(message), std::move(text));
        }
        sqlite3_finalize(statement);
        sql.remove_prefix(consumed);
        if (sql.empty()) break;
    }
}

SQLiteStatement SQLiteConnection::prepare(std::string_view sql) { return SQLiteStatement(db_, sql); }

std::int64_t SQLiteConnection::changes() const { return sqlite3_changes64(db_); }

bool SQLiteConnection::isInTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

void SQLiteConnection::rollbackQuietly() noexcept {
    // SQLite may already have rolled back by itself (a full disk, an I/O error).
    if (isInTransaction()) {
        sqlite3_exec(db_, "ROLLBACK TRANSACTION", nullptr, nullptr, nullptr);
    }
}

} // namespace voxlet
