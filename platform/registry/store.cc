// The registry database's connection and transactions; the schema and
// format are store_schema.cc's.
//
// Divisions: failures and their descriptions; opening; transactions and
// batches.

#include "platform/registry/store.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include <sqlite3.h>

#include "platform/faults.h"
#include "platform/kernel/decimal.h"
#include "platform/registry/location.h"
#include "platform/registry/sql.h"

namespace zeprtl {
namespace registry {
namespace {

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
// ZEPRTL_REGISTRY_BUSY_TIMEOUT_MS gives another wait: decimal digits, at most
// kLongestBusyTimeoutMs (0 gives up at once). Any other text is
// ignored and the default holds: the setting only tunes a wait, and a typo in
// it must not stop every registry call.
constexpr int kBusyTimeoutMs = 60000;
constexpr int kLongestBusyTimeoutMs = 3600000;

int BusyTimeoutMs() {
  const char* text = std::getenv("ZEPRTL_REGISTRY_BUSY_TIMEOUT_MS");
  uint32_t value = 0;
  if (text == nullptr ||
      !zeprtl::kernel::ParseDecimal(text, kLongestBusyTimeoutMs, &value)) {
    return kBusyTimeoutMs;
  }
  return static_cast<int>(value);
}

}  // namespace

// ---------------------------------------------------------------------------
// Failures and their descriptions
// ---------------------------------------------------------------------------

DWORD Store::Problem(DWORD error, const std::string& text) {
  mutex_.AssertHeld();
  static std::atomic<uint64_t> problems{0};
  lastProblem_ = text;
  problemSerial_ = ++problems;
  return error;
}

DWORD Store::Fail(int sqliteResult) {
  mutex_.AssertHeld();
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
  kernel::RecursiveMutexLock lock(mutex_);
  if (path_.empty()) {
    std::string ignored;
    return HivePath(file_, &ignored);
  }
  return path_;
}

std::string Store::LastProblem() {
  kernel::RecursiveMutexLock lock(mutex_);
  return lastProblem_;
}

uint64_t Store::ProblemSerial() {
  kernel::RecursiveMutexLock lock(mutex_);
  return problemSerial_;
}

// ---------------------------------------------------------------------------
// Opening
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
  mutex_.AssertHeld();
  return statements_.Borrow(db_, sql, statement);
}

void Store::GiveBack(const char* sql, sqlite3_stmt* statement) {
  mutex_.AssertHeld();
  statements_.GiveBack(sql, statement);
}

KeyId Store::KnownChild(KeyId parent, const std::vector<BYTE>& fold) {
  mutex_.AssertHeld();
  return walks_.Known(parent, fold);
}

void Store::RememberChild(KeyId parent, const std::vector<BYTE>& fold,
                          KeyId child) {
  mutex_.AssertHeld();
  walks_.Remember(parent, fold, child);
}

void Store::ForgetChildren() {
  mutex_.AssertHeld();
  walks_.Forget();
}

void Store::Close() {
  ForgetChildren();
  statements_.Finalize();
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

void Store::Abandon() {
  // A connection inherited through fork() belongs to the parent: closing it
  // here could release or disturb the parent's file locks, so the child
  // drops it and its statements unclosed and opens its own.
  db_ = nullptr;
  statements_.Drop();
  ForgetChildren();
  if (batchOpen_) {
    batchOpen_ = false;
    if (batchThread_ == std::this_thread::get_id()) mutex_.Unlock();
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
    mutex_.AssertHeld();  // InTransaction runs it under the mutex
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
  if (!empty) ConvertVersion2();
  if (!empty && !namesRepaired_) RepairNames();
  if (!empty && !hivesMissing) return ERROR_SUCCESS;
  // Another process may have created the schema meanwhile: look again, under
  // the write lock this time.
  return InTransaction("BEGIN IMMEDIATE", [&]() -> DWORD {
    mutex_.AssertHeld();  // InTransaction runs it under the mutex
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

// ---------------------------------------------------------------------------
// Transactions and batches
// ---------------------------------------------------------------------------

ChangeStamp Store::Stamp() {
  mutex_.AssertHeld();
  unsigned int version = 0;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &version) !=
      SQLITE_OK) {
    return ChangeStamp();
  }
  return ChangeStamp{openings_, writes_, version};
}

uint64_t Store::StatementSteps() {
  kernel::RecursiveMutexLock lock(mutex_);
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
  kernel::RecursiveMutexLock lock(mutex_);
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
  mutex_.Lock();
  const DWORD rc = OpenBatch(write);
  // The batch keeps the mutex until ZeprtlRegEndBatch.
  if (rc != ERROR_SUCCESS) mutex_.Unlock();
  return rc;
}

DWORD Store::OpenBatch(bool write) {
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
  return ERROR_SUCCESS;
}

DWORD Store::EndBatch(bool commit) {
  kernel::RecursiveMutexLock lock(mutex_);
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
  mutex_.Unlock();  // the lock BeginBatch kept
  return rc;
}

DWORD Store::BeginUnit() {
  kernel::RecursiveMutexLock lock(mutex_);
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
  kernel::RecursiveMutexLock lock(mutex_);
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
  kernel::RecursiveMutexLock lock(mutex_);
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
  if (!mutex_.TryLock()) return;
  if (db_ != nullptr && ownerPid_ == CurrentProcess() && !batchOpen_) Close();
  mutex_.Unlock();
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
  kernel::RecursiveMutexLock lock(mutex_);
  if (db_ != nullptr && ownerPid_ != CurrentProcess()) Abandon();
  if (db_ != nullptr) {
    if (batchOpen_) {
      batchOpen_ = false;
      mutex_.Unlock();  // the lock BeginBatch kept
    }
    Close();
  }
  path_.clear();
  lastProblem_.clear();
}

}  // namespace registry
}  // namespace zeprtl
