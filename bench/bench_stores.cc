// Generating the benchmarks' stores, and the raw SQLite baseline.

#include "bench/bench_stores.h"

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "platform/platform.h"

namespace bench {
namespace {

// Called for each entry of the run's folder. The result of remove() is ignored and 0 is returned,
// so the walk goes on past any entry that cannot be removed.
int RemoveEntry(const char* path, const struct stat*, int, FTW*) {
  (void)remove(path);
  return 0;
}

// FTW_DEPTH visits a folder's contents before the folder itself, so its files are gone by the time
// remove() reaches it. FTW_PHYS treats links as links and does not follow them. 16 bounds the
// descriptors the walk holds open.
void RemoveRunFolder() {
  (void)nftw(RunFolder().c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  // On failure this aborts with SQLite's message, so every statement it returns is usable.
  // SQLITE_PREPARE_PERSISTENT marks the statement as kept for the connection's life.
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement,
                         nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "bench: cannot prepare %s: %s\n", sql,
                 sqlite3_errmsg(db));
    std::abort();
  }
  return statement;
}

// fold(text): the folded blob of an ASCII name, for generating rows in SQL.
void FoldFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
  // A NULL argument folds as an empty string, which gives a zero-length blob.
  const unsigned char* text = sqlite3_value_text(arguments[0]);
  const std::vector<unsigned char> fold = Folded(
      text == nullptr ? std::string() : reinterpret_cast<const char*>(text));
  sqlite3_result_blob(context, fold.data(), static_cast<int>(fold.size()),
                      SQLITE_TRANSIENT);
}

// Makes the key `path` beneath `root` through the registry, so that the
// file has its schema and the key; returns the key's identity, found from
// the key of identity `from` down the names `steps`.
int64_t MakeKey(const std::string& file, HKEY root, const char* path,
                int64_t from, const std::vector<const char*>& steps) {
  HKEY key = nullptr;
  // Creating the key through the platform lays down the file's schema and the key's path, which
  // the raw connection below then reads.
  if (RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    std::fprintf(stderr, "bench: cannot create %s in %s\n", path, file.c_str());
    std::abort();
  }
  RegCloseKey(key);
  // Closes what the platform has open before a second connection opens the same file.
  ZeprtlRegReset();
  RawStore raw(file, "OFF");
  int64_t id = from;
  // Each step looks up one child by its folded name beneath the last id. From kCurrentUserKeyId,
  // the steps Software, Classes, CLSID end at the user's CLSID key; a missing step gives 0.
  for (const char* step : steps) id = raw.FindChild(id, Folded(step));
  return id;
}

// Adds class keys `first` to `first` + `count` - 1 beneath key `parent` of
// the file, with SQL; with `servers`, each with an InprocServer32 key whose
// default value names a server file.
void FillClasses(const std::string& path, int64_t parent, int64_t first,
                 int64_t count, bool servers) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  // fold() is registered so that generated rows get the same bytes Folded gives the lookups in
  // C++. synchronous OFF and a 64 MiB cache (-65536 is in KiB) serve the bulk insert.
  sqlite3_create_function(db, "fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                          nullptr, FoldFunction, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA synchronous=OFF; PRAGMA cache_size=-65536", nullptr,
               nullptr, nullptr);
  const std::string id = std::to_string(parent);
  // The server path as REG_SZ bytes, then spelled as hex so it can go into the SQL as the blob
  // literal x'...'.
  const std::vector<unsigned char> text =
      StoredText("/usr/lib/zeprtl/bench.so");
  std::string hex;
  for (unsigned char byte : text) {
    char pair[3];
    std::snprintf(pair, sizeof(pair), "%02X", byte);
    hex += pair;
  }
  // The recursive CTE counts i from `first` while i + 1 < first + count, so first 0 and count 3
  // give 0, 1, 2. Each name is formatted as ClassName formats it and is folded in SQL, and the
  // whole batch is one transaction.
  std::string sql =
      "BEGIN;"
      "WITH RECURSIVE n(i) AS (SELECT " +
      std::to_string(first) + " UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
      std::to_string(first + count) +
      ") INSERT INTO keys(parent, name, fold, lastWrite)"
      " SELECT " +
      id +
      ", printf('{%08X-0000-4000-8000-%012X}', i, i),"
      " fold(printf('{%08X-0000-4000-8000-%012X}', i, i)), 0 FROM n;";
  // Each child of `parent` then gets an InprocServer32 key, and each of those gets a default
  // value. That value has position 1, an empty name and an empty fold blob, as BindFold binds the
  // default name, type 1, and the server path's bytes as data.
  if (servers) {
    sql +=
        "INSERT INTO keys(parent, name, fold, lastWrite)"
        " SELECT id, 'InprocServer32', fold('InprocServer32'), 0 FROM keys"
        " WHERE parent = " +
        id +
        ";"
        "INSERT INTO vals(key, position, name, fold, type, data)"
        " SELECT id, 1, '', x'', 1, x'" +
        hex +
        "' FROM keys WHERE parent IN"
        " (SELECT id FROM keys WHERE parent = " +
        id + ");";
  }
  // The TRUNCATE checkpoint copies the WAL into the database file and empties the WAL, so all rows
  // sit in the main file afterwards.
  sql += "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);";
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "bench: cannot fill %s: %s\n", path.c_str(), error);
    std::abort();
  }
  sqlite3_close(db);
}

