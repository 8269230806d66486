// Whole-registry checks for the crash and concurrency tests.

#include "tests/support/registry_state.h"

#include <stdlib.h>

#include <sqlite3.h>

#include "platform/platform.h"
#include "tests/support/registry_dump.h"

namespace {

int CollectLine(void* lines, int columns, char** values, char**) {
  std::string& text = *static_cast<std::string*>(lines);
  for (int i = 0; i < columns; ++i) {
    if (!text.empty()) text += "\n";
    text += values[i] != nullptr ? values[i] : "NULL";
  }
  return 0;
}

}  // namespace

std::string IntegrityVerdict(const std::string& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  std::string verdict;
  if (rc == SQLITE_OK) {
    rc = sqlite3_exec(db, "PRAGMA integrity_check", CollectLine, &verdict,
                      nullptr);
  }
  if (rc != SQLITE_OK)
    verdict = "cannot check: " + std::string(sqlite3_errstr(rc));
  sqlite3_close(db);
  return verdict;
}

void UseRegistryFile(const std::string& path) {
  setenv("ZEPRTL_REGISTRY", path.c_str(), 1);
  ZeprtlRegReset();
}

std::vector<std::string> DumpAllRoots() {
  std::vector<std::string> lines = DumpRegistry(HKEY_LOCAL_MACHINE, "HKLM");
  for (const std::vector<std::string>& more :
       {DumpRegistry(HKEY_CURRENT_USER, "HKCU"),
        DumpRegistry(HKEY_USERS, "HKU"),
        DumpRegistry(HKEY_CURRENT_CONFIG, "HKCC")}) {
    lines.insert(lines.end(), more.begin(), more.end());
  }
  return lines;
}
