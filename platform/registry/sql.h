// Small helpers over SQLite for the registry: a prepared statement that owns
// itself and reports failures through the Store, and the encodings of stored
// names and times.
// Thread safety: used only inside Store::Run, under the store's mutex.

#ifndef ZEPRTL_PLATFORM_REGISTRY_SQL_H_
#define ZEPRTL_PLATFORM_REGISTRY_SQL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry/store.h"

struct sqlite3_stmt;

namespace zeprtl {
namespace registry {

// The name as compared: every UTF-16 unit case-folded by the platform's
// fixed table, big-endian, so that byte order of the blobs is the ordinal
// order of the folded units. The blobs are stored: a change of the table is
// a change of the database's format version.
std::vector<BYTE> FoldedName(const std::u16string& name);

// The current time in FILETIME units (100 ns since 1601-01-01 UTC).
int64_t FileTimeNow();

// One statement, borrowed on construction from the connection's prepared
// statements and handed back on destruction, reset with its bindings cleared,
// whatever path the caller left by. Binding only stores parameters; a failed
// preparation shows in Step(). Every piece of data reaches SQL through Bind*;
// SQL text is a string literal, whose address keys its prepared statement.
class Statement {
 public:
  template <size_t N>
  Statement(Store* store, const char (&sql)[N])
      : Statement(store, &sql[0], 0) {}
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void BindInt(int index, int64_t value);
  void BindText(int index, const std::u16string& text);
  void BindText(int index, const char* utf8);
  void BindBlob(int index, const std::vector<BYTE>& bytes);

  // SQLITE_ROW, SQLITE_DONE or a failure (then see Error()).
  int Step();
  // The failure of the last Step (or of preparing), translated and recorded.
  [[nodiscard]] DWORD Error();

  int64_t Int(int column);
  std::string Text(int column);
  // The column's text as UTF-16, decoded from the stored UTF-8 exactly:
  // SQLite's own conversion would read U+FFFE and U+FFFF as U+FFFD. Text
  // that is not UTF-8 (a name an earlier build stored from an unpaired
  // surrogate) as SQLite converts it.
  std::u16string Text16(int column);
  std::vector<BYTE> Blob(int column);

 private:
  Statement(Store* store, const char* sql, int);

  Store* const store_;
  const char* const sql_;
  sqlite3_stmt* statement_ = nullptr;
  int status_;
};

}  // namespace registry
}  // namespace zeprtl

#endif  // ZEPRTL_PLATFORM_REGISTRY_SQL_H_
