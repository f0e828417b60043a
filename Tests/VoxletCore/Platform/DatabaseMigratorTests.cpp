#include "VoxletCore/Platform/DatabaseMigrator.hpp"
#include "VoxletCore/Platform/SQLiteError.hpp"

#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

namespace voxlet {
namespace {

std::int64_t count(DatabaseQueue& queue, const std::string& sql) {
    return queue.read([&](SQLiteConnection& db) {
        auto statement = db.prepare(sql);
        statement.step();
        return statement.int64(0);
    });
}

class DatabaseMigratorTest : public ::testing::Test {
protected:
    std::string path = (test::freshFolder() / "migrations.db").string();
    std::vector<std::string> ran;

    DatabaseMigrator twoStep() {
        DatabaseMigrator migrator;
        migrator.registerMigration("first", [this](SQLiteConnection& db) {
            ran.push_back("first");
            db.execute("CREATE TABLE a (x INTEGER)");
        });
        migrator.registerMigration("second", [this](SQLiteConnection& db) {
            ran.push_back("second");
            db.execute("CREATE TABLE b (y INTEGER)");
        });
        return migrator;
    }
};

TEST_F(DatabaseMigratorTest, AppliesEachMigrationOncePerFileInOrder) {
    {
        DatabaseQueue queue(path);
        twoStep().migrate(queue);
        EXPECT_EQ(DatabaseMigrator::appliedIdentifiers(queue), (std::vector<std::string>{"first", "second"}));
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
    DatabaseQueue reopened(path);
    twoStep().migrate(reopened); // CREATE TABLE would fail if either ran again
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
}

TEST_F(DatabaseMigratorTest, AFailingMigrationLeavesNothingAndIsRetriedNextTime) {
    DatabaseQueue queue(path);
    DatabaseMigrator failing;
    failing.registerMigration("first", [](SQLiteConnection& db) { db.execute("CREATE TABLE a (x INTEGER)"); });
    failing.registerMigration("second", [](SQLiteConnection& db) {
        db.execute("CREATE TABLE b (y INTEGER)");
        db.execute("INSERT INTO nowhere VALUES (1)");
    });
    EXPECT_THROW(failing.migrate(queue), SQLiteError);
    EXPECT_EQ(DatabaseMigrator::appliedIdentifiers(queue), std::vector<std::string>{"first"});
    EXPECT_EQ(count(queue, "SELECT count(*) FROM sqlite_master WHERE name = 'b'"), 0);

    twoStep().migrate(queue);
    EXPECT_EQ(ran, std::vector<std::string>{"second"});
    EXPECT_EQ(DatabaseMigrator::appliedIdentifiers(queue), (std::vector<std::string>{"first", "second"}));
}

TEST_F(DatabaseMigratorTest, AFileThatIsNotADatabaseIsRefusedAtOpen) {
    std::ofstream(path, std::ios::binary) << std::string(8192, 'x');
    try {
        DatabaseQueue queue(path);
        FAIL() << "opened a file that is not a database";
    } catch (const SQLiteError& error) {
        EXPECT_EQ(error.primaryResultCode(), SQLITE_NOTADB);
        EXPECT_NE(error.description().find("26"), std::string::npos) << error.description();
    }
}

TEST_F(DatabaseMigratorTest, AWriteFailsAtOnceWhileAnotherConnectionHoldsTheLock) {
    DatabaseQueue queue(path);
    twoStep().migrate(queue);
    SQLiteConnection other(path);
    other.execute("BEGIN EXCLUSIVE TRANSACTION");
    try {
        queue.write([](SQLiteConnection& db) { db.execute("INSERT INTO a VALUES (1)"); });
        FAIL() << "wrote through a lock";
    } catch (const SQLiteError& error) {
        EXPECT_EQ(error.primaryResultCode(), SQLITE_BUSY);
    }
    other.execute("ROLLBACK");
    queue.write([](SQLiteConnection& db) { db.execute("INSERT INTO a VALUES (1)"); });
    EXPECT_EQ(count(queue, "SELECT count(*) FROM a"), 1);
}

TEST_F(DatabaseMigratorTest, AWriteThatThrowsIsRolledBack) {
    DatabaseQueue queue(path);
    twoStep().migrate(queue);
    EXPECT_THROW(queue.write([](SQLiteConnection& db) {
        db.execute("INSERT INTO a VALUES (1)");
        throw std::runtime_error("abandoned");
    }),
                 std::runtime_error);
    EXPECT_EQ(count(queue, "SELECT count(*) FROM a"), 0);
    EXPECT_EQ(count(queue, "PRAGMA foreign_keys"), 1);
}

} // namespace
} // namespace voxlet
