#pragma once

#include "VoxletCore/Export.hpp"

#include "Base/Error.hpp"

#include <string>

namespace voxlet {

// A failure reported by SQLite. The code is SQLite's extended result code;
// primaryResultCode() is its low byte (SQLITE_NOTADB is 26, SQLITE_CONSTRAINT 19).
class VOXLET_CORE_EXPORT SQLiteError : public Error {
public:
    SQLiteError(int extendedResultCode, std::string message, std::string sql = {});

    int extendedResultCode() const noexcept { return code(); }
    int primaryResultCode() const noexcept { return code() & 0xff; }
    // SQLite's own message, without the result code.
    const std::string& message() const noexcept { return message_; }
    // The statement that failed, when one did.
    const std::string& sql() const noexcept { return sql_; }

private:
    std::string message_;
    std::string sql_;
};

// An update that found no row with the record's key.
class VOXLET_CORE_EXPORT DatabaseRecordNotFoundError : public Error {
public:
    DatabaseRecordNotFoundError(const std::string& table, const std::string& key);
};

// A row whose columns cannot be turned back into the value that was stored.
class VOXLET_CORE_EXPORT DatabaseDecodingError : public Error {
public:
    explicit DatabaseDecodingError(const std::string& description);
};

} // namespace voxlet
