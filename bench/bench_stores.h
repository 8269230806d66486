// Registry stores for the benchmarks, and the raw SQLite side they are
// measured against.
//
// A store of N keys holds N / 2 classes, each HKCR\CLSID\{guid} with an
// InprocServer32 key beneath whose default value names a server file. Stores
// are generated with SQL once per run into one folder (under /dev/shm where
// there is one) and reused by every benchmark; the folder goes at exit.

#ifndef ZEPRTL_BENCH_BENCH_STORES_H_
#define ZEPRTL_BENCH_BENCH_STORES_H_

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// The folder of this run's stores and files.
const std::string& RunFolder();

// The path of the store of `keys` keys, generated on first use.
const std::string& StoreOfKeys(int64_t keys);

// The path of a store whose HKCR\CLSID holds `subKeys` class keys and
// nothing beneath them, generated on first use.
const std::string& StoreOfSubKeys(int64_t subKeys);

// A machine's and a user's file, generated on first use, whose classes
// (HKLM\SOFTWARE\Classes\CLSID, HKCU\Software\Classes\CLSID) hold class
// keys 0 to `subKeys` - 1 between them: the user's the first half, the
// machine's the rest and the last tenth of the user's, so that the merged
// view lists `subKeys` keys.
struct HiveFiles {
  std::string machine;
  std::string user;
};
const HiveFiles& HivesOfSubKeys(int64_t subKeys);

// Points the platform's registry at the two hive files (closing what it had
// open).
void UseHives(const HiveFiles& hives);

// Points the platform's registry at `path` (closing what it had open).
void UseRegistry(const std::string& path);

// The name of class `index` of a store:
// "{0000002A-0000-4000-8000-00000000002A}".
std::string ClassName(int64_t index);

// A name as the registry compares it: upper-cased UTF-16 units, big-endian
// (the names here are ASCII).
std::vector<unsigned char> Folded(const std::string& name);

// UTF-16LE bytes of `text` with its terminator, as the registry stores REG_SZ.
std::vector<unsigned char> StoredText(const std::string& text);

// The key identity of HKEY_CLASSES_ROOT in every store.
constexpr int64_t kClassesKeyId = 6;
// The key identity of HKEY_CURRENT_USER in every store.
constexpr int64_t kCurrentUserKeyId = 2;

// A raw connection with statements prepared once: the baseline.
class RawStore {
 public:
  // `synchronous`: the PRAGMA's value, the registry's by default.
  explicit RawStore(const std::string& path,
                    const char* synchronous = "NORMAL");
  ~RawStore();
  RawStore(const RawStore&) = delete;
  RawStore& operator=(const RawStore&) = delete;

  void Exec(const char* sql);
  // The child's id, or 0.
  int64_t FindChild(int64_t parent, const std::vector<unsigned char>& fold);
  // The value's data size, or -1; the data is copied out as the registry
  // copies it to its caller.
  int64_t ValueSize(int64_t key, const std::vector<unsigned char>& fold);
  void UpdateValue(int64_t key, const std::vector<unsigned char>& fold,
                   const std::vector<unsigned char>& data);
  int64_t InsertKey(int64_t parent, const std::string& name);
  void InsertValue(int64_t key, int position, const std::string& name,
                   const std::vector<unsigned char>& data);
  // The connection, for statements of a benchmark's own.
  sqlite3* Connection() const { return db_; }
  void Begin() { Step(begin_); }
  void BeginWrite() { Step(beginWrite_); }
  void Commit() { Step(commit_); }

 private:
  void Step(sqlite3_stmt* statement);

  sqlite3* db_ = nullptr;
  unsigned char data_[1024];
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* beginWrite_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  sqlite3_stmt* findChild_ = nullptr;
  sqlite3_stmt* valueSize_ = nullptr;
  sqlite3_stmt* updateValue_ = nullptr;
  sqlite3_stmt* insertKey_ = nullptr;
  sqlite3_stmt* insertValue_ = nullptr;
};

}  // namespace bench

#endif  // ZEPRTL_BENCH_BENCH_STORES_H_
