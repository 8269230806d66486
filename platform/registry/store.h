// The registry's database: where it lives, its schema, the connection of this
// process and the transactions every registry call runs in.
//
// Thread safety: Store serializes all use of its connection with one
// recursive mutex; a Session is valid only inside the Store::Run callback that
// received it, on that thread. Other processes are kept consistent by SQLite
// (WAL mode, writes in BEGIN IMMEDIATE transactions).

#ifndef ZEPRTL_PLATFORM_REGISTRY_STORE_H_
#define ZEPRTL_PLATFORM_REGISTRY_STORE_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/mutex.h"
#include "platform/registry/hives.h"
#include "platform/registry/key_id.h"
#include "platform/registry/statement_cache.h"
#include "platform/registry/walk_memory.h"
#include "platform/types.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zeprtl {
namespace registry {

// The hives Windows always has. Only hives live directly beneath
// HKEY_LOCAL_MACHINE and HKEY_USERS: no other key can be created there, and
// a hive cannot be deleted. Every database holds them from its first open on
// (a database made before some of them were known gets them then); their
// identities are not fixed, so a hive is known by its parent and name.
struct Hive {
  KeyId parent;
  const char16_t* name;
};
inline constexpr Hive kHives[] = {
    {kLocalMachineKey, u"SOFTWARE"}, {kLocalMachineKey, u"SYSTEM"},
    {kLocalMachineKey, u"HARDWARE"}, {kLocalMachineKey, u"SAM"},
    {kLocalMachineKey, u"SECURITY"}, {kUsersKey, u".DEFAULT"},
};

// True iff keys directly beneath `key` can only be hives.
inline bool HoldsOnlyHives(KeyId key) {
  return key == kLocalMachineKey || key == kUsersKey;
}

// A value as stored: string types hold UTF-16LE bytes.
struct ValueRecord {
  std::u16string name;
  DWORD type = 0;
  std::vector<BYTE> data;
};

// A sub-key as enumeration gives it.
struct ChildRecord {
  std::u16string name;
  std::vector<BYTE> fold;  // the name as compared (FoldedName)
  int64_t lastWrite = 0;   // FILETIME units
};

// What a file held when a call read it. Two stamps of the same file are equal
// only if nothing changed in it between the two reads, by this process or
// another: a change anywhere in the file counts, which is the safe side. An
// unknown stamp (connection 0) equals none, itself included.
struct ChangeStamp {
  uint64_t connection = 0;  // which opening of the file; 0: unknown
  uint64_t writes = 0;      // this process's writing calls and undone batches
  uint32_t version = 0;     // SQLite's data version: commits by anyone

