// Whole-registry-file checks for the crash and concurrency tests.

#include "tests/support/registry_state.h"

#include <stdlib.h>

#include <sqlite3.h>

#include "platform/platform.h"

namespace {

int CollectLine(void* lines, int columns, char** values, char**) {
  std::string& text = *static_cast<std::string*>(lines);
  for (int i = 0; i < columns; ++i) {
    // Every column of every row becomes its own line, with a null column shown as "NULL".
    // Returning 0 lets sqlite3_exec go on to the next row.
    if (!text.empty()) text += "\n";
    text += values[i] != nullptr ? values[i] : "NULL";
  }
  return 0;
}

}  // namespace

std::string IntegrityVerdict(const std::string& path) {
  sqlite3* db = nullptr;
  // No SQLITE_OPEN_CREATE, so a missing file fails instead of being made.
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  std::string verdict;
  if (rc == SQLITE_OK) {
    rc = sqlite3_exec(db, "PRAGMA integrity_check", CollectLine, &verdict,
                      nullptr);
  }
  // An open or exec error replaces any collected lines with SQLite's error text.
  if (rc != SQLITE_OK)
    verdict = "cannot check: " + std::string(sqlite3_errstr(rc));
  sqlite3_close(db);
  return verdict;
}

void UseRegistryFile(const std::string& path) {
  setenv("ZEPRTL_REGISTRY", path.c_str(), 1);
  // The reset makes the next registry call open the new file.
  ZeprtlRegReset();
}
