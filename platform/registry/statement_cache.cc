// The prepared statements of a connection.

#include "platform/registry/statement_cache.h"

#include <new>

#include <sqlite3.h>

namespace zeprtl {
namespace registry {

int StatementCache::Borrow(sqlite3* db, const char* sql,
                           sqlite3_stmt** statement) {
  *statement = nullptr;
  // Entries are keyed by the pointer itself, so equal SQL text at two different addresses gets two
  // separate entries.
  auto found = prepared_.find(sql);
  if (found != prepared_.end() && !found->second.lent) {
    found->second.lent = true;
    *statement = found->second.statement;
    return SQLITE_OK;
  }
  if (found != prepared_.end()) {
    // While the cached statement is lent out, the caller gets an uncached copy; GiveBack finds
    // that the pointer differs and finalizes it.
    return sqlite3_prepare_v2(db, sql, -1, statement, nullptr);
  }
  int rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, statement,
                              nullptr);
  if (rc != SQLITE_OK) return rc;
  try {
    // The entry starts out lent to this caller. If the insert fails, the new statement is
    // finalized so that it does not leak.
    prepared_.emplace(sql, Prepared{*statement, true});
  } catch (const std::bad_alloc&) {
    sqlite3_finalize(*statement);
    *statement = nullptr;
    return SQLITE_NOMEM;
  }
  return SQLITE_OK;
}

void StatementCache::GiveBack(const char* sql, sqlite3_stmt* statement) {
  auto found = prepared_.find(sql);
  if (found == prepared_.end() || found->second.statement != statement) {
    sqlite3_finalize(statement);  // a private copy
    return;
  }
  // The statement is reset and its bindings cleared before it is marked free, so the next borrower
  // starts fresh.
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  found->second.lent = false;
}

void StatementCache::Finalize() {
  for (auto& entry : prepared_) sqlite3_finalize(entry.second.statement);
  prepared_.clear();
}

}  // namespace registry
}  // namespace zeprtl
