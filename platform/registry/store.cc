// The registry database's connection, schema and transactions.
//
// Divisions: failures and their descriptions; opening and the schema;
// transactions and batches.

#include "platform/registry/store.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include <sqlite3.h>

#include "platform/faults.h"
#include "platform/registry/location.h"
#include "platform/registry/sql.h"

namespace zeprtl {
namespace registry {
namespace {

constexpr char kFormat[] = "zeprtl-registry";
// The format version: the schema and the folding of stored names. Version 2
// folds by the platform's fixed Unicode 15.0.0 table; version 1 folded by the
// C library's tables of the process that wrote it. Version 3 adds to each
// value the time it was written, so that writing a value changes its row
// alone. A version 2 file is converted in place on opening (a new column,
// nothing rewritten); a file of any other version is refused, never
// converted.
constexpr int64_t kVersion = 3;
constexpr int64_t kConvertedVersion = 2;
// This process's id, asked on every call: getpid() is a system call, so the
// id is kept here and renewed in the child of every fork().
std::atomic<pid_t> currentProcess{0};

void NoteFork() { currentProcess.store(getpid(), std::memory_order_relaxed); }

pid_t CurrentProcess() {
  static const int watching = [] {
    NoteFork();
    return pthread_atfork(nullptr, nullptr, NoteFork);
  }();
  return watching == 0 ? currentProcess.load(std::memory_order_relaxed)
                       : getpid();
}

// Writers wait this long for one another before a call gives up, unless
// ZEPRTL_REGISTRY_BUSY_TIMEOUT_MS gives another wait: 1 to 7 decimal digits,
// at most kLongestBusyTimeoutMs (0 gives up at once). Any other text is
// ignored and the default holds: the setting only tunes a wait, and a typo in
// it must not stop every registry call.
constexpr int kBusyTimeoutMs = 60000;
constexpr int kLongestBusyTimeoutMs = 3600000;

int BusyTimeoutMs() {
  const char* text = std::getenv("ZEPRTL_REGISTRY_BUSY_TIMEOUT_MS");
  if (text == nullptr || text[0] == '\0') return kBusyTimeoutMs;
  long value = 0;
  int digits = 0;
  for (const char* c = text; *c != '\0'; ++c, ++digits) {
    if (*c < '0' || *c > '9' || digits == 7) return kBusyTimeoutMs;
    value = value * 10 + (*c - '0');
  }
  return value <= kLongestBusyTimeoutMs ? static_cast<int>(value)
                                        : kBusyTimeoutMs;
}

constexpr char kSchema[] =
    "CREATE TABLE meta(name TEXT PRIMARY KEY NOT NULL, value NOT NULL);"
    // AUTOINCREMENT: a deleted key's identity is never handed out again.
    "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER, name TEXT NOT NULL, fold BLOB NOT NULL,"
    " readOnly INTEGER NOT NULL DEFAULT 0, lastWrite INTEGER NOT NULL);"
    "CREATE UNIQUE INDEX keysByName ON keys(parent, fold);"
    // Values live in their primary key's tree alone (WITHOUT ROWID): a value
    // is found by one search and written in one tree, besides its position.
    // Files made before keep a separate table; the statements are the same.
    "CREATE TABLE vals(key INTEGER NOT NULL, position INTEGER NOT NULL,"
    " name TEXT NOT NULL, fold BLOB NOT NULL, type INTEGER NOT NULL,"
    " data BLOB NOT NULL, written INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY(key, fold)) WITHOUT ROWID;"
    "CREATE UNIQUE INDEX valsByPosition ON vals(key, position);";

struct FixedKey {
  KeyId id;
  KeyId parent;  // kNoKey: a root
  const char16_t* name;
};

constexpr FixedKey kFixedKeys[] = {
    {kLocalMachineKey, kNoKey, u"HKEY_LOCAL_MACHINE"},
    {kCurrentUserKey, kNoKey, u"HKEY_CURRENT_USER"},
    {kUsersKey, kNoKey, u"HKEY_USERS"},
    {kCurrentConfigKey, kNoKey, u"HKEY_CURRENT_CONFIG"},
    {kSoftwareKey, kLocalMachineKey, u"SOFTWARE"},
    {kClassesKey, kSoftwareKey, u"Classes"},
};

// The refusal of a file of another format version, with the way on: the
// build that wrote the file still reads it and can export its keys. The
// stored version is shown only when it is a plain number.
std::string OtherVersion(const std::string& path, const std::string& version) {
  const bool number =
      !version.empty() && version.size() <= 9 &&
      version.find_first_not_of("0123456789") == std::string::npos;
  return "registry database " + path + " has format version " +
         (number ? version : std::string("unknown")) +
         ", this build reads only versions " +
         std::to_string(kConvertedVersion) + " and " +
         std::to_string(kVersion) +
         " (left untouched): export its keys with the zeprtl that wrote it"
         " (zeprtl reg export), move the file away, then import them";
}

}  // namespace

// ---------------------------------------------------------------------------
// Failures and their descriptions
// ---------------------------------------------------------------------------

DWORD Store::Problem(DWORD error, const std::string& text) {
  static std::atomic<uint64_t> problems{0};
  lastProblem_ = text;
  problemSerial_ = ++problems;
  return error;
}

DWORD Store::Fail(int sqliteResult) {
  int primary = sqliteResult & 0xFF;
  if (primary == SQLITE_NOMEM) return ERROR_OUTOFMEMORY;
  const std::string detail = Detail(sqliteResult);
  if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
    return Problem(ERROR_REGISTRY_CORRUPT,
                   "registry database " + path_ + " is corrupt: " + detail);
  }
  if (primary == SQLITE_READONLY) {
    return Problem(ERROR_REGISTRY_IO_FAILED,
                   "registry database " + path_ + " is read-only: " + detail);
  }
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
    return Problem(ERROR_REGISTRY_IO_FAILED,
                   "registry database " + path_ +
                       " stayed busy (another process holds it): " + detail);
  }
  return Problem(ERROR_REGISTRY_IO_FAILED,
                 "registry database " + path_ + ": " + detail);
}

