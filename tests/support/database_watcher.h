// Watches a registry database from the test process: a connection of the
// test's own stays open on it, so a tool that exits does not fold the
// write-ahead log back into the file on closing (only an explicit flush
// does). Compares what the database holds, log included, with what the
// database file alone holds.

#ifndef ZEPRTL_TESTS_SUPPORT_DATABASE_WATCHER_H_
#define ZEPRTL_TESTS_SUPPORT_DATABASE_WATCHER_H_

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <sqlite3.h>

#include "tests/support/file_bytes.h"

// Copies a file in a child process. Closing any descriptor of a file drops
// every lock this process holds on it, SQLite's included; the child's
// descriptors leave the parent's locks alone.
inline bool CopyFileInChild(const std::string& from, const std::string& to) {
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    _exit(CopyFile(from, to) ? 0 : 1);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

class DatabaseWatcher {
 public:
  explicit DatabaseWatcher(const std::string& path) : path_(path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) return;
    (void)Fingerprint(db_);  // joins the log's readers
  }
  ~DatabaseWatcher() { sqlite3_close(db_); }
  DatabaseWatcher(const DatabaseWatcher&) = delete;
  DatabaseWatcher& operator=(const DatabaseWatcher&) = delete;

  // The keys and values as the database holds them now.
  std::string Current() { return Fingerprint(db_); }

  // The same, from a copy of the database file without its log.
  std::string InFileAlone() {
    const std::string copy = path_ + ".file-alone";
    sqlite3* db = nullptr;
    std::string print = "unreadable";
    if (CopyFileInChild(path_, copy) &&
        sqlite3_open(copy.c_str(), &db) == SQLITE_OK) {
      print = Fingerprint(db);
    }
    sqlite3_close(db);
    for (const char* suffix : {"", "-wal", "-shm"})
      unlink((copy + suffix).c_str());
    return print;
  }

 private:
  static std::string Fingerprint(sqlite3* db) {
    constexpr char kSql[] =
        "SELECT (SELECT count(*) || '/' || total(readOnly) || '/' ||"
        " group_concat(name, ',') FROM keys) || ' | ' ||"
        " (SELECT count(*) || '/' || group_concat(name || '=' || hex(data), "
        "',')"
        " FROM vals)";
    sqlite3_stmt* query = nullptr;
    std::string print = "unreadable";
    if (sqlite3_prepare_v2(db, kSql, -1, &query, nullptr) == SQLITE_OK &&
        sqlite3_step(query) == SQLITE_ROW &&
        sqlite3_column_text(query, 0) != nullptr) {
      print = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
    }
    sqlite3_finalize(query);
    return print;
  }

  const std::string path_;
  sqlite3* db_ = nullptr;
};

#endif  // ZEPRTL_TESTS_SUPPORT_DATABASE_WATCHER_H_
