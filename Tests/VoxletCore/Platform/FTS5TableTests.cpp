/*
 * Checks that a full-text index stays in step with the table it covers, using a real SQLite
 * database in a fresh folder. SetUp stores a row before it creates the index, so every test starts
 * with content that the triggers never saw. The tests then change `notes` alone and query through
 * the index, which shows whether the triggers carried the change over.
 */
#include "VoxletCore/Platform/DatabaseQueue.hpp"
#include "VoxletCore/Platform/FTS5Table.hpp"

#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

namespace voxlet {
namespace {

class FTS5TableTest : public ::testing::Test {
protected:
    DatabaseQueue queue{(test::freshFolder() / "fts.db").string()};
    FTS5Table table{"notes_fts", "notes", {"title", "body"}};

    void SetUp() override {
        // The order matters: the row has to be in place before table.create runs, or the test of
        // earlier rows would pass through the insert trigger instead.
        queue.write([](SQLiteConnection& db) {
            db.execute("CREATE TABLE notes (title TEXT NOT NULL, body TEXT)");
            db.execute("INSERT INTO notes VALUES ('before index', 'already here')");
        });
        queue.write([&](SQLiteConnection& db) { table.create(db); });
    }

    // Joins the index to `notes` by rowid, so a hit is reported by the title of its row. Sorting
    // by title keeps the result independent of ranking.
    std::vector<std::string> titlesMatching(const std::string& pattern) {
        return queue.read([&](SQLiteConnection& db) {
            auto statement = db.prepare(
                "SELECT notes.title FROM notes JOIN notes_fts ON notes_fts.rowid = notes.rowid "
                "WHERE notes_fts MATCH ? ORDER BY notes.title");
            statement.bindText(1, std::string_view(pattern));
            std::vector<std::string> titles;
            while (statement.step()) titles.push_back(statement.text(0));
            return titles;
        });
    }

    void checkIndexIntegrity() {
        // Inserting into the column named after the table is an FTS5 command and adds no row. It
        // fails with an error when the index is found to be inconsistent.
        queue.write([](SQLiteConnection& db) { db.execute("INSERT INTO notes_fts(notes_fts) VALUES('integrity-check')"); });
    }
};

TEST_F(FTS5TableTest, IndexesRowsThatWereThereBeforeItsCreation) {
    EXPECT_EQ(titlesMatching("already"), std::vector<std::string>{"before index"});
    checkIndexIntegrity();
}

TEST_F(FTS5TableTest, TriggersFollowInsertUpdateAndDelete) {
    queue.write([](SQLiteConnection& db) {
        db.execute("INSERT INTO notes VALUES ('first', 'apples and pears')");
        // A NULL body must not stop the row from being indexed: it is still found by its title.
        db.execute("INSERT INTO notes VALUES ('second', NULL)");
    });
    EXPECT_EQ(titlesMatching("pears"), std::vector<std::string>{"first"});
    EXPECT_EQ(titlesMatching("second"), std::vector<std::string>{"second"});

    queue.write([](SQLiteConnection& db) { db.execute("UPDATE notes SET body = 'plums' WHERE title = 'first'"); });
    // An update has to take the old words out of the index as well as put the new ones in.
    EXPECT_TRUE(titlesMatching("pears").empty());
    EXPECT_EQ(titlesMatching("plums"), std::vector<std::string>{"first"});

    queue.write([](SQLiteConnection& db) { db.execute("DELETE FROM notes WHERE title = 'first'"); });
    EXPECT_TRUE(titlesMatching("plums").empty());
    checkIndexIntegrity();
}

TEST_F(FTS5TableTest, DefaultTokenizerFoldsCaseAndDiacritics) {
    queue.write([](SQLiteConnection& db) { db.execute("INSERT INTO notes VALUES ('accent', 'Crème Brûlée')"); });
    // The folding applies to the stored text and to the query alike, so "BRULEE" finds "Brûlée".
    EXPECT_EQ(titlesMatching("creme"), std::vector<std::string>{"accent"});
    EXPECT_EQ(titlesMatching("BRULEE"), std::vector<std::string>{"accent"});
}

TEST_F(FTS5TableTest, CreatesTheNamedTriggers) {
    auto names = queue.read([](SQLiteConnection& db) {
        auto statement = db.prepare("SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name");
        std::vector<std::string> found;
        while (statement.step()) found.push_back(statement.text(0));
        return found;
    });
    EXPECT_EQ(names, (std::vector<std::string>{"__notes_fts_ad", "__notes_fts_ai", "__notes_fts_au"}));
}

} // namespace
} // namespace voxlet