std::string Store::Detail(int sqliteResult) {
  return db_ != nullptr && sqlite3_errcode(db_) == sqliteResult
             ? sqlite3_errmsg(db_)
             : sqlite3_errstr(sqliteResult);
}

std::string Store::Path() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (path_.empty()) {
    std::string ignored;
    return HivePath(file_, &ignored);
  }
  return path_;
}

std::string Store::LastProblem() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return lastProblem_;
}

uint64_t Store::ProblemSerial() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return problemSerial_;
}

// ---------------------------------------------------------------------------
// Opening and the schema
// ---------------------------------------------------------------------------

Store& Store::Instance() { return Instance(HiveFile::kMachine); }

Store& Store::Instance(HiveFile file) {
  // Never destroyed: registry calls may come from other modules' destructors.
  static Store* machine = new Store(HiveFile::kMachine);
  static Store* user = new Store(HiveFile::kUser);
  return file == HiveFile::kUser ? *user : *machine;
}

DWORD Store::Exec(const char* sql) {
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? ERROR_SUCCESS : Fail(rc);
}

DWORD Store::SwitchToWal() {
  // Changing the journal mode needs the file to itself for a moment, and
  // SQLite answers SQLITE_BUSY at once instead of calling the busy handler
  // while another connection reads it: processes opening a new registry
  // together meet here. Wait for the others as the busy timeout would.
  constexpr int kPauseMs = 5;
  for (int waited = 0;; waited += kPauseMs) {
    int rc =
        sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return ERROR_SUCCESS;
    if ((rc & 0xFF) != SQLITE_BUSY || waited >= busyTimeoutMs_) return Fail(rc);
    sqlite3_sleep(kPauseMs);
  }
}

DWORD Store::Step(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  int rc = Borrow(sql, &statement);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(statement);
    while (rc == SQLITE_ROW) rc = sqlite3_step(statement);
  }
  DWORD result = rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc);
  if (statement != nullptr) GiveBack(sql, statement);
  return result;
}

int Store::Borrow(const char* sql, sqlite3_stmt** statement) {
  *statement = nullptr;
  auto found = prepared_.find(sql);
  if (found != prepared_.end() && !found->second.lent) {
    found->second.lent = true;
    *statement = found->second.statement;
    return SQLITE_OK;
  }
  if (found != prepared_.end()) {
    return sqlite3_prepare_v2(db_, sql, -1, statement, nullptr);
  }
  int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT,
                              statement, nullptr);
  if (rc != SQLITE_OK) return rc;
  try {
    prepared_.emplace(sql, Prepared{*statement, true});
  } catch (const std::bad_alloc&) {
    sqlite3_finalize(*statement);
    *statement = nullptr;
    return SQLITE_NOMEM;
  }
  return SQLITE_OK;
}

