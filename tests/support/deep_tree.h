// Trees deeper than any registry call makes, written straight into the
// registry's database file as a damaged or hostile file would hold them, and
// a thread with a small stack to walk them on.

#ifndef ZEPRTL_TESTS_SUPPORT_DEEP_TREE_H_
#define ZEPRTL_TESTS_SUPPORT_DEEP_TREE_H_

#include <pthread.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/platform.h"

// Adds beneath HKEY_CURRENT_USER\`top` (made when missing) a chain of
// `levels` keys, each named "d", in the registry file at `path`. The
// platform's connection is closed first and opened anew afterwards.
inline void PlantDeepChain(const std::string& path, const std::string& top,
                           int levels) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, top.c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ZeprtlRegReset();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* find = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(
                db, "SELECT id FROM keys WHERE parent = 2 AND name = ?", -1,
                &find, nullptr),
            SQLITE_OK);
  sqlite3_bind_text(find, 1, top.c_str(), -1, SQLITE_TRANSIENT);
  ASSERT_EQ(sqlite3_step(find), SQLITE_ROW);
  sqlite3_int64 parent = sqlite3_column_int64(find, 0);
  sqlite3_finalize(find);
  // The folded name of "d": "D", upper-cased, one UTF-16 unit, big-endian as
  // stored.
  sqlite3_stmt* insert = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "INSERT INTO keys(parent, name, fold, lastWrite)"
                               " VALUES(?, 'd', X'0044', 0)",
                               -1, &insert, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
  for (int i = 0; i < levels; ++i) {
    sqlite3_bind_int64(insert, 1, parent);
    ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_reset(insert);
    parent = sqlite3_last_insert_rowid(db);
  }
  sqlite3_finalize(insert);
  ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_close(db), SQLITE_OK);
}

// "top\d\d...\d" with `levels` "d"s.
inline std::string DeepPath(const std::string& top, int levels) {
  std::string path = top;
  for (int i = 0; i < levels; ++i) path += "\\d";
  return path;
}

// Runs `body` to its end on a thread whose stack is `bytes` long.
inline void RunOnSmallStack(size_t bytes, const std::function<void()>& body) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
  pthread_t thread;
  auto start = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, start,
                           const_cast<std::function<void()>*>(&body)),
            0);
  EXPECT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attributes);
}

#endif  // ZEPRTL_TESTS_SUPPORT_DEEP_TREE_H_