  bool operator==(const ChangeStamp& other) const {
    return connection != 0 && connection == other.connection &&
           writes == other.writes && version == other.version;
  }
  bool operator!=(const ChangeStamp& other) const { return !(*this == other); }
};

class Store;

// Where an enumeration by index of one key stood after its last answer, kept
// by the caller from one call to the next. The next index, or the same one
// again, continues from there in one search when the file has not changed
// since; anything else walks from the first entry.
struct EnumCursor {
  const Store* store = nullptr;  // null: nothing answered yet
  KeyId key = kNoKey;
  DWORD index = 0;
  std::vector<BYTE> fold;  // sub-keys: the folded name answered at `index`
  int64_t position = 0;    // values: the position of the value answered
  ChangeStamp stamp;       // of the snapshot the answer came from
};

// What RegQueryInfoKey reports; lengths in UTF-16 units without terminator.
struct KeySummary {
  DWORD subKeys = 0;
  DWORD maxSubKeyUnits = 0;
  DWORD values = 0;
  DWORD maxValueNameUnits = 0;
  DWORD maxValueBytes = 0;
  int64_t lastWrite = 0;  // FILETIME units: 100 ns since 1601
};

// The operations on the database inside one transaction. Each returns
// ERROR_SUCCESS, the registry error named in its comment, or the error of a
// failed database access (ERROR_REGISTRY_CORRUPT, ERROR_REGISTRY_IO_FAILED,
// ERROR_OUTOFMEMORY), whose description the Store keeps.
class Session {
 public:
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // ERROR_KEY_DELETED when the key no longer exists. kNoKey always exists.
  [[nodiscard]] DWORD CheckKey(KeyId key);
  // ERROR_FILE_NOT_FOUND when `parent` has no child of that name; with
  // `readOnly`, also the child's read-only mark.
  [[nodiscard]] DWORD FindChild(KeyId parent, const std::u16string& name,
                                KeyId* child, bool* readOnly = nullptr);
  // Walks `names` down from `from` to *found, as FindChild name by name
  // would; with `readOnly`, also the read-only mark of the key reached.
  // Steps walked before are taken from the store's memory and checked at
  // the key reached, so a walk seen before costs one lookup.
  [[nodiscard]] DWORD Resolve(KeyId from,
                              const std::vector<std::u16string>& names,
                              KeyId* found, bool* readOnly = nullptr);
  // The longest start of `names` that the store remembers beneath `from`,
  // checked at its last key: *known names lead to *reached, which exists and
  // whose read-only mark is *readOnly. With nothing remembered, or a memory
  // found stale (then forgotten), *known is 0 and *reached is `from`.
  [[nodiscard]] DWORD FollowKnown(KeyId from,
                                  const std::vector<std::u16string>& names,
                                  KeyId* reached, size_t* known,
                                  bool* readOnly);
  // Adds a child that does not exist yet.
  [[nodiscard]] DWORD AddChild(KeyId parent, const std::u16string& name,
                               KeyId* child);
  // The number of keys above `key` up to its root, counted no further than
  // `limit` + 1: a chain that long (a damaged file may even loop) is past
  // any limit asked about.
  [[nodiscard]] DWORD Depth(KeyId key, int limit, int* depth);
  [[nodiscard]] DWORD IsReadOnly(KeyId key, bool* readOnly);
  [[nodiscard]] DWORD SetReadOnly(KeyId key, bool readOnly);
  // Sets `system` for the keys that are never deleted: the roots, the keys
  // HKEY_CLASSES_ROOT stands on, and the hives. ERROR_KEY_DELETED when the
  // key no longer exists.
  [[nodiscard]] DWORD IsSystemKey(KeyId key, bool* system);
  // The child at `index` in the order of folded names; ERROR_NO_MORE_ITEMS
  // past the last. Its last write counts its values' only with `times`.
  // `cursor`, when given, is the caller's cursor of this enumeration
  // (EnumCursor), used when it fits and set to this answer (cleared when
  // there is none).
  [[nodiscard]] DWORD ChildAt(KeyId parent, DWORD index, bool times,
                              EnumCursor* cursor, ChildRecord* child);
  // Appends to `children`, in order, up to `most` children whose folded
  // names come after `after` (or equal it, when `inclusive`); an empty
  // `after` starts at the first. `times` as for ChildAt.
  [[nodiscard]] DWORD ChildrenAfter(KeyId parent,
                                    const std::vector<BYTE>& after,
                                    bool inclusive, int64_t most, bool times,
                                    std::vector<ChildRecord>* children);
  // Removes a key that has no children, with its values.
  [[nodiscard]] DWORD RemoveKey(KeyId key);
  // Removes every key beneath `key` with its values; then `key` itself
  // unless `keepTop`. ERROR_ACCESS_DENIED, nothing removed, when one of them
  // is read-only or a system key.
  [[nodiscard]] DWORD RemoveTree(KeyId key, bool keepTop);
  // ERROR_FILE_NOT_FOUND when the key has no value of that name.
  [[nodiscard]] DWORD GetValue(KeyId key, const std::u16string& name,
                               ValueRecord* value);
  // Creates or replaces; a replaced value keeps its place in enumeration.
  // ERROR_KEY_DELETED when the key no longer exists.
  [[nodiscard]] DWORD PutValue(KeyId key, const ValueRecord& value);
  // ERROR_FILE_NOT_FOUND when there is no value of that name.
  [[nodiscard]] DWORD RemoveValue(KeyId key, const std::u16string& name);
  // The value at `index` in creation order; ERROR_NO_MORE_ITEMS past the
  // last. `cursor` as for ChildAt.
  [[nodiscard]] DWORD ValueAt(KeyId key, DWORD index, EnumCursor* cursor,
                              ValueRecord* value);
  // The stamp of what this transaction reads (ChangeStamp); unknown when
  // the file cannot tell. Only after the transaction's first read.
  ChangeStamp Stamp();
  [[nodiscard]] DWORD Summarize(KeyId key, KeySummary* summary);

