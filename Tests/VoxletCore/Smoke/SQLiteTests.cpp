#include "Support/TestEnvironment.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

struct CloseDatabase {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;

Database open(const std::string& path) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    Database owned(db);
    EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(db);
    return owned;
}

void exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
}

// Rows whose text matches, the pattern bound as a parameter.
std::vector<std::string> search(sqlite3* db, const std::string& pattern) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT body FROM notes WHERE notes MATCH ?1 ORDER BY bm25(notes)", -1,
                                 &statement, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_bind_text(statement, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<std::string> rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    sqlite3_finalize(statement);
    return rows;
}

} // namespace

TEST(SQLite, fullTextSearchWorksInARealFileAcrossReopening) {
    ASSERT_EQ(sqlite3_compileoption_used("ENABLE_FTS5"), 1);
    const auto path = (voxlet::test::freshFolder() / "history.db").string();
    {
        auto db = open(path);
        exec(db.get(), "CREATE VIRTUAL TABLE notes USING fts5(body, tokenize = 'unicode61 remove_diacritics 2')");
        exec(db.get(), "INSERT INTO notes(body) VALUES ('Meet at the café at noon'), ('The cafeteria is closed'),"
                       " ('Nothing to see here')");
    }
    auto db = open(path);
    EXPECT_THAT(search(db.get(), "cafe"), ElementsAre("Meet at the café at noon"));
    EXPECT_THAT(search(db.get(), "caf*"), ::testing::UnorderedElementsAre("Meet at the café at noon",
                                                                          "The cafeteria is closed"));
    EXPECT_THAT(search(db.get(), "absent"), IsEmpty());
}
