// The registry database's schema and format: making it, checking a file
// opened, converting a version 2 file, repairing misstored names and adding
// the hives a file lacks. Each runs while the store opens its file, under
// its mutex.

#include <string>

#include <sqlite3.h>

#include "platform/registry/sql.h"
#include "platform/registry/store.h"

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
  if (version_ != kConvertedVersion) return;
  const std::string problem = lastProblem_;
  sqlite3_busy_timeout(db_, 0);
  DWORD rc = InTransaction("BEGIN IMMEDIATE", [&]() -> DWORD {
    mutex_.AssertHeld();  // InTransaction runs it under the mutex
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
  sqlite3_busy_timeout(db_, busyTimeoutMs_);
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
    mutex_.AssertHeld();  // InTransaction runs it under the mutex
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
  mutex_.AssertHeld();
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

}  // namespace registry
}  // namespace zeprtl