 private:
  friend class Store;
  explicit Session(class Store* store) : store_(store) {}
  [[nodiscard]] DWORD Touch(KeyId key);
  // Replaces the data of an existing value; *replaced iff there was one.
  [[nodiscard]] DWORD ReplaceValue(KeyId key, const std::vector<BYTE>& fold,
                                   const ValueRecord& value, bool* replaced);
  // Resolve over the children the store remembers, the rest looked up.
  // *settled when the result stands: the key reached is known to exist, or a
  // name is known to be missing beneath a key that exists. Otherwise *used
  // when anything remembered was taken, which may then be stale.
  [[nodiscard]] DWORD ResolveKnown(KeyId from,
                                   const std::vector<std::u16string>& names,
                                   KeyId* found, bool* readOnly, bool* used,
                                   bool* settled);
  // How many of `names`, from the first, the store remembers beneath
  // `from`, unchecked; *reached is the key they lead to.
  size_t KnownPrefix(KeyId from, const std::vector<std::u16string>& names,
                     KeyId* reached);
  // True iff `cursor` stood at `index` or just before it, in `key` of this
  // file (whether the file changed since is the caller's to see).
  bool Continues(const EnumCursor* cursor, KeyId key, DWORD index) const;
  // ChildAt without a cursor: a walk from the first child.
  [[nodiscard]] DWORD WalkToChild(KeyId parent, DWORD index, bool times,
                                  ChildRecord* child);
  [[nodiscard]] DWORD WalkToValue(KeyId key, DWORD index, ValueRecord* value,
                                  int64_t* position);
  [[nodiscard]] DWORD ValueAfter(KeyId key, int64_t position, bool inclusive,
                                 ValueRecord* value, int64_t* after);
  [[nodiscard]] DWORD ListTree(KeyId key, std::vector<KeyId>* keys);
  [[nodiscard]] DWORD ListChildren(KeyId key, std::vector<KeyId>* keys);

  class Store* const store_;
};

class Store {
 public:
  // The store of the machine's file (in the one-file layout, of the file).
  static Store& Instance();
  // The store of one of the process's two files.
  static Store& Instance(HiveFile file);

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Runs `work` in one transaction (a write transaction when `write`),
  // opening the database first if needed. The transaction commits when
  // `work` returns ERROR_SUCCESS and rolls back otherwise; the result is
  // that of `work`, or the error that kept it from running or committing.
  [[nodiscard]] DWORD Run(bool write,
                          const std::function<DWORD(Session&)>& work);

  // See ZeprtlRegBeginBatch (`write`) / ZeprtlRegBeginSnapshot and
  // ZeprtlRegEndBatch.
  // A batch begun keeps the mutex until it ends, which the analysis cannot
  // follow from one function to another.
  [[nodiscard]] DWORD BeginBatch(bool write) ZEPRTL_NO_THREAD_SAFETY_ANALYSIS;
  [[nodiscard]] DWORD EndBatch(bool commit) ZEPRTL_NO_THREAD_SAFETY_ANALYSIS;
  // See ZeprtlRegBeginUnit and ZeprtlRegEndUnit: a savepoint inside this
  // thread's batch, or a write batch of its own when none is open.
  [[nodiscard]] DWORD BeginUnit();
  [[nodiscard]] DWORD EndUnit(bool keep);

  // Makes every committed call durable: the log is copied into the database
  // file as far as readers in other processes allow, and what they still
  // hold back stays in the log, synced to disk; when another connection is
  // copying the log, the log is synced instead. ERROR_SUCCESS, or the error
  // of a failed sync or copy, whose description says that the calls are
  // committed but may not be on disk yet.
  [[nodiscard]] DWORD Flush();

  // Closes the connection; the next Run resolves the location again.
  // Drops a batch still open, and its level of the mutex (see BeginBatch).
  void Reset() ZEPRTL_NO_THREAD_SAFETY_ANALYSIS;
  // Closes the connection when the process ends, unless it is in use.
  void CloseAtExit();

  std::string Path();
  std::string LastProblem();
  // Orders the problems of the stores: the later one has the larger serial.
  uint64_t ProblemSerial();
  // True iff the open file may not be written by this process (only with
  // the hives' read-only fallback); then every call that writes fails with
  // ERROR_ACCESS_DENIED. Only inside Run.
  bool ReadOnly() const {
    mutex_.AssertHeld();
    return readOnly_;
  }
  // Records a failure of the database itself; returns `error`.
  [[nodiscard]] DWORD Problem(DWORD error, const std::string& text);