void Store::GiveBack(const char* sql, sqlite3_stmt* statement) {
  auto found = prepared_.find(sql);
  if (found == prepared_.end() || found->second.statement != statement) {
    sqlite3_finalize(statement);  // a private copy
    return;
  }
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  found->second.lent = false;
}

namespace {

// Walks repeat a few paths; a registration or an import walks many once.
constexpr size_t kRememberedChildren = 1024;

// The slot of a child in the memory of walks (FNV-1a).
size_t ChildSlot(KeyId parent, const std::vector<BYTE>& fold) {
  uint64_t hash = 14695981039346656037ULL;
  auto mix = [&hash](BYTE byte) { hash = (hash ^ byte) * 1099511628211ULL; };
  for (int shift = 0; shift < 64; shift += 8) {
    mix(static_cast<BYTE>(static_cast<uint64_t>(parent) >> shift));
  }
  for (BYTE byte : fold) mix(byte);
  return static_cast<size_t>(hash % kRememberedChildren);
}

}  // namespace

KeyId Store::KnownChild(KeyId parent, const std::vector<BYTE>& fold) {
  if (children_.empty()) return kNoKey;
  const RememberedChild& slot = children_[ChildSlot(parent, fold)];
  return slot.parent == parent && slot.fold == fold ? slot.child : kNoKey;
}

void Store::RememberChild(KeyId parent, const std::vector<BYTE>& fold,
                          KeyId child) {
  if (children_.empty()) children_.resize(kRememberedChildren);
  RememberedChild& slot = children_[ChildSlot(parent, fold)];
  // The name first: when copying it fails, the slot is left as it was, not
  // leading the name it held to the new child.
  slot.fold.assign(fold.begin(), fold.end());
  slot.parent = parent;
  slot.child = child;
}

void Store::ForgetChildren() {
  for (RememberedChild& slot : children_) slot.parent = kNoKey;
}