void Generate(const std::string& path, int64_t classes, bool servers) {
  UseRegistry(path);
  const int64_t clsid =
      MakeKey(path, HKEY_CLASSES_ROOT, "CLSID", kClassesKeyId, {"CLSID"});
  FillClasses(path, clsid, 0, classes, servers);
}

}  // namespace

const std::string& RunFolder() {
  // Made once per process, on the first call: under /dev/shm when it is writable, else /tmp.
  // mkdtemp replaces XXXXXX with a unique suffix and creates the folder; failure ends the process.
  static const std::string folder = [] {
    std::string pattern =
        std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
        "/zeprtl-bench-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
      std::perror("zeprtl_bench: cannot make the run's folder");
      std::exit(1);
    }
    return pattern;
  }();
  static const bool removing = std::atexit(RemoveRunFolder) == 0;
  (void)removing;
  return folder;
}

const std::string& StoreOfKeys(int64_t keys) {
  // Memoized per count, so each store is generated once per run. std::map keeps the returned
  // reference valid as later counts are added.
  static std::map<int64_t, std::string> stores;
  auto found = stores.find(keys);
  if (found != stores.end()) return found->second;
  const std::string path =
      RunFolder() + "/store-" + std::to_string(keys) + ".db";
  // Half the keys are classes and half are their InprocServer32 keys: 1000 keys give 500 classes,
  // each with one sub-key.
  Generate(path, keys / 2, true);
  return stores[keys] = path;
}

const std::string& StoreOfSubKeys(int64_t subKeys) {
  static std::map<int64_t, std::string> stores;
  auto found = stores.find(subKeys);
  if (found != stores.end()) return found->second;
  const std::string path =
      RunFolder() + "/flat-" + std::to_string(subKeys) + ".db";
  Generate(path, subKeys, false);
  return stores[subKeys] = path;
}

const HiveFiles& HivesOfSubKeys(int64_t subKeys) {
  static std::map<int64_t, HiveFiles> hives;
  auto found = hives.find(subKeys);
  if (found != hives.end()) return found->second;
  const std::string base = RunFolder() + "/hives-" + std::to_string(subKeys);
  HiveFiles files{base + "-machine.db", base + "-user.db"};
  // The hive variables are set before MakeKey so that its registry call writes into these two
  // files.
  UseHives(files);
  const int64_t machine =
      MakeKey(files.machine, HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\CLSID",
              kClassesKeyId, {"CLSID"});
  // The hives are set again here; each MakeKey ends by resetting the platform.
  UseHives(files);
  const int64_t user =
      MakeKey(files.user, HKEY_CURRENT_USER, "Software\\Classes\\CLSID",
              kCurrentUserKeyId, {"Software", "Classes", "CLSID"});
  // For 1000 sub-keys, half is 500 and the user's file gets 0..499. The machine's starts at 500 -
  // 50 = 450 and holds 1000 - 500 + 50 = 550 keys, 450..999, so 450..499 lie in both files.
  const int64_t half = subKeys / 2;
  FillClasses(files.user, user, 0, half, false);
  FillClasses(files.machine, machine, half - half / 10,
              subKeys - half + half / 10, false);
  return hives[subKeys] = files;
}

