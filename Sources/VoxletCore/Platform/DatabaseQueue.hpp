#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Platform/SQLiteConnection.hpp"

#include <mutex>
#include <string>

namespace voxlet {

// The one connection of a database file, with every statement serialised on
// it: a write runs in its own transaction, a read on the same connection
// outside one. Callers on any thread wait for their turn.
class VOXLET_CORE_EXPORT DatabaseQueue {
public:
    // Opens the connection (see SQLiteConnection); throws SQLiteError.
    explicit DatabaseQueue(const std::string& path, SQLiteConnection::Options options = {})
        : connection_(path, options) {}

    const std::string& path() const noexcept { return connection_.path(); }

    // body(SQLiteConnection&) inside BEGIN IMMEDIATE ... COMMIT, rolled back
    // when it throws.
    template <class Body>
    auto write(Body&& body) {
        std::lock_guard lock(mutex_);
        return connection_.inTransaction(std::forward<Body>(body));
    }

    // body(SQLiteConnection&) with the connection to itself.
    template <class Body>
    auto read(Body&& body) {
        std::lock_guard lock(mutex_);
        return body(connection_);
    }

private:
    std::mutex mutex_;
    SQLiteConnection connection_;
};

} // namespace voxlet