void Store::Close() {
  ForgetChildren();
  for (auto& entry : prepared_) sqlite3_finalize(entry.second.statement);
  prepared_.clear();
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

void Store::Abandon() {
  // A connection inherited through fork() belongs to the parent: closing it
  // here could release or disturb the parent's file locks, so the child
  // drops it and its statements unclosed and opens its own.
  db_ = nullptr;
  prepared_.clear();
  ForgetChildren();
  if (batchOpen_) {
    batchOpen_ = false;
    if (batchThread_ == std::this_thread::get_id()) mutex_.unlock();
  }
}

void Store::NameTheUsersWayOut() {
  try {
    lastProblem_ +=
        " (the user's registry: set ZEPRTL_USER_REGISTRY to another file, or "
        "XDG_DATA_HOME to another folder)";
  } catch (const std::bad_alloc&) {
    // The problem stays as it was: the way out is a courtesy.
  }
}

DWORD Store::EnsureOpen(bool write) {
  if (db_ != nullptr && ownerPid_ != CurrentProcess()) Abandon();
  // Not while a transaction is open on it: a call made inside another's
  // work runs in the same database.
  if (db_ != nullptr && absent_ && sqlite3_get_autocommit(db_) &&
      (write || FileAppeared())) {
    Close();
  }
  if (db_ != nullptr) return ERROR_SUCCESS;
  const uint64_t serial = problemSerial_;
  // A half-made open is closed, whatever stopped it: a connection kept would
  // pass for an open store, on a file that may still lack its tables.
  DWORD rc = ERROR_SUCCESS;
  try {
    rc = Open(write);
  } catch (const std::bad_alloc&) {
    rc = ERROR_OUTOFMEMORY;
  }
  if (rc != ERROR_SUCCESS && db_ != nullptr) Close();
  // A user's file that cannot be used is theirs to move: the problem says
  // how. One without a place says so already.
  if (rc != ERROR_SUCCESS && problemSerial_ != serial && !path_.empty() &&
      file_ == HiveFile::kUser && !OneFileMode()) {
    NameTheUsersWayOut();
  }
  return rc;
}

bool Store::FileAppeared() const {
  struct stat info;
  return lstat(path_.c_str(), &info) == 0;
}

DWORD Store::Open(bool write) {
  ++openings_;
  std::string problem;
  path_ = HivePath(file_, &problem);
  if (path_.empty()) return Problem(ERROR_REGISTRY_IO_FAILED, problem);
  FileAccess access = FileAccess::kWritable;
  int rc =
      OpenDatabaseFile(path_, RulesFor(file_), write, &db_, &access, &problem);
  if (!problem.empty()) return Problem(ERROR_REGISTRY_IO_FAILED, problem);
  if (rc != SQLITE_OK) return Fail(rc);
  readOnly_ = access != FileAccess::kWritable;
  absent_ = access == FileAccess::kAbsent;
  ownerPid_ = CurrentProcess();
  sqlite3_extended_result_codes(db_, 1);
  busyTimeoutMs_ = BusyTimeoutMs();
  sqlite3_busy_timeout(db_, busyTimeoutMs_);
  // Nothing is written before the file is known to be empty or ours: a
  // damaged or foreign file stays exactly as it was.
  bool empty = false;
  bool hivesMissing = false;
  DWORD error = InTransaction("BEGIN", [&] {
    DWORD step = Inspect(&empty);
    if (step == ERROR_SUCCESS && !empty) step = FindMissingHives(&hivesMissing);
    return step;
  });
  if (error != ERROR_SUCCESS) return error;
  // A file read-only to this process is read as its writer left it.
  if (access == FileAccess::kReadOnly) return ReadOnlyOpened(empty);
  // The log is written before a commit returns, so a completed call
  // survives the process being killed; it is synced at checkpoints and by
  // Flush, so a power loss keeps the store intact up to the last flush.
  error = SwitchToWal();
  if (error == ERROR_SUCCESS) error = Exec("PRAGMA synchronous=NORMAL");
  if (error != ERROR_SUCCESS) return error;
  if (!empty && version_ == kConvertedVersion) ConvertVersion2();
  if (!empty && !namesRepaired_) RepairNames();
  if (!empty && !hivesMissing) return ERROR_SUCCESS;
  // Another process may have created the schema meanwhile: look again, under
  // the write lock this time.
  return InTransaction("BEGIN IMMEDIATE", [&]() -> DWORD {
    DWORD step = Inspect(&empty);
    if (step != ERROR_SUCCESS) return step;
    if (empty) step = CreateSchema();
    return step == ERROR_SUCCESS ? AddMissingHives() : step;
  });
}

DWORD Store::ReadOnlyOpened(bool empty) {
  if (!empty) return ERROR_SUCCESS;
  return Problem(
      ERROR_REGISTRY_IO_FAILED,
      "registry database " + path_ + " is empty and read-only to this user");
}

DWORD Store::InTransaction(const char* begin,
                           const std::function<DWORD()>& work) {
  DWORD rc = Exec(begin);
  if (rc != ERROR_SUCCESS) return rc;
  rc = work();
  if (rc == ERROR_SUCCESS) rc = Exec("COMMIT");
  if (rc != ERROR_SUCCESS && !sqlite3_get_autocommit(db_)) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return rc;
}

// Finds whether the database is empty; if not, checks that it is ours and of
// this format version. Only what opening reads is checked here, so that an
// open costs the same whatever the registry holds: damage further in is met
// by the call that reads it, which SQLite's own checks of every page it
// reads turn into ERROR_REGISTRY_CORRUPT (Fail).
DWORD Store::Inspect(bool* empty) {
  Statement tables(this, "SELECT count(*) FROM sqlite_master");
  if (tables.Step() != SQLITE_ROW) return tables.Error();
  *empty = tables.Int(0) == 0;
  if (*empty) return ERROR_SUCCESS;
  return CheckFormat();
}

DWORD Store::CreateSchema() {
  DWORD rc = Exec(kSchema);
  if (rc != ERROR_SUCCESS) return rc;
  for (const FixedKey& key : kFixedKeys) {
    Statement insert(this,
                     "INSERT INTO keys(id, parent, name, fold, lastWrite)"
                     " VALUES(?, ?, ?, ?, ?)");
    insert.BindInt(1, key.id);
    if (key.parent != kNoKey) insert.BindInt(2, key.parent);
    insert.BindText(3, key.name);
    insert.BindBlob(4, FoldedName(key.name));
    insert.BindInt(5, FileTimeNow());
    if (insert.Step() != SQLITE_DONE) return insert.Error();
  }
  Statement meta(this,
                 "INSERT INTO meta(name, value) VALUES('format', ?),"
                 " ('version', ?), ('namesRepaired', 1)");
  meta.BindText(1, kFormat);
  meta.BindInt(2, kVersion);
  if (meta.Step() != SQLITE_DONE) return meta.Error();
  version_ = kVersion;
  namesRepaired_ = true;
  return ERROR_SUCCESS;
}

// Converts a version 2 file: its values get their column of write times,
// the time 0, so that each key's own time stays its last-write time. Nothing
// is rewritten, so the conversion costs the same whatever the file holds. It
// runs only when the write lock is free at once, and a file that cannot be
// written is left as it is: this connection then goes on in version 2, whose
// statements every later version still runs correctly.
void Store::ConvertVersion2() {
  const std::string problem = lastProblem_;
  sqlite3_busy_timeout(db_, 0);
  DWORD rc = InTransaction("BEGIN IMMEDIATE", [&]() -> DWORD {
    bool empty = false;
    DWORD step = Inspect(&empty);
    if (step != ERROR_SUCCESS || version_ != kConvertedVersion) return step;
    const std::string convert =
        "ALTER TABLE vals ADD COLUMN written INTEGER NOT NULL DEFAULT 0;"
        "UPDATE meta SET value = " +
        std::to_string(kVersion) + " WHERE name = 'version'";
    step = Exec(convert.c_str());
    if (step == ERROR_SUCCESS) version_ = kVersion;
    return step;
  });
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  if (rc != ERROR_SUCCESS) {
    version_ = kConvertedVersion;
    lastProblem_ = problem;
  }
}

// Builds before this one bound names holding an unpaired surrogate as they
// came, and SQLite stored other text in their place (U+FFFD, or the surrogate
// joined with the unit after it into one character), while the folded name
// was made from the units as given: no call could reach such a key or value
// by the name that enumerating reports, so exporting any key above it failed.
// Once per file each such name becomes the text it reads back as, folded
// again; one that a sibling already holds gets "~" and the key's id (for a
// value, its position) added. Like the conversion of version 2 files, this
// runs only when the write lock is free at once; a file that cannot be
// written is read as it is, and repaired by the next process that can.
void Store::RepairNames() {
  const std::string problem = lastProblem_;
  sqlite3_busy_timeout(db_, 0);
  DWORD rc = InTransaction("BEGIN IMMEDIATE", [&]() -> DWORD {
    Statement done(this,
                   "SELECT count(*) FROM meta WHERE name = 'namesRepaired'");
    if (done.Step() != SQLITE_ROW) return done.Error();
    if (done.Int(0) != 0) return ERROR_SUCCESS;
    DWORD step = RepairNamesOf(true);
    if (step == ERROR_SUCCESS) step = RepairNamesOf(false);
    if (step == ERROR_SUCCESS)
      step = Exec("INSERT INTO meta(name, value) VALUES('namesRepaired', 1)");
    return step;
  });
  sqlite3_busy_timeout(db_, busyTimeoutMs_);
  if (rc == ERROR_SUCCESS) namesRepaired_ = true;
  if (rc != ERROR_SUCCESS) lastProblem_ = problem;
}

namespace {

// A stored name that does not fold to its row's folded name, with the text
// it reads back as.
struct MisfoldedName {
  int64_t owner;  // keys: the key's id; vals: the value's key
  std::vector<BYTE> fold;
  std::u16string name;
  int64_t tag;  // keys: the key's id; vals: the value's position
};

std::u16string Tagged(const std::u16string& name, int64_t tag) {
  const std::string digits = std::to_string(tag);
  return name + u"~" + std::u16string(digits.begin(), digits.end());
}

}  // namespace

DWORD Store::RepairNamesOf(bool keys) {
  std::vector<MisfoldedName> misfolded;
  {
    Statement all =
        keys ? Statement(this, "SELECT id, name, fold, id FROM keys")
             : Statement(this, "SELECT key, name, fold, position FROM vals");
    int step;
    while ((step = all.Step()) == SQLITE_ROW) {
      MisfoldedName row{all.Int(0), all.Blob(2), all.Text16(1), all.Int(3)};
      if (FoldedName(row.name) != row.fold) misfolded.push_back(row);
    }
    if (step != SQLITE_DONE) return all.Error();
  }
  for (const MisfoldedName& row : misfolded) {
    for (const std::u16string& name : {row.name, Tagged(row.name, row.tag)}) {
      Statement rename = keys ? Statement(this,
                                          "UPDATE keys SET name = ?, fold = ?"
                                          " WHERE id = ? AND fold = ?")
                              : Statement(this,
                                          "UPDATE vals SET name = ?, fold = ?"
                                          " WHERE key = ? AND fold = ?");
      rename.BindText(1, name);
      rename.BindBlob(2, FoldedName(name));
      rename.BindInt(3, row.owner);
      rename.BindBlob(4, row.fold);
      const int step = rename.Step();
      if (step == SQLITE_DONE) break;
      // A sibling holds the name: the tagged one is tried next.
      if ((step & 0xFF) != SQLITE_CONSTRAINT || name != row.name)
        return rename.Error();
    }
  }
  return ERROR_SUCCESS;
}

DWORD Store::CheckListedName(const std::u16string& name,
                             const std::vector<BYTE>& fold) {
  if (!namesRepaired_ || FoldedName(name) == fold) return ERROR_SUCCESS;
  return Problem(ERROR_REGISTRY_CORRUPT,
                 "registry database " + path_ +
                     " is corrupt: a name does not match its folded form");
}

DWORD Store::FindMissingHives(bool* missing) {
  *missing = false;
  for (const Hive& hive : kHives) {
    Statement find(this,
                   "SELECT count(*) FROM keys WHERE parent = ? AND fold = ?");
    find.BindInt(1, hive.parent);
    find.BindBlob(2, FoldedName(hive.name));
    if (find.Step() != SQLITE_ROW) return find.Error();
    if (find.Int(0) == 0) *missing = true;
  }
  return ERROR_SUCCESS;
}

// Adds each hive the database does not hold yet; a key of the same name that
// is already there (made before it was known as a hive) becomes the hive.
DWORD Store::AddMissingHives() {
  for (const Hive& hive : kHives) {
    Statement insert(this,
                     "INSERT OR IGNORE INTO keys(parent, name, fold, lastWrite)"
                     " VALUES(?, ?, ?, ?)");
    insert.BindInt(1, hive.parent);
    insert.BindText(2, hive.name);
    insert.BindBlob(3, FoldedName(hive.name));
    insert.BindInt(4, FileTimeNow());
    if (insert.Step() != SQLITE_DONE) return insert.Error();
  }
  return ERROR_SUCCESS;
}

DWORD Store::CheckFormat() {
  std::string notOurs = "registry database " + path_ +
                        " is not a ZepRtl registry (left untouched)";
  Statement known(this,
                  "SELECT count(*) FROM sqlite_master WHERE type = 'table'"
                  " AND name = 'meta'");
  if (known.Step() != SQLITE_ROW) return known.Error();
  if (known.Int(0) != 1) return Problem(ERROR_REGISTRY_CORRUPT, notOurs);
  Statement format(this,
                   "SELECT (SELECT value FROM meta WHERE name = 'format'),"
                   " (SELECT value FROM meta WHERE name = 'version'),"
                   " (SELECT count(*) FROM meta WHERE name = 'namesRepaired')");
  if (format.Step() != SQLITE_ROW) return format.Error();
  if (format.Text(0) != kFormat)
    return Problem(ERROR_REGISTRY_CORRUPT, notOurs);
  const std::string version = format.Text(1);
  namesRepaired_ = format.Int(2) != 0;
  if (version == std::to_string(kVersion)) {
    version_ = kVersion;
  } else if (version == std::to_string(kConvertedVersion)) {
    version_ = kConvertedVersion;
  } else {
    return Problem(ERROR_REGISTRY_CORRUPT, OtherVersion(path_, version));
  }
  Statement schema(this,
                   "SELECT count(*) FROM sqlite_master WHERE name IN"
                   " ('keys', 'keysByName', 'vals', 'valsByPosition')");
  if (schema.Step() != SQLITE_ROW) return schema.Error();
  if (schema.Int(0) != 4) {
    return Problem(
        ERROR_REGISTRY_CORRUPT,
        "registry database " + path_ + " is corrupt: tables are missing");
  }
  return ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------
// Transactions and batches
// ---------------------------------------------------------------------------

ChangeStamp Store::Stamp() {
  unsigned int version = 0;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &version) !=
      SQLITE_OK) {
    return ChangeStamp();
  }
  return ChangeStamp{openings_, writes_, version};
}