void UseHives(const HiveFiles& hives) {
  // Clears the single-file variable that UseRegistry sets; the reset then closes what the platform
  // has open.
  unsetenv("ZEPRTL_REGISTRY");
  setenv("ZEPRTL_MACHINE_REGISTRY", hives.machine.c_str(), 1);
  setenv("ZEPRTL_USER_REGISTRY", hives.user.c_str(), 1);
  ZeprtlRegReset();
}

void UseRegistry(const std::string& path) {
  setenv("ZEPRTL_REGISTRY", path.c_str(), 1);
  ZeprtlRegReset();
}

std::string ClassName(int64_t index) {
  char name[64];
  // Uses the same format as the SQL printf in FillClasses, so names built here match the generated
  // rows: 255 gives {000000FF-0000-4000-8000-0000000000FF}.
  std::snprintf(name, sizeof(name), "{%08llX-0000-4000-8000-%012llX}",
                static_cast<unsigned long long>(index),
                static_cast<unsigned long long>(index));
  return name;
}

std::vector<unsigned char> Folded(const std::string& name) {
  std::vector<unsigned char> fold;
  // Two bytes per char, a zero high byte and then the letter upper-cased by subtracting 32: "Ab"
  // becomes 00 41 00 42. Characters outside a-z pass unchanged.
  fold.reserve(name.size() * 2);
  for (char c : name) {
    fold.push_back(0);
    fold.push_back(
        static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c));
  }
  return fold;
}

std::vector<unsigned char> StoredText(const std::string& text) {
  // Each char becomes a little-endian pair, followed by a two-byte terminator: "ab" becomes 61 00
  // 62 00 00 00, six bytes.
  std::vector<unsigned char> bytes;
  for (char c : text) {
    bytes.push_back(static_cast<unsigned char>(c));
    bytes.push_back(0);
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

RawStore::RawStore(const std::string& path, const char* synchronous) {
  // Aborts if the file cannot be opened. The 60 s busy timeout makes a locked database wait
  // instead of failing at once.
  if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) std::abort();
  sqlite3_busy_timeout(db_, 60000);
  Exec("PRAGMA journal_mode=WAL");
  Exec((std::string("PRAGMA synchronous=") + synchronous).c_str());
  // The transaction and row statements are prepared once here and reused by every call, each reset
  // after use.
  begin_ = Prepare(db_, "BEGIN");
  beginWrite_ = Prepare(db_, "BEGIN IMMEDIATE");
  commit_ = Prepare(db_, "COMMIT");
  findChild_ =
      Prepare(db_, "SELECT id FROM keys WHERE parent = ? AND fold = ?");
  valueSize_ = Prepare(db_, "SELECT data FROM vals WHERE key = ? AND fold = ?");
  updateValue_ =
      Prepare(db_, "UPDATE vals SET data = ? WHERE key = ? AND fold = ?");
  insertKey_ = Prepare(
      db_,
      "INSERT INTO keys(parent, name, fold, lastWrite) VALUES(?, ?, ?, 0)");
  insertValue_ =
      Prepare(db_,
              "INSERT INTO vals(key, position, name, fold, type, data)"
              " VALUES(?, ?, ?, ?, 1, ?)");
}

RawStore::~RawStore() {
  for (sqlite3_stmt* statement :
       {begin_, beginWrite_, commit_, findChild_, valueSize_, updateValue_,
        insertKey_, insertValue_}) {
    sqlite3_finalize(statement);
  }
  // Closes only after every statement is finalized, since SQLite will not close a connection that
  // still has unfinalized statements.
  sqlite3_close(db_);
}

void RawStore::Exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "bench: %s: %s\n", sql, error);
    std::abort();
  }
}

