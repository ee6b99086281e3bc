// The SQL layer's statements sent together and statements left to go out with the commit, on
// SQLite and on PostgreSQL: answers in order, errors of the right kind, and a connection that
// goes on serving after one.
#include <gtest/gtest.h>

#include <algorithm>

#include "server/config.h"
#include "server/sql.h"
#include "server_harness.h"

namespace quillow::test {
namespace {

using server::SqlStatement;
using server::SqlValue;

class SqlDriver : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        dir_ = makeTempDir("quillow-sql-");
        if (GetParam() == "postgres") {
            auto* cluster = PostgresCluster::instance();
            if (!cluster) GTEST_SKIP() << "PostgreSQL tests skipped: " << PostgresCluster::whyUnavailable();
            db_ = server::openPostgres(cluster->newDatabase());
        } else {
            db_ = server::openSqlite((dir_ / "t.sqlite").string());
        }
        db_->exec("CREATE TABLE t (k TEXT PRIMARY KEY, v BIGINT NOT NULL)");
    }
    void TearDown() override {
        db_.reset();
        std::filesystem::remove_all(dir_);
    }
    static SqlStatement insert(const std::string& k, std::int64_t v) {
        return {"INSERT INTO t (k, v) VALUES (?, ?) RETURNING v", {k, v}};
    }
    std::vector<std::string> keys() {
        std::vector<std::string> out;
        for (auto& row : db_->query("SELECT k FROM t ORDER BY k", {})) out.push_back(row[0].value_or(""));
        return out;
    }

    std::filesystem::path dir_;
    std::unique_ptr<server::SqlDb> db_;
};

TEST_P(SqlDriver, StatementsSentTogetherAnswerInOrderAndStopAtTheFirstError) {
    auto answers = db_->queryEach({insert("a", 1), {"SELECT COUNT(*) FROM t", {}}, insert("b", 2)});
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].at(0).at(0).value_or(""), "1");
    EXPECT_EQ(answers[1].at(0).at(0).value_or(""), "1") << "the count sees the insert before it";
    EXPECT_EQ(answers[2].at(0).at(0).value_or(""), "2");

    // A taken key in the middle: told apart as such; the statement after it does not run (and on
    // PostgreSQL, outside a transaction, the one before it is undone with it).
    EXPECT_THROW(db_->queryEach({insert("c", 3), insert("a", 4), insert("d", 5)}), server::SqlUniqueViolation);
    auto stored = keys();
    EXPECT_EQ(std::count(stored.begin(), stored.end(), "d"), 0);
    EXPECT_THROW(db_->queryEach({{"SELECT v FROM no_such_table", {}}, insert("e", 6)}), server::SqlError);
    EXPECT_EQ(keys(), stored);
    // The connection serves the next statements, alone or together.
    EXPECT_EQ(db_->query("SELECT v FROM t WHERE k = ?", {std::string("b")}).at(0).at(0).value_or(""), "2");
    EXPECT_EQ(db_->queryEach({insert("f", 7)}).at(0).at(0).at(0).value_or(""), "7");
    EXPECT_TRUE(db_->queryEach({}).empty());
}

TEST_P(SqlDriver, StatementsLeftForTheCommitRunInOrderAndTheirErrorsUndoTheTransaction) {
    db_->beginWrite();
    db_->execLater("INSERT INTO t (k, v) VALUES (?, ?)", {std::string("a"), std::int64_t{1}});
    db_->execLater("UPDATE t SET v = v + 10 WHERE k = ?", {std::string("a")});
    // A statement waited for sees what was left before it.
    EXPECT_EQ(db_->query("SELECT v FROM t WHERE k = ?", {std::string("a")}).at(0).at(0).value_or(""), "11");
    db_->execLater("INSERT INTO t (k, v) VALUES (?, ?)", {std::string("b"), std::int64_t{2}});
    db_->commit();
    EXPECT_EQ(keys(), (std::vector<std::string>{"a", "b"}));

    // A failing statement among those left: its error comes by the commit at the latest, and
    // nothing of the transaction stays.
    db_->beginWrite();
    EXPECT_THROW(
        {
            db_->execLater("INSERT INTO t (k, v) VALUES (?, ?)", {std::string("c"), std::int64_t{3}});
            db_->execLater("INSERT INTO t (k, v) VALUES (?, ?)", {std::string("a"), std::int64_t{4}});
            db_->execLater("INSERT INTO t (k, v) VALUES (?, ?)", {std::string("d"), std::int64_t{5}});
            db_->commit();
        },
        server::SqlUniqueViolation);
    db_->rollback();
    EXPECT_EQ(keys(), (std::vector<std::string>{"a", "b"}));

    // A transaction that only waits is committed with nothing sent; the next one works as before.
    db_->beginWrite();
    db_->commit();
    db_->beginWrite();
    db_->execLater("DELETE FROM t WHERE k = ?", {std::string("b")});
    db_->commit();
    EXPECT_EQ(keys(), (std::vector<std::string>{"a"}));
    EXPECT_EQ(db_->query("SELECT v FROM t WHERE k = ?", {std::string("a")}).at(0).at(0).value_or(""), "11");
}

// SQLite syncs each commit unless told to sync at checkpoints only (the --sqlite-sync setting).
TEST(SqliteDurability, CommitsAreSyncedUnlessToldOtherwise) {
    const auto dir = makeTempDir("quillow-sql-sync-");
    const struct {
        bool fullSync;
        const char* synchronous;  // PRAGMA synchronous: 2 FULL, 1 NORMAL
    } cases[] = {{true, "2"}, {false, "1"}};
    for (const auto& c : cases) {
        server::SqlOpenOptions options;
        options.fullSync = c.fullSync;
        auto db = server::openSqlite((dir / "t.sqlite").string(), options);
        EXPECT_EQ(db->query("PRAGMA synchronous", {})[0][0], c.synchronous);
    }
    const auto parsed = server::parseCommandLine({"--sqlite-sync", "normal"});
    ASSERT_TRUE(parsed.config);
    EXPECT_FALSE(parsed.config->sqliteFullSync);
    EXPECT_TRUE(server::parseCommandLine({}).config->sqliteFullSync);
    EXPECT_EQ(server::parseCommandLine({"--sqlite-sync", "sometimes"}).exitCode, 2);
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Drivers, SqlDriver, ::testing::Values("sqlite", "postgres"),
                         [](const auto& test) { return test.param; });

}  // namespace
}  // namespace quillow::test