uint64_t Store::StatementSteps() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  uint64_t steps = 0;
  if (db_ == nullptr) return steps;
  for (sqlite3_stmt* statement = sqlite3_next_stmt(db_, nullptr);
       statement != nullptr; statement = sqlite3_next_stmt(db_, statement)) {
    steps += static_cast<uint64_t>(
        sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_VM_STEP, 0));
  }
  return steps;
}

DWORD Store::Perform(const std::function<DWORD(Session&)>& work) {
  Session session(this);
  try {
    return work(session);
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}

DWORD Store::Run(bool write, const std::function<DWORD(Session&)>& work) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  DWORD rc = EnsureOpen(write);
  if (rc != ERROR_SUCCESS) return rc;
  if (write && readOnly_) return ERROR_ACCESS_DENIED;
  // With a batch open only its thread gets past the mutex; each call becomes
  // a savepoint so that it still succeeds or fails as a whole.
  const bool nested = batchOpen_;
  if (nested && write && !batchWrites_) return ERROR_ACCESS_DENIED;
  // A read changes nothing: inside a batch it needs no savepoint of its own.
  if (nested && !write) return Perform(work);
  rc = Step(nested ? "SAVEPOINT call" : write ? "BEGIN IMMEDIATE" : "BEGIN");
  if (rc != ERROR_SUCCESS) return rc;
  if (write) ++writes_;  // whether or not it changes anything
  DWORD result = Perform(work);
  // A read changed nothing, so it ends by committing even when it failed (a
  // key not found is a common answer), and what it remembered stays true.
  if (result == ERROR_SUCCESS || !write) {
    const DWORD end = Step(nested ? "RELEASE call" : "COMMIT");
    if (end == ERROR_SUCCESS) return result;
    if (result == ERROR_SUCCESS) result = end;
  }
  // Rolling back after a failure: its own failure changes nothing more.
  ForgetChildren();
  if (nested) {
    sqlite3_exec(db_, "ROLLBACK TO call; RELEASE call", nullptr, nullptr,
                 nullptr);
  } else if (!sqlite3_get_autocommit(db_)) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return result;
}