void RawStore::Step(sqlite3_stmt* statement) {
  const int rc = sqlite3_step(statement);
  // The statement is reset right after its step, so only statements whose rows are not read go
  // through Step. Both SQLITE_ROW and SQLITE_DONE count as success.
  sqlite3_reset(statement);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "bench: %s\n", sqlite3_errmsg(db_));
    std::abort();
  }
}

namespace {

// Binds a folded name: an empty one as a zero-length blob, which the
// default value's name is, never as NULL, which matches no row.
void BindFold(sqlite3_stmt* statement, int index,
              const std::vector<unsigned char>& fold) {
  // SQLITE_STATIC keeps no copy, so the vector must live until the statement is stepped; each
  // caller steps before returning.
  sqlite3_bind_blob(statement, index,
                    fold.empty() ? "" : static_cast<const void*>(fold.data()),
                    static_cast<int>(fold.size()), SQLITE_STATIC);
}

}  // namespace

int64_t RawStore::FindChild(int64_t parent,
                            const std::vector<unsigned char>& fold) {
  sqlite3_bind_int64(findChild_, 1, parent);
  BindFold(findChild_, 2, fold);
  // 0 stands for no matching row. The reset afterwards lets the next bind start clean.
  const int64_t id = sqlite3_step(findChild_) == SQLITE_ROW
                         ? sqlite3_column_int64(findChild_, 0)
                         : 0;
  sqlite3_reset(findChild_);
  return id;
}

int64_t RawStore::ValueSize(int64_t key,
                            const std::vector<unsigned char>& fold) {
  sqlite3_bind_int64(valueSize_, 1, key);
  BindFold(valueSize_, 2, fold);
  int64_t size = -1;
  if (sqlite3_step(valueSize_) == SQLITE_ROW) {
    size = sqlite3_column_bytes(valueSize_, 0);
    // Values larger than the 1024-byte data_ still report their size, but nothing is copied.
    if (static_cast<size_t>(size) <= sizeof(data_)) {
      std::memcpy(data_, sqlite3_column_blob(valueSize_, 0),
                  static_cast<size_t>(size));
    }
  }
  sqlite3_reset(valueSize_);
  return size;
}

void RawStore::UpdateValue(int64_t key, const std::vector<unsigned char>& fold,
                           const std::vector<unsigned char>& data) {
  sqlite3_bind_blob(updateValue_, 1, data.data(), static_cast<int>(data.size()),
                    SQLITE_STATIC);
  sqlite3_bind_int64(updateValue_, 2, key);
  BindFold(updateValue_, 3, fold);
  Step(updateValue_);
  // Exactly one row must change, so a value that is missing aborts here instead of going
  // unnoticed.
  if (sqlite3_changes(db_) != 1) {
    std::fprintf(stderr, "bench: the raw update found no value to write\n");
    std::abort();
  }
}

int64_t RawStore::InsertKey(int64_t parent, const std::string& name) {
  const std::vector<unsigned char> fold = Folded(name);
  sqlite3_bind_int64(insertKey_, 1, parent);
  sqlite3_bind_text(insertKey_, 2, name.data(), static_cast<int>(name.size()),
                    SQLITE_STATIC);
  sqlite3_bind_blob(insertKey_, 3, fold.data(), static_cast<int>(fold.size()),
                    SQLITE_STATIC);
  Step(insertKey_);
  // The rowid of the inserted row is the new key's id, the same id FindChild returns.
  return sqlite3_last_insert_rowid(db_);
}

void RawStore::InsertValue(int64_t key, int position, const std::string& name,
                           const std::vector<unsigned char>& data) {
  const std::vector<unsigned char> fold = Folded(name);
  sqlite3_bind_int64(insertValue_, 1, key);
  sqlite3_bind_int(insertValue_, 2, position);
  sqlite3_bind_text(insertValue_, 3, name.data(), static_cast<int>(name.size()),
                    SQLITE_STATIC);
  BindFold(insertValue_, 4, fold);
  sqlite3_bind_blob(insertValue_, 5, data.data(), static_cast<int>(data.size()),
                    SQLITE_STATIC);
  Step(insertValue_);
}

}  // namespace bench
