// The prepared statements of one database connection, each made once and
// lent out while the connection lasts.
// Thread safety: none; the Store that owns the cache serializes its use.

#ifndef ZEPRTL_PLATFORM_REGISTRY_STATEMENT_CACHE_H_
#define ZEPRTL_PLATFORM_REGISTRY_STATEMENT_CACHE_H_

#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace zeprtl {
namespace registry {

class StatementCache {
 public:
  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // `db`'s prepared statement for `sql`, a string literal: made once and
  // lent out; a statement already lent (a recursive use) is lent a private
  // copy instead. Returns SQLite's result of preparing.
  [[nodiscard]] int Borrow(sqlite3* db, const char* sql,
                           sqlite3_stmt** statement);
  // Takes a borrowed statement back, reset with its bindings cleared.
  void GiveBack(const char* sql, sqlite3_stmt* statement);
  // Finalizes every statement: before their connection closes.
  void Finalize();
  // Forgets every statement unfinalized: those of a connection inherited
  // through fork(), which belongs to the parent.
  void Drop() { prepared_.clear(); }

 private:
  struct Prepared {
    sqlite3_stmt* statement;
    bool lent;
  };

  // By the address of their SQL.
  std::unordered_map<const char*, Prepared> prepared_;
};

}  // namespace registry
}  // namespace zeprtl

#endif  // ZEPRTL_PLATFORM_REGISTRY_STATEMENT_CACHE_H_