DWORD Store::BeginBatch(bool write) {
  std::unique_lock<std::recursive_mutex> lock(mutex_);
  DWORD rc = EnsureOpen(write);
  if (rc != ERROR_SUCCESS) return rc;
  if (batchOpen_) return ERROR_INVALID_FUNCTION;
  // A snapshot takes no write lock; its first read fixes what it sees, so it
  // reads at once rather than at the caller's first call.
  rc = Step(write && !readOnly_ ? "BEGIN IMMEDIATE" : "BEGIN");
  if (rc == ERROR_SUCCESS && !write) rc = Step("SELECT count(*) FROM meta");
  if (rc != ERROR_SUCCESS) {
    if (!sqlite3_get_autocommit(db_)) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return rc;
  }
  batchOpen_ = true;
  batchWrites_ = write;
  batchThread_ = std::this_thread::get_id();
  // The batch keeps the mutex until ZeprtlRegEndBatch.
  lock.release();
  return ERROR_SUCCESS;
}

DWORD Store::EndBatch(bool commit) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!batchOpen_ || batchThread_ != std::this_thread::get_id() ||
      ownerPid_ != CurrentProcess()) {
    return ERROR_INVALID_FUNCTION;
  }
  batchOpen_ = false;
  unitOpen_ = false;  // a unit inside the batch ends with it
  ++writes_;          // a batch undone changes what its calls read
  DWORD rc = ERROR_SUCCESS;
  if (commit) rc = Step("COMMIT");
  if (!sqlite3_get_autocommit(db_)) {
    ForgetChildren();
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  mutex_.unlock();  // the lock BeginBatch kept
  return rc;
}

