#pragma once

#include "VoxletCore/Export.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace voxlet {

// One prepared statement on a connection. Parameters are always bound, never
// spliced into the SQL text. Indexes of parameters and columns follow SQLite:
// parameters count from 1, columns from 0.
class VOXLET_CORE_EXPORT SQLiteStatement {
public:
    SQLiteStatement(sqlite3* db, std::string_view sql);
    ~SQLiteStatement();
    SQLiteStatement(SQLiteStatement&& other) noexcept;
    SQLiteStatement& operator=(SQLiteStatement&& other) noexcept;
    SQLiteStatement(const SQLiteStatement&) = delete;
    SQLiteStatement& operator=(const SQLiteStatement&) = delete;

    void bindNull(int index);
    void bindInt64(int index, std::int64_t value);
    void bindDouble(int index, double value);
    // The text is copied; it may hold NUL bytes.
    void bindText(int index, std::string_view value);
    void bindText(int index, const std::optional<std::string>& value);
    void bindBlob(int index, std::span<const std::uint8_t> value);
    // SQLite's pointer passing: the value is seen only by functions that ask
    // for that type name (which must outlive the statement).
    void bindPointer(int index, void* pointer, const char* typeName);

    // Advances to the next row: true when one is there, false when the
    // statement is done. Throws SQLiteError on failure.
    bool step();
    // Steps until done, ignoring rows.
    void run();
    // Back to before the first step; the bindings stay.
    void reset();

    int columnCount() const;
    // The index of the result column of that name, or -1.
    int columnIndex(std::string_view name) const;
    // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
    int columnType(int column) const;
    bool isNull(int column) const;
    std::int64_t int64(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    // The column's text without a copy; valid until the next step, reset or
    // reading of the column in another form.
    std::string_view textView(int column) const;
    std::vector<std::uint8_t> blob(int column) const;
    // The bytes in place, valid until the next step, reset or read of the
    // column as another type.
    std::span<const std::uint8_t> blobView(int column) const;

    const std::string& sql() const noexcept { return sql_; }

private:
    void check(int rc) const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
    std::string sql_;
};

} // namespace voxlet
