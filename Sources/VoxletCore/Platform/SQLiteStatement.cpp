/*
 * Carries one SQL statement from compilation to finalisation. The constructor prepares it, the
 * bind calls fill its parameters, step() or run() executes it, and the column readers take values
 * from the row that step() stopped on. A failed prepare, bind or step becomes an SQLiteError
 * holding the SQL kept in sql_. The connection is only borrowed, to fetch error details, and is
 * not closed here.
 */
#include "VoxletCore/Platform/SQLiteStatement.hpp"

#include "VoxletCore/Platform/SQLiteError.hpp"

#include <sqlite3.h>

#include <utility>

namespace voxlet {

SQLiteStatement::SQLiteStatement(sqlite3* db, std::string_view sql) : db_(db), sql_(sql) {
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql_.data(), static_cast<int>(sql_.size()), 0, &statement_, &tail);
    if (rc != SQLITE_OK) {
        throw SQLiteError(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_), sql_);
    }
    // SQLite reports success but gives no statement for text that is only white space or comments.
    // Refusing it here means a constructed object holds a real statement until it is moved from.
    if (!statement_) {
        throw SQLiteError(SQLITE_MISUSE, "empty statement", sql_);
    }
}

SQLiteStatement::~SQLiteStatement() {
    if (statement_) sqlite3_finalize(statement_);
}

// The source is left with null pointers, so its destructor finalizes nothing and the statement
// keeps one owner.
SQLiteStatement::SQLiteStatement(SQLiteStatement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      statement_(std::exchange(other.statement_, nullptr)),
      sql_(std::move(other.sql_)) {}

SQLiteStatement& SQLiteStatement::operator=(SQLiteStatement&& other) noexcept {
    // Without this test, self-assignment would finalize the statement and then take back the dead
    // pointer.
    if (this != &other) {
        if (statement_) sqlite3_finalize(statement_);
        db_ = std::exchange(other.db_, nullptr);
        statement_ = std::exchange(other.statement_, nullptr);
        sql_ = std::move(other.sql_);
    }
    return *this;
}

// The connection remembers only its latest error, so this must directly follow the call that
// returned rc.
void SQLiteStatement::check(int rc) const {
    if (rc != SQLITE_OK) {
        throw SQLiteError(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_), sql_);
    }
}

void SQLiteStatement::bindNull(int index) { check(sqlite3_bind_null(statement_, index)); }

void SQLiteStatement::bindInt64(int index, std::int64_t value) {
    check(sqlite3_bind_int64(statement_, index, value));
}

void SQLiteStatement::bindDouble(int index, double value) {
    check(sqlite3_bind_double(statement_, index, value));
}

void SQLiteStatement::bindText(int index, std::string_view value) {
    check(sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

void SQLiteStatement::bindText(int index, const std::optional<std::string>& value) {
    if (value) {
        // The explicit view selects the other overload; a plain std::string would fit both and be
        // ambiguous.
        bindText(index, std::string_view(*value));
    } else {
        bindNull(index);
    }
}

void SQLiteStatement::bindBlob(int index, std::span<const std::uint8_t> value) {
    // A zero-length blob must still be a blob, not NULL.
    static const std::uint8_t empty = 0;
    // An empty span may have a null data(), which SQLite would bind as NULL. The static byte only
    // lends an address; with length 0 it is not read.
    const void* data = value.empty() ? &empty : value.data();
    check(sqlite3_bind_blob64(statement_, index, data, value.size(), SQLITE_TRANSIENT));
}

void SQLiteStatement::bindPointer(int index, void* pointer, const char* typeName) {
    // The null last argument means SQLite frees nothing: the object stays the caller's and must
    // live while it is bound.
    check(sqlite3_bind_pointer(statement_, index, pointer, typeName, nullptr));
}

bool SQLiteStatement::step() {
    int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // sqlite3_step's own code is the extended one with prepare_v3.
    std::string message = sqlite3_errmsg(db_);
    int code = sqlite3_extended_errcode(db_);
    // Resetting comes after the message and code are saved, and lets the statement be bound and
    // stepped again.
    sqlite3_reset(statement_);
    throw SQLiteError(code, std::move(message), sql_);
}

void SQLiteStatement::run() {
    while (step()) {
    }
}

void SQLiteStatement::reset() { sqlite3_reset(statement_); }

int SQLiteStatement::columnCount() const { return sqlite3_column_count(statement_); }

// Compares case-sensitively; of several columns with the same name, the first wins.
int SQLiteStatement::columnIndex(std::string_view name) const {
    int count = columnCount();
    for (int i = 0; i < count; ++i) {
        const char* columnName = sqlite3_column_name(statement_, i);
        if (columnName && name == columnName) return i;
    }
    return -1;
}

// Ask before reading the column in another form, since a conversion leaves the reported type
// undefined.
int SQLiteStatement::columnType(int column) const { return sqlite3_column_type(statement_, column); }

bool SQLiteStatement::isNull(int column) const { return columnType(column) == SQLITE_NULL; }

std::int64_t SQLiteStatement::int64(int column) const { return sqlite3_column_int64(statement_, column); }

double SQLiteStatement::real(int column) const { return sqlite3_column_double(statement_, column); }

std::string SQLiteStatement::text(int column) const { return std::string(textView(column)); }

std::string_view SQLiteStatement::textView(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    // The size is asked after the text, because fetching the text may convert the value and change
    // its length. A NULL column gives an empty view, just like an empty string; isNull() tells
    // them apart.
    int size = sqlite3_column_bytes(statement_, column);
    return data ? std::string_view(data, static_cast<std::size_t>(size)) : std::string_view();
}

std::vector<std::uint8_t> SQLiteStatement::blob(int column) const {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
    int size = sqlite3_column_bytes(statement_, column);
    // SQLite returns a null pointer for a zero-length blob as well as for NULL, so both come out
    // empty.
    return data ? std::vector<std::uint8_t>(data, data + size) : std::vector<std::uint8_t>();
}

std::span<const std::uint8_t> SQLiteStatement::blobView(int column) const {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
    int size = sqlite3_column_bytes(statement_, column);
    return data ? std::span<const std::uint8_t>(data, static_cast<std::size_t>(size)) : std::span<const std::uint8_t>();
}

} // namespace voxlet