DWORD Store::BeginUnit() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (unitOpen_) return ERROR_INVALID_FUNCTION;
  // Another thread's batch holds the mutex, so an open batch is this
  // thread's own.
  if (!batchOpen_) {
    const DWORD rc = BeginBatch(true);
    if (rc != ERROR_SUCCESS) return rc;
    unitOpen_ = unitIsBatch_ = true;
    return ERROR_SUCCESS;
  }
  const DWORD rc = Step("SAVEPOINT unit");
  if (rc != ERROR_SUCCESS) return rc;
  unitOpen_ = true;
  unitIsBatch_ = false;
  return ERROR_SUCCESS;
}

DWORD Store::EndUnit(bool keep) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!unitOpen_ || batchThread_ != std::this_thread::get_id()) {
    return ERROR_INVALID_FUNCTION;
  }
  unitOpen_ = false;
  if (unitIsBatch_) return EndBatch(keep);
  if (keep) return Step("RELEASE unit");
  // Undoing the unit's changes: what the walks remembered may be gone.
  ForgetChildren();
  ++writes_;
  return Exec("ROLLBACK TO unit; RELEASE unit");
}

// A PASSIVE checkpoint rather than a FULL one: FULL waits (up to the busy
// timeout) for every reader in other processes to reach the newest snapshot,
// so one long export would hold up every flush. What a reader holds back
// stays in the log, which is then synced here; a checkpoint that copies
// anything syncs the log before and the database file after.
//
// Every call the flush covers has committed already, so a failure here says
// so: the caller must not take a committed change for one not made.
DWORD Store::Flush() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A process that has not opened the registry has written nothing to it,
  // and a flush does not create the file.
  if (db_ == nullptr || readOnly_) return ERROR_SUCCESS;
  DWORD rc = EnsureOpen(true);
  if (rc != ERROR_SUCCESS) return rc;
  // A batch's open transaction rules out a checkpoint; what was committed
  // before it is in the log.
  if (batchOpen_) return SyncLog();
  int logFrames = 0;
  int copiedFrames = 0;
  int status = sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_PASSIVE,
                                         &logFrames, &copiedFrames);
  // SQLITE_BUSY, at once and without the busy handler, when another
  // connection (often a process closing its own) is checkpointing: that one
  // copies the log, this one makes its calls durable where they are.
  if ((status & 0xFF) == SQLITE_BUSY) return SyncLog();
  if (status != SQLITE_OK) return NotFlushed(status);
  return copiedFrames == logFrames ? ERROR_SUCCESS : SyncLog();
}

