/*
 * Gives the database errors their codes and texts: a SQLite failure keeps SQLite's own code, while
 * the two record errors are numbered 1 and 2 under "Database".
 */
#include "VoxletCore/Platform/SQLiteError.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

namespace voxlet {

namespace {

std::string describe(int code, const std::string& message) {
    const char* name = sqlite3_errstr(code);
    // With no message, SQLite's generic text for the code stands in: 5 reads "SQLite error 5:
    // database is locked".
    if (message.empty() || (name && message == name)) {
        return fmt::format("SQLite error {}: {}", code, name ? name : "unknown error");
    }
    return fmt::format("SQLite error {}: {}", code, message);
}

} // namespace

SQLiteError::SQLiteError(int extendedResultCode, std::string message, std::string sql)
    : Error("SQLite", extendedResultCode, describe(extendedResultCode, message)),
      message_(std::move(message)),
      sql_(std::move(sql)) {}

DatabaseRecordNotFoundError::DatabaseRecordNotFoundError(const std::string& table, const std::string& key)
    : Error("Database", 1, fmt::format("Key not found in table {}: {}", table, key)) {}

DatabaseDecodingError::DatabaseDecodingError(const std::string& description)
    : Error("Database", 2, description) {}

} // namespace voxlet