  // See Session::Stamp. Only inside Run.
  ChangeStamp Stamp();
  // The virtual-machine steps the connection's prepared statements have
  // taken since they were prepared: a measure of work, for tests.
  uint64_t StatementSteps();

  // Translates a failed SQLite result and keeps its description.
  [[nodiscard]] DWORD Fail(int sqliteResult);
  sqlite3* Connection() const {
    mutex_.AssertHeld();
    return db_;
  }
  // True iff the open file keeps each value's write time (format version 3;
  // a version 2 file that could not be converted keeps only keys' times).
  bool KeepsValueTimes() const {
    mutex_.AssertHeld();
    return version_ >= 3;
  }
  // ERROR_SUCCESS when listed name `name` folds to `fold`, its row's folded
  // name; else ERROR_REGISTRY_CORRUPT, for no call could reach it by the
  // name listed. In a file whose names earlier builds may have misstored and
  // that no process has repaired yet (see RepairNames), it is read as it is.
  [[nodiscard]] DWORD CheckListedName(const std::u16string& name,
                                      const std::vector<BYTE>& fold);

  // The connection's prepared statement for `sql`, a string literal: made
  // once per connection and lent out; a statement already lent (a recursive
  // use) is lent a private copy instead. Returns SQLite's result of
  // preparing. Only inside Run or while opening, under the mutex.
  [[nodiscard]] int Borrow(const char* sql, sqlite3_stmt** statement);
  // Takes a borrowed statement back, reset with its bindings cleared.
  void GiveBack(const char* sql, sqlite3_stmt* statement);

  // The children that walks found, by parent and folded name: kNoKey when
  // not known. A known child is right for as long as it exists, since keys
  // never move and the identity of a committed key is never reused; the
  // memory is dropped whenever a transaction of this process rolls back
  // (its new keys' identities may then be handed out again), and when the
  // connection closes. Only inside Run or while opening, under the mutex.
  KeyId KnownChild(KeyId parent, const std::vector<BYTE>& fold);
  void RememberChild(KeyId parent, const std::vector<BYTE>& fold, KeyId child);
  void ForgetChildren();

 private:
  explicit Store(HiveFile file) : file_(file) {}
  // Opens the database unless open; a work that only reads (not `write`)
  // makes no file, and finds a missing one empty. An empty registry that
  // stands for a missing file is opened again for a write, and for a read
  // once the file is there.
  [[nodiscard]] DWORD EnsureOpen(bool write) ZEPRTL_REQUIRES(mutex_);
  // BeginBatch's work, under the mutex it keeps on success.
  [[nodiscard]] DWORD OpenBatch(bool write) ZEPRTL_REQUIRES(mutex_);
  // Ends the problem of the user's file that could not be opened with the
  // settings that put it elsewhere. Never throws.
  void NameTheUsersWayOut() ZEPRTL_REQUIRES(mutex_);
  [[nodiscard]] DWORD Open(bool write) ZEPRTL_REQUIRES(mutex_);
  // True iff something is at the path of the store's file.
  bool FileAppeared() const ZEPRTL_REQUIRES(mutex_);
  // The end of opening a file this process may only read.
  [[nodiscard]] DWORD ReadOnlyOpened(bool empty) ZEPRTL_REQUIRES(mutex_);
  [[nodiscard]] DWORD InTransaction(const char* begin,
                                    const std::function<DWORD()>& work)
      ZEPRTL_REQUIRES(mutex_);
  // Runs `work` on a session in the transaction open; running out of memory
  // is its failure.
  [[nodiscard]] DWORD Perform(const std::function<DWORD(Session&)>& work)
      ZEPRTL_REQUIRES(mutex_);
  [[nodiscard]] DWORD Inspect(bool* empty) ZEPRTL_REQUIRES(mutex_);
  [[nodiscard]] DWORD FindMissingHives(bool* missing) ZEPRTL_REQUIRES(mutex_);
  [[nodiscard]] DWORD AddMissingHives() ZEPRTL_REQUIRES(mutex_);
  [[nodiscard]] DWORD CheckFormat() ZEPRTL_REQUIRES(mutex_);
  [[nodiscard]] DWORD CreateSchema() ZEPRTL_REQUIRES(mutex_);
  // Converts a version 2 file (store_schema.cc); any other is left alone.
  void ConvertVersion2() ZEPRTL_REQUIRES(mutex_);
  void RepairNames() ZEPRTL_REQUIRES(mutex_);
  // Renames the misfolded names of the keys table (`keys`) or of vals.
  [[nodiscard]] DWORD RepairNamesOf(bool keys) ZEPRTL_REQUIRES(mutex_);
  [[nodiscard]] DWORD Exec(const char* sql) ZEPRTL_REQUIRES(mutex_);
  [[nodiscard]] DWORD SwitchToWal() ZEPRTL_REQUIRES(mutex_);
  // Runs one statement of the cache to its end.
  [[nodiscard]] DWORD Step(const char* sql) ZEPRTL_REQUIRES(mutex_);
  [[nodiscard]] DWORD SyncLog() ZEPRTL_REQUIRES(mutex_);
  // The failure of a flush: the calls it covers are committed, and the
  // description says so.
  [[nodiscard]] DWORD NotFlushed(int sqliteResult) ZEPRTL_REQUIRES(mutex_);
  // SQLite's description of `sqliteResult`: the connection's message when it
  // is this result's, else the result's own text.
  std::string Detail(int sqliteResult) ZEPRTL_REQUIRES(mutex_);
  void Close() ZEPRTL_REQUIRES(mutex_);
  // Drops an inherited batch's level of the mutex (see BeginBatch).
  void Abandon() ZEPRTL_NO_THREAD_SAFETY_ANALYSIS;