// Syncing the log while another connection checkpoints it is safe: the log
// is only rewritten from its start once a checkpoint has copied all of it
// into the database file and synced that file.
DWORD Store::SyncLog() {
  sqlite3_file* log = nullptr;
  int status =
      sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log);
  if (status != SQLITE_OK) return NotFlushed(status);
  if (log == nullptr || log->pMethods == nullptr) return ERROR_SUCCESS;
  status = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
  return status == SQLITE_OK ? ERROR_SUCCESS : NotFlushed(status);
}

DWORD Store::NotFlushed(int sqliteResult) {
  if ((sqliteResult & 0xFF) == SQLITE_NOMEM) return ERROR_OUTOFMEMORY;
  return Problem(ERROR_REGISTRY_IO_FAILED,
                 "registry database " + path_ +
                     ": the changes made are committed but may not be on disk"
                     " yet (the flush failed: " +
                     Detail(sqliteResult) + ")");
}

void Store::CloseAtExit() {
  // Another thread may still be inside a call while the process ends; then
  // the connection stays as it is, and SQLite's log keeps the data safe.
  std::unique_lock<std::recursive_mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock() || db_ == nullptr || ownerPid_ != CurrentProcess())
    return;
  if (batchOpen_) return;
  Close();
}

namespace {

// Closing the last connection folds the write-ahead log back into the
// database file, so that the file alone holds the whole registry.
__attribute__((destructor)) void CloseRegistryAtExit() {
  Store::Instance(HiveFile::kMachine).CloseAtExit();
  Store::Instance(HiveFile::kUser).CloseAtExit();
}

}  // namespace

uint64_t StatementSteps() {
  return Store::Instance(HiveFile::kMachine).StatementSteps() +
         Store::Instance(HiveFile::kUser).StatementSteps();
}

void Store::Reset() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (db_ != nullptr && ownerPid_ != CurrentProcess()) Abandon();
  if (db_ != nullptr) {
    if (batchOpen_) {
      batchOpen_ = false;
      mutex_.unlock();  // the lock BeginBatch kept
    }
    Close();
  }
  path_.clear();
  lastProblem_.clear();
}

}  // namespace registry
}  // namespace zeprtl
