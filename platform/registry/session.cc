// The registry's operations on the database, one transaction's worth each.

#include <sqlite3.h>

#include <algorithm>

#include "platform/registry/sql.h"
#include "platform/registry/store.h"

namespace zeprtl {
namespace registry {
namespace {

// Runs a statement expected to finish without rows.
DWORD Finish(Statement& statement) {
  // Any step result other than SQLITE_DONE, including an unexpected row, becomes the statement's
  // error.
  return statement.Step() == SQLITE_DONE ? ERROR_SUCCESS : statement.Error();
}

// The value a query of one row (name, type, data, position, fold) of
// `store` finds, with its position; ERROR_NO_MORE_ITEMS when it finds none.
DWORD ValueFound(Store* store, Statement& find, ValueRecord* value,
                 int64_t* position) {
  int step = find.Step();
  if (step == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
  // Columns are read in the order the queries select them: name, type, data, position, fold.
  if (step != SQLITE_ROW) return find.Error();
  value->name = find.Text16(0);
  value->type = static_cast<DWORD>(find.Int(1));
  value->data = find.Blob(2);
  *position = find.Int(3);
  // Even with the row read, the result is whatever CheckListedName says about the name against its
  // stored fold. A failure there leaves value and position already filled.
  return store->CheckListedName(value->name, find.Blob(4));
}

// The roots and the keys HKEY_CLASSES_ROOT stands on have fixed identities.
bool IsFixedKey(KeyId key) { return key >= kNoKey && key <= kClassesKey; }

// True iff a key of that folded name beneath `parent` is a hive.
bool IsHive(KeyId parent, const std::vector<BYTE>& fold) {
  // Parents that hold no hives are ruled out before the hive table is scanned.
  if (!HoldsOnlyHives(parent)) return false;
  for (const Hive& hive : kHives) {
    // The hive's name is folded the same way the stored one was, so a match ignores whatever
    // folding removes.
    if (hive.parent == parent && FoldedName(hive.name) == fold) return true;
  }
  return false;
}

}  // namespace

DWORD Session::CheckKey(KeyId key) {
  // kNoKey has no row and is accepted without a query.
  if (key == kNoKey) return ERROR_SUCCESS;
  Statement find(store_, "SELECT 1 FROM keys WHERE id = ?");
  find.BindInt(1, key);
  int step = find.Step();
  if (step == SQLITE_ROW) return ERROR_SUCCESS;
  // A missing row means the identity no longer names a key, reported as ERROR_KEY_DELETED rather
  // than ERROR_FILE_NOT_FOUND.
  return step == SQLITE_DONE ? ERROR_KEY_DELETED : find.Error();
}

DWORD Session::FindChild(KeyId parent, const std::u16string& name, KeyId* child,
                         bool* readOnly) {
  // kNoKey has no children.
  if (parent == kNoKey) return ERROR_FILE_NOT_FOUND;
  // The identity alone is in the index; the mark is read from the row.
  Statement find =
      readOnly == nullptr
          ? Statement(store_,
                      "SELECT id FROM keys WHERE parent = ? AND fold = ?")
          : Statement(
                store_,
                "SELECT id, readOnly FROM keys WHERE parent = ? AND fold = ?");
  // Children are matched on parent and folded name, so names that fold alike find the same key.
  const std::vector<BYTE> fold = FoldedName(name);
  find.BindInt(1, parent);
  find.BindBlob(2, fold);
  int step = find.Step();
  if (step == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
  if (step != SQLITE_ROW) return find.Error();
  *child = find.Int(0);
  if (readOnly != nullptr) *readOnly = find.Int(1) != 0;
  // Each hit is remembered in the store, so a later KnownPrefix walk can take this step without a
  // query.
  store_->RememberChild(parent, fold, *child);
  return ERROR_SUCCESS;
}

DWORD Session::ResolveKnown(KeyId from,
                            const std::vector<std::u16string>& names,
                            KeyId* found, bool* readOnly, bool* used,
                            bool* settled) {
  // *used reports whether the store's remembered children gave any step. *settled reports whether
  // the result is final, so Resolve need not walk again. For example, with names {A,B,C} and A,B
  // remembered, known is 2 and C is sought beneath B; if C is missing and B still exists the miss
  // is settled, but if B is gone it is not.
  KeyId key = from;
  size_t known = KnownPrefix(from, names, &key);
  *used = known > 0;
  *settled = false;
  if (known == 0) return ERROR_FILE_NOT_FOUND;
  // Every step is remembered, so only the final row is read. A missing row leaves *settled false,
  // and Resolve then forgets the remembered children and walks afresh.
  if (known == names.size()) {
    // Every step remembered: the key reached must still exist.
    Statement check(store_, "SELECT readOnly FROM keys WHERE id = ?");
    check.BindInt(1, key);
    int step = check.Step();
    if (step == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
    *settled = true;
    if (step != SQLITE_ROW) return check.Error();
    if (readOnly != nullptr) *readOnly = check.Int(0) != 0;
    *found = key;
    return ERROR_SUCCESS;
  }
  // A child found beneath the last key remembered shows that key exists; a
  // name missing there is missing indeed once that key is seen to exist.
  for (const size_t first = known; known < names.size(); ++known) {
    const bool last = known + 1 == names.size();
    DWORD rc = FindChild(key, names[known], &key, last ? readOnly : nullptr);
    // Only a miss at the first step not remembered needs the check. A miss further on follows a
    // fresh FindChild hit, which already proved its parent exists.
    if (rc == ERROR_FILE_NOT_FOUND && known == first) {
      DWORD gone = CheckKey(key);
      // Any outcome but deletion settles the miss; a deleted key means the remembered path was
      // stale.
      if (gone != ERROR_KEY_DELETED) *settled = true;
      if (gone != ERROR_SUCCESS && gone != ERROR_KEY_DELETED) return gone;
      return rc;
    }
    *settled = rc != ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
  }
  *settled = true;
  *found = key;
  return ERROR_SUCCESS;
}

size_t Session::KnownPrefix(KeyId from,
                            const std::vector<std::u16string>& names,
                            KeyId* reached) {
  // Only remembered children are followed, with no queries. For example, with names {A,B} and only
  // A remembered, it returns 1 and *reached is A's identity; with none remembered, it returns 0
  // and *reached is `from`.
  KeyId key = from;
  size_t known = 0;
  while (known < names.size()) {
    KeyId child = store_->KnownChild(key, FoldedName(names[known]));
    if (child == kNoKey) break;
    key = child;
    ++known;
  }
  *reached = key;
  return known;
}

DWORD Session::FollowKnown(KeyId from, const std::vector<std::u16string>& names,
                           KeyId* reached, size_t* known, bool* readOnly) {
  *reached = from;
  *known = 0;
  *readOnly = false;
  KeyId key = kNoKey;
  // Only the deepest remembered key is checked, through its read-only mark.
  const size_t count = KnownPrefix(from, names, &key);
  if (count == 0) return ERROR_SUCCESS;
  DWORD rc = IsReadOnly(key, readOnly);
  // A deleted key makes all remembered children suspect, so they are forgotten and the caller
  // starts again from `from` with nothing known.
  if (rc == ERROR_KEY_DELETED) {
    store_->ForgetChildren();
    *readOnly = false;
    return ERROR_SUCCESS;
  }
  if (rc != ERROR_SUCCESS) return rc;
  *reached = key;
  *known = count;
  return ERROR_SUCCESS;
}

DWORD Session::Resolve(KeyId from, const std::vector<std::u16string>& names,
                       KeyId* found, bool* readOnly) {
  bool used = false;
  bool settled = false;
  // The remembered path is tried first. Only an unsettled result falls through to a full walk from
  // `from`.
  DWORD rc = ResolveKnown(from, names, found, readOnly, &used, &settled);
  if (settled) return rc;
  // What was remembered led nowhere: it may be stale, so walk afresh.
  if (used) store_->ForgetChildren();
  KeyId key = from;
  for (const std::u16string& name : names) {
    // Addresses, not strings, are compared, so only the final element asks for the read-only mark
    // even when names repeat.
    const bool last = &name == &names.back();
    DWORD step = FindChild(key, name, &key, last ? readOnly : nullptr);
    if (step != ERROR_SUCCESS) return step;
  }
  *found = key;
  return ERROR_SUCCESS;
}

DWORD Session::AddChild(KeyId parent, const std::u16string& name,
                        KeyId* child) {
  // Nothing can be added beneath kNoKey.
  if (parent == kNoKey) return ERROR_ACCESS_DENIED;
  Statement insert(store_,
                   "INSERT INTO keys(parent, name, fold, lastWrite)"
                   " VALUES(?, ?, ?, ?)");
  insert.BindInt(1, parent);
  insert.BindText(2, name);
  insert.BindBlob(3, FoldedName(name));
  insert.BindInt(4, FileTimeNow());
  DWORD rc = Finish(insert);
  if (rc != ERROR_SUCCESS) return rc;
  *child = sqlite3_last_insert_rowid(store_->Connection());
  return ERROR_SUCCESS;
}

// Counts the non-null parents on the way up. For example, a key under P, where P is under R and
// R's parent is null, yields rows (P,0), (R,1), (NULL,2), so the depth is 2. Recursion stops once
// n passes `limit`, so even a cycle in a damaged file ends, with at most limit + 2 rows.
DWORD Session::Depth(KeyId key, int limit, int* depth) {
  *depth = 0;
  if (key == kNoKey) return ERROR_SUCCESS;
  // One row per key on the way up, the key itself first.
  Statement up(
      store_,
      "WITH RECURSIVE up(id, n) AS (SELECT parent, 0 FROM keys WHERE id = ?1"
      " UNION ALL SELECT keys.parent, up.n + 1 FROM keys JOIN up"
      " ON keys.id = up.id WHERE up.n <= ?2)"
      " SELECT count(*) FROM up WHERE id IS NOT NULL");
  up.BindInt(1, key);
  up.BindInt(2, limit);
  // A key with no row yields a count of 0, not an error.
  if (up.Step() != SQLITE_ROW) return up.Error();
  *depth = static_cast<int>(up.Int(0));
  return ERROR_SUCCESS;
}

DWORD Session::IsReadOnly(KeyId key, bool* readOnly) {
  // kNoKey is reported as read-only without a query.
  if (key == kNoKey) {
    *readOnly = true;
    return ERROR_SUCCESS;
  }
  Statement find(store_, "SELECT readOnly FROM keys WHERE id = ?");
  find.BindInt(1, key);
  int step = find.Step();
  if (step == SQLITE_DONE) return ERROR_KEY_DELETED;
  if (step != SQLITE_ROW) return find.Error();
  *readOnly = find.Int(0) != 0;
  return ERROR_SUCCESS;
}

DWORD Session::SetReadOnly(KeyId key, bool readOnly) {
  // kNoKey has no row to mark.
  if (key == kNoKey) return ERROR_ACCESS_DENIED;
  Statement update(store_, "UPDATE keys SET readOnly = ? WHERE id = ?");
  update.BindInt(1, readOnly ? 1 : 0);
  update.BindInt(2, key);
  return Finish(update);
}

DWORD Session::IsSystemKey(KeyId key, bool* system) {
  *system = IsFixedKey(key);
  if (*system) return ERROR_SUCCESS;
  Statement find(store_, "SELECT parent, fold FROM keys WHERE id = ?");
  find.BindInt(1, key);
  int step = find.Step();
  if (step == SQLITE_DONE) return ERROR_KEY_DELETED;
  if (step != SQLITE_ROW) return find.Error();
  *system = IsHive(find.Int(0), find.Blob(1));
  return ERROR_SUCCESS;
}

ChangeStamp Session::Stamp() { return store_->Stamp(); }

bool Session::Continues(const EnumCursor* cursor, KeyId key,
                        DWORD index) const {
  // A cursor continues only for the same store and key, and only for the same index or the next
  // one. Because DWORD subtraction wraps, a lower index never matches: with a cursor at 3, index 3
  // repeats, index 4 advances, and index 2 gives 0xFFFFFFFF and walks from the start.
  return cursor != nullptr && cursor->store == store_ && cursor->key == key &&
         (index == cursor->index || index - cursor->index == 1);
}

// A key's last write is its own time or its newest value's, the later; a
// file without value times has only the key's, and so has a caller that
// does not ask for times.
DWORD Session::ChildrenAfter(KeyId parent, const std::vector<BYTE>& after,
                             bool inclusive, int64_t most, bool times,
                             std::vector<ChildRecord>* children) {
  // Value times are joined in only when the caller wants times and the file keeps them.
  const bool timed = times && store_->KeepsValueTimes();
  Statement find =
      timed ? (inclusive ? Statement(store_,
                                     "SELECT name, fold, max(lastWrite,"
                                     " coalesce((SELECT max(written) FROM vals"
                                     " WHERE key = keys.id), 0)) FROM keys"
                                     " WHERE parent = ? AND fold >= ?"
                                     " ORDER BY fold LIMIT ?")
                         : Statement(store_,
                                     "SELECT name, fold, max(lastWrite,"
                                     " coalesce((SELECT max(written) FROM vals"
                                     " WHERE key = keys.id), 0)) FROM keys"
                                     " WHERE parent = ? AND fold > ?"
                                     " ORDER BY fold LIMIT ?"))
            : (inclusive ? Statement(store_,
                                     "SELECT name, fold, lastWrite FROM keys"
                                     " WHERE parent = ? AND fold >= ?"
                                     " ORDER BY fold LIMIT ?")
                         : Statement(store_,
                                     "SELECT name, fold, lastWrite FROM keys"
                                     " WHERE parent = ? AND fold > ?"
                                     " ORDER BY fold LIMIT ?"));
  find.BindInt(1, parent);
  find.BindBlob(2, after);
  find.BindInt(3, most);
  int step;
  while ((step = find.Step()) == SQLITE_ROW) {
    children->push_back(ChildRecord{find.Text16(0), find.Blob(1), find.Int(2)});
    const ChildRecord& child = children->back();
    // Each row is appended before its name is checked, so on failure the offending record is last
    // in `children`.
    DWORD named = store_->CheckListedName(child.name, child.fold);
    if (named != ERROR_SUCCESS) return named;
  }
  return step == SQLITE_DONE ? ERROR_SUCCESS : find.Error();
}

DWORD Session::WalkToChild(KeyId parent, DWORD index, bool times,
                           ChildRecord* child) {
  // Without a cursor the child is found by offset in fold order, so each call reads past `index`
  // earlier children.
  Statement find =
      times && store_->KeepsValueTimes()
          ? Statement(
                store_,
                "SELECT name, fold, max(lastWrite, coalesce((SELECT"
                " max(written) FROM vals WHERE key = keys.id), 0)) FROM keys"
                " WHERE parent = ? ORDER BY fold LIMIT 1 OFFSET ?")
          : Statement(store_,
                      "SELECT name, fold, lastWrite FROM keys WHERE parent = ?"
                      " ORDER BY fold LIMIT 1 OFFSET ?");
  find.BindInt(1, parent);
  find.BindInt(2, index);
  int step = find.Step();
  if (step == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
  if (step != SQLITE_ROW) return find.Error();
  *child = ChildRecord{find.Text16(0), find.Blob(1), find.Int(2)};
  return store_->CheckListedName(child->name, child->fold);
}

DWORD Session::ChildAt(KeyId parent, DWORD index, bool times,
                       EnumCursor* cursor, ChildRecord* child) {
  // The step from the cursor is taken first: the stamp can only be read
  // once the transaction has read the file. A file changed since the cursor
  // was set makes that step void, and the walk starts from the first child.
  bool stepped = Continues(cursor, parent, index);
  DWORD rc = ERROR_SUCCESS;
  if (stepped) {
    std::vector<ChildRecord> next;
    // Asking for the cursor's own index again re-reads its child (fold >= stored); the next index
    // reads the one after it (fold > stored).
    rc = ChildrenAfter(parent, cursor->fold, index == cursor->index, 1, times,
                       &next);
    // Nothing past the cursor means the list has ended.
    if (rc == ERROR_SUCCESS && next.empty()) rc = ERROR_NO_MORE_ITEMS;
    if (rc == ERROR_SUCCESS) *child = std::move(next[0]);
  }
  const ChangeStamp stamp = cursor != nullptr ? Stamp() : ChangeStamp();
  // A changed stamp discards the stepped result, success or failure, and the offset walk redoes
  // the search.
  if (stepped && stamp != cursor->stamp) stepped = false;
  if (!stepped) rc = WalkToChild(parent, index, times, child);
  // With a cursor, it is set to this child on success and cleared on failure, so a failed call
  // never serves as a starting point.
  if (cursor == nullptr) return rc;
  *cursor = rc == ERROR_SUCCESS
                ? EnumCursor{store_, parent, index, child->fold, 0, stamp}
                : EnumCursor();
  return rc;
}

DWORD Session::RemoveKey(KeyId key) {
  // Only this key's own rows are removed; its children must already be gone, which the order
  // ListTree gives ensures.
  Statement values(store_, "DELETE FROM vals WHERE key = ?");
  values.BindInt(1, key);
  DWORD rc = Finish(values);
  if (rc != ERROR_SUCCESS) return rc;
  Statement remove(store_, "DELETE FROM keys WHERE id = ?");
  remove.BindInt(1, key);
  return Finish(remove);
}

// The children of `key`, appended to `keys`; ERROR_ACCESS_DENIED when one of
// them may not be removed.
DWORD Session::ListChildren(KeyId key, std::vector<KeyId>* keys) {
  Statement children(store_,
                     "SELECT id, readOnly, fold FROM keys WHERE parent = ?");
  children.BindInt(1, key);
  int step;
  while ((step = children.Step()) == SQLITE_ROW) {
    // A read-only, fixed or hive child anywhere in the tree makes the whole removal fail. The
    // listing finishes before RemoveTree deletes anything, so nothing is removed.
    if (children.Int(1) != 0 || IsFixedKey(children.Int(0)) ||
        IsHive(key, children.Blob(2))) {
      return ERROR_ACCESS_DENIED;
    }
    keys->push_back(children.Int(0));
  }
  return step == SQLITE_DONE ? ERROR_SUCCESS : children.Error();
}

// Every key beneath `key`, level by level and then reversed, so that each
// comes before its parent. A list, not a recursion: a damaged file may hold
// a tree deeper than any stack.
DWORD Session::ListTree(KeyId key, std::vector<KeyId>* keys) {
  const size_t first = keys->size();
  // `keys` doubles as the queue: entries from `first` on are visited in turn, each appending its
  // own children. For example, a key with children A and B, where A has child C, lists A, B, C,
  // and the reversal gives C, B, A.
  DWORD rc = ListChildren(key, keys);
  for (size_t next = first; rc == ERROR_SUCCESS && next < keys->size();
       ++next) {
    rc = ListChildren((*keys)[next], keys);
  }
  if (rc == ERROR_SUCCESS)
    std::reverse(keys->begin() + static_cast<long>(first), keys->end());
  return rc;
}

DWORD Session::RemoveTree(KeyId key, bool keepTop) {
  // Clearing beneath kNoKey is a no-op success; removing kNoKey itself is denied.
  if (key == kNoKey) return keepTop ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
  std::vector<KeyId> doomed;
  DWORD rc = ListTree(key, &doomed);
  if (rc != ERROR_SUCCESS) return rc;
  // The top key must be neither read-only nor a system key; its descendants were already vetted in
  // ListChildren.
  if (!keepTop) {
    bool readOnly = false;
    bool system = false;
    rc = IsReadOnly(key, &readOnly);
    if (rc == ERROR_SUCCESS) rc = IsSystemKey(key, &system);
    if (rc != ERROR_SUCCESS) return rc;
    if (readOnly || system) return ERROR_ACCESS_DENIED;
    // Appended last, so the key is removed after all of its descendants.
    doomed.push_back(key);
  } else {
    // The kept top loses its values and gets a new time. Touch returns ERROR_KEY_DELETED if its
    // row is gone.
    Statement values(store_, "DELETE FROM vals WHERE key = ?");
    values.BindInt(1, key);
    rc = Finish(values);
    if (rc != ERROR_SUCCESS) return rc;
    rc = Touch(key);
    if (rc != ERROR_SUCCESS) return rc;
  }
  // A failure midway returns without restoring keys already removed.
  for (KeyId id : doomed) {
    rc = RemoveKey(id);
    if (rc != ERROR_SUCCESS) return rc;
  }
  return ERROR_SUCCESS;
}

DWORD Session::GetValue(KeyId key, const std::u16string& name,
                        ValueRecord* value) {
  // kNoKey holds no values.
  if (key == kNoKey) return ERROR_FILE_NOT_FOUND;
  Statement find(
      store_, "SELECT name, type, data FROM vals WHERE key = ? AND fold = ?");
  find.BindInt(1, key);
  find.BindBlob(2, FoldedName(name));
  int step = find.Step();
  // The stored spelling is returned, which may differ from `name` by what folding ignores.
  if (step == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
  if (step != SQLITE_ROW) return find.Error();
  value->name = find.Text16(0);
  value->type = static_cast<DWORD>(find.Int(1));
  value->data = find.Blob(2);
  return ERROR_SUCCESS;
}

DWORD Session::ReplaceValue(KeyId key, const std::vector<BYTE>& fold,
                            const ValueRecord& value, bool* replaced) {
  // *replaced is true only when the update found a row; with value times, that row's written time
  // is refreshed too. For example, a fold with no row gives success with replaced false, and
  // PutValue then inserts.
  const bool timed = store_->KeepsValueTimes();
  Statement update =
      timed ? Statement(store_,
                        "UPDATE vals SET type = ?1, data = ?2, written = ?5"
                        " WHERE key = ?3 AND fold = ?4")
            : Statement(store_,
                        "UPDATE vals SET type = ?1, data = ?2"
                        " WHERE key = ?3 AND fold = ?4");
  update.BindInt(1, value.type);
  update.BindBlob(2, value.data);
  update.BindInt(3, key);
  update.BindBlob(4, fold);
  if (timed) update.BindInt(5, FileTimeNow());
  DWORD rc = Finish(update);
  *replaced = rc == ERROR_SUCCESS && sqlite3_changes(store_->Connection()) != 0;
  return rc;
}

DWORD Session::PutValue(KeyId key, const ValueRecord& value) {
  if (key == kNoKey) return ERROR_ACCESS_DENIED;
  // An existing value keeps its spelling and position; a new one goes last.
  // Where values keep their write times, a value written changes its own row
  // alone (the key's time is its newest value's), and the key is only read
  // to find whether it still exists; a file without value times stamps the
  // key, which finds the same.
  const bool timed = store_->KeepsValueTimes();
  const std::vector<BYTE> fold = FoldedName(value.name);
  bool replaced = false;
  // With value times, the update is tried first, so rewriting an existing value takes a single
  // statement.
  DWORD rc = timed ? ReplaceValue(key, fold, value, &replaced) : ERROR_SUCCESS;
  if (rc != ERROR_SUCCESS || replaced) return rc;
  // Without value times, the key is stamped before the update, and Touch reports ERROR_KEY_DELETED
  // for a missing key. With value times, CheckKey only confirms the key exists.
  rc = timed ? CheckKey(key) : Touch(key);
  if (rc == ERROR_SUCCESS && !timed)
    rc = ReplaceValue(key, fold, value, &replaced);
  if (rc != ERROR_SUCCESS || replaced) return rc;
  // The new position is one past the key's largest, or 1 for a key with no values, so a new value
  // sorts last.
  Statement insert =
      timed ? Statement(store_,
                        "INSERT INTO vals(key, position, name, fold, type,"
                        " data, written) VALUES(?1, (SELECT coalesce("
                        "max(position), 0) + 1 FROM vals WHERE key = ?1),"
                        " ?2, ?3, ?4, ?5, ?6)")
            : Statement(store_,
                        "INSERT INTO vals(key, position, name, fold, type,"
                        " data) VALUES(?1, (SELECT coalesce(max(position), 0)"
                        " + 1 FROM vals WHERE key = ?1), ?2, ?3, ?4, ?5)");
  insert.BindInt(1, key);
  insert.BindText(2, value.name);
  insert.BindBlob(3, fold);
  insert.BindInt(4, value.type);
  insert.BindBlob(5, value.data);
  if (timed) insert.BindInt(6, FileTimeNow());
  return Finish(insert);
}

DWORD Session::RemoveValue(KeyId key, const std::u16string& name) {
  // kNoKey holds no values.
  if (key == kNoKey) return ERROR_FILE_NOT_FOUND;
  Statement remove(store_, "DELETE FROM vals WHERE key = ? AND fold = ?");
  remove.BindInt(1, key);
  remove.BindBlob(2, FoldedName(name));
  DWORD rc = Finish(remove);
  if (rc != ERROR_SUCCESS) return rc;
  // Deleting nothing means the value did not exist, so only an actual removal stamps the key.
  if (sqlite3_changes(store_->Connection()) == 0) return ERROR_FILE_NOT_FOUND;
  return Touch(key);
}

DWORD Session::WalkToValue(KeyId key, DWORD index, ValueRecord* value,
                           int64_t* position) {
  // Values are listed by position, their order of creation, not by name.
  Statement find(
      store_,
      "SELECT name, type, data, position, fold FROM vals WHERE key = ?"
      " ORDER BY position LIMIT 1 OFFSET ?");
  find.BindInt(1, key);
  find.BindInt(2, index);
  return ValueFound(store_, find, value, position);
}

DWORD Session::ValueAfter(KeyId key, int64_t position, bool inclusive,
                          ValueRecord* value, int64_t* after) {
  // Inclusive re-reads the value at the cursor's position; exclusive finds the next one.
  Statement find =
      inclusive ? Statement(store_,
                            "SELECT name, type, data, position, fold FROM vals"
                            " WHERE key = ? AND position >= ?"
                            " ORDER BY position LIMIT 1")
                : Statement(store_,
                            "SELECT name, type, data, position, fold FROM vals"
                            " WHERE key = ? AND position > ?"
                            " ORDER BY position LIMIT 1");
  find.BindInt(1, key);
  find.BindInt(2, position);
  return ValueFound(store_, find, value, after);
}

DWORD Session::ValueAt(KeyId key, DWORD index, EnumCursor* cursor,
                       ValueRecord* value) {
  // As ChildAt: the step first, then the stamp that may void it.
  bool stepped = Continues(cursor, key, index);
  int64_t position = 0;
  // The value stepped to carries its own position, which is written to `position` for the new
  // cursor.
  DWORD rc = stepped ? ValueAfter(key, cursor->position, index == cursor->index,
                                  value, &position)
                     : ERROR_SUCCESS;
  const ChangeStamp stamp = cursor != nullptr ? Stamp() : ChangeStamp();
  if (stepped && stamp != cursor->stamp) stepped = false;
  if (!stepped) rc = WalkToValue(key, index, value, &position);
  if (cursor == nullptr) return rc;
  *cursor = rc == ERROR_SUCCESS
                ? EnumCursor{store_, key, index, {}, position, stamp}
                : EnumCursor();
  return rc;
}

DWORD Session::Summarize(KeyId key, KeySummary* summary) {
  *summary = KeySummary();
  // For kNoKey the summary stays zeroed.
  if (key == kNoKey) return ERROR_SUCCESS;
  // Folded names have as many UTF-16 units as the names, two bytes each.
  Statement keys(store_,
                 "SELECT count(*), coalesce(max(length(fold)), 0) / 2,"
                 " (SELECT lastWrite FROM keys WHERE id = ?1)"
                 " FROM keys WHERE parent = ?1");
  // ?1 serves twice: as the key's own row for lastWrite and as the parent of its children.
  keys.BindInt(1, key);
  if (keys.Step() != SQLITE_ROW) return keys.Error();
  summary->subKeys = static_cast<DWORD>(keys.Int(0));
  summary->maxSubKeyUnits = static_cast<DWORD>(keys.Int(1));
  summary->lastWrite = keys.Int(2);
  // A key's last write is its own time or its newest value's, the later.
  Statement values =
      store_->KeepsValueTimes()
          ? Statement(
                store_,
                "SELECT count(*), coalesce(max(length(fold)), 0) / 2,"
                " coalesce(max(length(data)), 0), coalesce(max(written), 0)"
                " FROM vals WHERE key = ?")
          : Statement(
                store_,
                "SELECT count(*), coalesce(max(length(fold)), 0) / 2,"
                " coalesce(max(length(data)), 0), 0 FROM vals WHERE key = ?");
  values.BindInt(1, key);
  if (values.Step() != SQLITE_ROW) return values.Error();
  summary->values = static_cast<DWORD>(values.Int(0));
  summary->maxValueNameUnits = static_cast<DWORD>(values.Int(1));
  summary->maxValueBytes = static_cast<DWORD>(values.Int(2));
  // Without value times the fourth column is 0, so the key's own time stands.
  if (values.Int(3) > summary->lastWrite) summary->lastWrite = values.Int(3);
  return ERROR_SUCCESS;
}

DWORD Session::Touch(KeyId key) {
  Statement update(store_, "UPDATE keys SET lastWrite = ? WHERE id = ?");
  update.BindInt(1, FileTimeNow());
  update.BindInt(2, key);
  DWORD rc = Finish(update);
  if (rc != ERROR_SUCCESS) return rc;
  // Zero changed rows means the key's row is gone. The result is ERROR_KEY_DELETED, which
  // PutValue, RemoveValue and RemoveTree pass on.
  return sqlite3_changes(store_->Connection()) == 0 ? ERROR_KEY_DELETED
                                                    : ERROR_SUCCESS;
}

}  // namespace registry
}  // namespace zeprtl