  const HiveFile file_;
  // Serializes all use of the connection and of what follows. It is
  // recursive for the thread that holds it already, on these paths only:
  // - a batch or snapshot keeps it from BeginBatch to EndBatch (or Reset),
  //   so every call its thread makes in between (Run, Flush, Path,
  //   LastProblem and the rest) enters it again; other threads wait;
  // - BeginUnit and EndUnit, holding it, open and end a batch with
  //   BeginBatch and EndBatch when no batch is open;
  // - a statement's failure inside Run names the file by Path.
  // Nothing else re-enters: a Run callback never calls Run, BeginBatch or
  // Flush of its own store, and the members it reaches (Borrow, KnownChild,
  // Stamp, Fail, Problem) take no lock but rely on the caller's.
  // Lock order: a thread that holds both stores' mutexes (a batch or unit
  // of the hives layout, hives.cc) takes the machine's first, then the
  // user's; no path takes the machine's while it holds only the user's.
  kernel::RecursiveMutex mutex_;
  bool readOnly_ ZEPRTL_GUARDED_BY(mutex_) = false;
  bool absent_ ZEPRTL_GUARDED_BY(mutex_) = false;  // db_ is in memory
  uint64_t problemSerial_ ZEPRTL_GUARDED_BY(mutex_) = 0;
  sqlite3* db_ ZEPRTL_GUARDED_BY(mutex_) = nullptr;
  pid_t ownerPid_ ZEPRTL_GUARDED_BY(mutex_) = 0;         // process of db_
  StatementCache statements_ ZEPRTL_GUARDED_BY(mutex_);  // of db_
  WalkMemory walks_ ZEPRTL_GUARDED_BY(mutex_);           // see KnownChild
  std::string path_ ZEPRTL_GUARDED_BY(mutex_);
  int64_t version_ ZEPRTL_GUARDED_BY(mutex_) = 0;         // of the open file
  uint64_t openings_ ZEPRTL_GUARDED_BY(mutex_) = 0;       // see ChangeStamp
  uint64_t writes_ ZEPRTL_GUARDED_BY(mutex_) = 0;         // see ChangeStamp
  bool namesRepaired_ ZEPRTL_GUARDED_BY(mutex_) = false;  // see RepairNames
  std::string lastProblem_ ZEPRTL_GUARDED_BY(mutex_);
  int busyTimeoutMs_ ZEPRTL_GUARDED_BY(mutex_) = 0;  // of db_
  bool batchOpen_ ZEPRTL_GUARDED_BY(mutex_) = false;
  bool batchWrites_ ZEPRTL_GUARDED_BY(mutex_) = false;  // not a snapshot
  std::thread::id batchThread_ ZEPRTL_GUARDED_BY(mutex_);
  bool unitOpen_ ZEPRTL_GUARDED_BY(mutex_) = false;
  bool unitIsBatch_ ZEPRTL_GUARDED_BY(mutex_) = false;  // began the batch too
};

}  // namespace registry
}  // namespace zeprtl

#endif  // ZEPRTL_PLATFORM_REGISTRY_STORE_H_
