// The statement cache of a connection: one statement per SQL text, lent
// out, and a private copy for a use that finds it lent.

#include "platform/registry/statement_cache.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

constexpr char kCount[] = "SELECT count(*) FROM sqlite_master";

class StatementCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
  }
  void TearDown() override {
    cache_.Finalize();
    // Every statement was given back or finalized: the close does not wait.
    EXPECT_EQ(sqlite3_close(db_), SQLITE_OK);
  }

  sqlite3* db_ = nullptr;
  zeprtl::registry::StatementCache cache_;
};

TEST_F(StatementCacheTest, GivenBackStatementIsLentAgainReset) {
  sqlite3_stmt* first = nullptr;
  ASSERT_EQ(cache_.Borrow(db_, kCount, &first), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(first), SQLITE_ROW);
  cache_.GiveBack(kCount, first);
  sqlite3_stmt* again = nullptr;
  ASSERT_EQ(cache_.Borrow(db_, kCount, &again), SQLITE_OK);
  EXPECT_EQ(again, first);
  EXPECT_EQ(sqlite3_stmt_busy(again), 0);
  cache_.GiveBack(kCount, again);
}

TEST_F(StatementCacheTest, StatementLentAlreadyIsLentAPrivateCopy) {
  sqlite3_stmt* outer = nullptr;
  ASSERT_EQ(cache_.Borrow(db_, kCount, &outer), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(outer), SQLITE_ROW);
  sqlite3_stmt* inner = nullptr;
  ASSERT_EQ(cache_.Borrow(db_, kCount, &inner), SQLITE_OK);
  EXPECT_NE(inner, outer);
  ASSERT_EQ(sqlite3_step(inner), SQLITE_ROW);
  // The outer use is not disturbed by the inner one.
  EXPECT_EQ(sqlite3_column_int64(outer, 0), 0);
  cache_.GiveBack(kCount, inner);  // finalized: the copy is not kept
  cache_.GiveBack(kCount, outer);
  sqlite3_stmt* next = nullptr;
  ASSERT_EQ(cache_.Borrow(db_, kCount, &next), SQLITE_OK);
  EXPECT_EQ(next, outer);
  cache_.GiveBack(kCount, next);
}

}  // namespace
