#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Platform/SQLiteStatement.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

struct sqlite3;

namespace voxlet {

// One SQLite connection with the project's default settings: read-write,
// created when missing, extended result codes, foreign keys enforced, the
// rollback journal in its default mode and a 16 MiB page cache. A locked
// database fails at once unless the options give a busy time-out. Not safe
// for concurrent use: DatabaseQueue serialises it.
class VOXLET_CORE_EXPORT SQLiteConnection {
public:
    struct Options {
        // How long a statement waits for another connection's lock before it
        // fails with SQLITE_BUSY; zero fails at once.
        std::chrono::milliseconds busyTimeout{0};
    };

    // Opens the file and reads its header, so a file that is not a database
    // fails here (SQLITE_NOTADB) rather than at the first statement.
    explicit SQLiteConnection(const std::string& path) : SQLiteConnection(path, Options{}) {}
    SQLiteConnection(const std::string& path, Options options);

    // SQLite's own check of the file's pages (PRAGMA quick_check): none when
    // the file is sound, else what the check reported. Reads the whole file.
    std::optional<std::string> quickCheckProblem();
    ~SQLiteConnection();
    SQLiteConnection(const SQLiteConnection&) = delete;
    SQLiteConnection& operator=(const SQLiteConnection&) = delete;

    // Runs one or more statements that take no parameters.
    void execute(std::string_view sql);
    SQLiteStatement prepare(std::string_view sql);

    // Rows changed by the last INSERT, UPDATE or DELETE.
    std::int64_t changes() const;
    bool isInTransaction() const;

    // Runs body inside BEGIN IMMEDIATE ... COMMIT; rolls back and rethrows when
    // body or the commit throws.
    template <class Body>
    auto inTransaction(Body&& body) {
        execute("BEGIN IMMEDIATE TRANSACTION");
        try {
            if constexpr (std::is_void_v<decltype(body(*this))>) {
                body(*this);
                execute("COMMIT TRANSACTION");
            } else {
                auto result = body(*this);
                execute("COMMIT TRANSACTION");
                return result;
            }
        } catch (...) {
            rollbackQuietly();
            throw;
        }
    }

    const std::string& path() const noexcept { return path_; }
    sqlite3* handle() noexcept { return db_; }

private:
    void rollbackQuietly() noexcept;

    sqlite3* db_ = nullptr;
    std::string path_;
};

} // namespace voxlet
