// The registry calls in UTF-16: handles, paths, rights, transactions.
//
// Divisions: handles and rights; paths; the calls.

#include "platform/registry/operations.h"

#include <cstdint>

#include "platform/registry/handles.h"
#include "platform/registry/hives.h"

namespace zeprtl {
namespace registry {
namespace {

// ---------------------------------------------------------------------------
// Handles and rights
// ---------------------------------------------------------------------------

// What a handle argument resolved to.
struct Target {
  KeyId key = kNoKey;
  REGSAM access = 0;
  bool predefined = false;
  Store* store = nullptr;     // the file the key lives in
  int depth = kUnknownDepth;  // the key's level beneath its root
};

struct Root {
  HKEY handle;
  KeyId key;
  int depth;
};

// HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\SOFTWARE\Classes; the performance
// and dynamic data roots stand for an empty key that cannot be written.
const Root kRoots[] = {
    {HKEY_CLASSES_ROOT, kClassesKey, 2},
    {HKEY_CURRENT_USER, kCurrentUserKey, 0},
    {HKEY_LOCAL_MACHINE, kLocalMachineKey, 0},
    {HKEY_USERS, kUsersKey, 0},
    {HKEY_PERFORMANCE_DATA, kNoKey, 0},
    {HKEY_CURRENT_CONFIG, kCurrentConfigKey, 0},
    {HKEY_DYN_DATA, kNoKey, 0},
};

// Rights that change a key or what lies beneath it.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY |
                                KEY_CREATE_LINK | DELETE | WRITE_DAC |
                                WRITE_OWNER;
constexpr REGSAM kMappedRights = GENERIC_READ | GENERIC_WRITE |
                                 GENERIC_EXECUTE | GENERIC_ALL |
                                 MAXIMUM_ALLOWED;

// The part of a handle that names a predefined root. C callers on 64-bit
// hosts pass roots sign-extended, callers in other languages often
// zero-extended; like Windows, only the low 32 bits count.
uint32_t RootBits(HKEY handle) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
}

// Resolves a handle without touching the database.
DWORD Lookup(HKEY handle, Target* target) {
  for (const Root& root : kRoots) {
    if (RootBits(root.handle) == RootBits(handle)) {
      target->key = root.key;
      target->depth = root.depth;
      target->predefined = true;
      target->store = &StoreOf(root.key);
      return ERROR_SUCCESS;
    }
  }
  KeyHandle entry;
  if (handle == nullptr || !HandleTable::Instance().Find(handle, &entry) ||
      entry.store == nullptr) {
    return ERROR_INVALID_HANDLE;
  }
  target->key = entry.key;
  target->access = entry.access;
  target->store = entry.store;
  target->depth = entry.depth;
  return ERROR_SUCCESS;
}

// Inside a transaction: the handle's key still exists; a root's rights
// follow its read-only mark.
DWORD Validate(Session& session, Target* target) {
  if (!target->predefined) return session.CheckKey(target->key);
  bool readOnly = false;
  DWORD rc = session.IsReadOnly(target->key, &readOnly);
  target->access = readOnly ? KEY_READ : KEY_ALL_ACCESS;
  return rc;
}

DWORD Need(const Target& target, REGSAM rights) {
  return (target.access & rights) == rights ? ERROR_SUCCESS
                                            : ERROR_ACCESS_DENIED;
}

// The rights a new handle carries: generic rights become key rights, and a
// read-only key grants nothing that writes.
DWORD Grant(REGSAM requested, bool readOnly, REGSAM* granted) {
  REGSAM rights = requested & ~kMappedRights;
  if (requested & (GENERIC_READ | GENERIC_EXECUTE)) rights |= KEY_READ;
  if (requested & GENERIC_WRITE) rights |= KEY_WRITE;
  if (requested & GENERIC_ALL) rights |= KEY_ALL_ACCESS;
  if (requested & MAXIMUM_ALLOWED) {
    rights |= readOnly ? KEY_READ : KEY_ALL_ACCESS;
  }
  if (readOnly && (rights & kWriteRights) != 0) return ERROR_ACCESS_DENIED;
  *granted = rights;
  return ERROR_SUCCESS;
}

// Whether a key's read-only mark can change what Grant gives for
// `requested`; when it cannot, an open need not read the mark.
bool MarkMatters(REGSAM requested) {
  REGSAM asReadOnly = 0;
  REGSAM asWritable = 0;
  return Grant(requested, true, &asReadOnly) !=
             Grant(requested, false, &asWritable) ||
         asReadOnly != asWritable;
}

// The level of a key `levels` beneath one at `depth`, unknown as that is.
int DepthBelow(int depth, size_t levels) {
  return depth == kUnknownDepth ? kUnknownDepth
                                : depth + static_cast<int>(levels);
}

// True iff opening the key `levels` beneath the handle's gives a new handle:
// a root opened as itself stays the root's own handle.
bool NeedsNewHandle(const Target& target, size_t levels) {
  return levels != 0 || !target.predefined;
}

// Hands out a handle for the key `levels` beneath the handle's, into the
// memory `reserved` took when NeedsNewHandle. Never allocates or throws.
HKEY HandleFor(HKEY original, const Target& target, size_t levels, KeyId key,
               REGSAM granted, ReservedHandle* reserved) {
  if (!NeedsNewHandle(target, levels)) return original;
  return reserved->HandOut(KeyHandle{key, granted, target.store, nullptr,
                                     DepthBelow(target.depth, levels)});
}

Store& Db(const Target& target) { return *target.store; }

// The number under which the handle keeps its cursors (HandleTable::Cursor).
uintptr_t CursorOwner(HKEY handle) {
  for (const Root& root : kRoots) {
    if (RootBits(root.handle) == RootBits(handle)) return RootBits(handle);
  }
  return reinterpret_cast<uintptr_t>(handle);
}

// ---------------------------------------------------------------------------
// Paths
// ---------------------------------------------------------------------------

// Splits "a\b\c" into its names. A trailing backslash is allowed; a leading
// one or an empty name in the middle is ERROR_BAD_PATHNAME; a name longer
// than 255 units ERROR_INVALID_PARAMETER.
DWORD SplitPath(const std::u16string& path,
                std::vector<std::u16string>* parts) {
  if (path.empty()) return ERROR_SUCCESS;
  if (path[0] == u'\\') return ERROR_BAD_PATHNAME;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string::npos) end = path.size();
    if (end == start) return ERROR_BAD_PATHNAME;
    if (end - start > kMaxKeyNameUnits) return ERROR_INVALID_PARAMETER;
    parts->push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return ERROR_SUCCESS;
}

DWORD Walk(Session& session, KeyId from,
           const std::vector<std::u16string>& parts, KeyId* found,
           bool* readOnly = nullptr) {
  return session.Resolve(from, parts, found, readOnly);
}

// ERROR_INVALID_PARAMETER when `added` more levels beneath `key`, which lies
// `depth` levels beneath its root, would go past the registry's depth.
// Windows documents the depth but not the error it gives; this one is chosen,
// the error of the other limits on names. The key's level is counted in the
// file only when the walk did not know it.
DWORD CheckDepth(Session& session, KeyId key, int depth, size_t added) {
  DWORD rc = depth == kUnknownDepth ? session.Depth(key, kMaxKeyDepth, &depth)
                                    : ERROR_SUCCESS;
  if (rc != ERROR_SUCCESS) return rc;
  return static_cast<size_t>(depth) + added > static_cast<size_t>(kMaxKeyDepth)
             ? ERROR_INVALID_PARAMETER
             : ERROR_SUCCESS;
}

// Walks the path, creating each missing key; creating beneath a read-only
// key, or directly beneath HKEY_LOCAL_MACHINE or HKEY_USERS (where only the
// hives live), is ERROR_ACCESS_DENIED, and beneath a deleted key
// ERROR_KEY_DELETED. Sets the read-only mark of the key reached. The start
// of the path walked before is taken from the store's memory, checked once;
// below a key just created nothing exists yet, so the rest of the path is
// only added. Keys that would lie deeper than kMaxKeyDepth are refused
// before any is added.
DWORD WalkCreating(Session& session, const Target& from,
                   const std::vector<std::u16string>& parts, KeyId* found,
                   bool* readOnly, bool* created) {
  *created = false;
  KeyId key = kNoKey;
  size_t walked = 0;
  DWORD rc = session.FollowKnown(from.key, parts, &key, &walked, readOnly);
  if (rc != ERROR_SUCCESS) return rc;
  for (; walked < parts.size(); ++walked) {
    const bool last = walked + 1 == parts.size();
    KeyId child = kNoKey;
    rc = *created ? ERROR_FILE_NOT_FOUND
                  : session.FindChild(key, parts[walked], &child,
                                      last ? readOnly : nullptr);
    if (rc == ERROR_FILE_NOT_FOUND && !*created) {
      bool parentReadOnly = false;
      rc = session.IsReadOnly(key, &parentReadOnly);
      if (rc != ERROR_SUCCESS) return rc;
      if (parentReadOnly || HoldsOnlyHives(key)) return ERROR_ACCESS_DENIED;
      rc = CheckDepth(session, key, DepthBelow(from.depth, walked),
                      parts.size() - walked);
      if (rc != ERROR_SUCCESS) return rc;
      rc = ERROR_FILE_NOT_FOUND;
    }
    if (rc == ERROR_FILE_NOT_FOUND) {
      rc = session.AddChild(key, parts[walked], &child);
      *created = true;
      *readOnly = false;
    }
    if (rc != ERROR_SUCCESS) return rc;
    key = child;
  }
  *found = key;
  return ERROR_SUCCESS;
}

// Opening the handle's own key again.
DWORD OpenSame(Session& session, Target* target, KeyId* found, bool* readOnly) {
  DWORD rc = Validate(session, target);
  *found = target->key;
  return rc == ERROR_SUCCESS ? session.IsReadOnly(target->key, readOnly) : rc;
}

// Opening a key beneath the handle's: the walk reads each key's read-only
// mark on the way. A root always exists; beneath another key nothing is
// found once it is deleted, which is then the answer.
DWORD OpenBeneath(Session& session, const Target& target,
                  const std::vector<std::u16string>& parts, KeyId* found,
                  bool* readOnly) {
  DWORD rc = Walk(session, target.key, parts, found, readOnly);
  if (rc != ERROR_FILE_NOT_FOUND || target.predefined) return rc;
  DWORD gone = session.CheckKey(target.key);
  return gone == ERROR_SUCCESS ? rc : gone;
}

DWORD CheckValueName(const std::u16string& name) {
  return name.size() > kMaxValueNameUnits ? ERROR_INVALID_PARAMETER
                                          : ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------
// Running a call
// ---------------------------------------------------------------------------

// The checks every call makes before its transaction, in this order: the
// handle resolves, then `argumentCheck` (the call's own check of its other
// arguments) passed, then `path`, when given, splits into `*parts`.
DWORD Prepare(HKEY key, DWORD argumentCheck, const std::u16string* path,
              Target* target, std::vector<std::u16string>* parts) {
  DWORD rc = Lookup(key, target);
  if (rc != ERROR_SUCCESS) return rc;
  if (argumentCheck != ERROR_SUCCESS) return argumentCheck;
  return path == nullptr ? ERROR_SUCCESS : SplitPath(*path, parts);
}

// Runs `body(session, keyId)` in one transaction (a writing one when `write`)
// on the handle's own key, once that key is known to still exist and the
// handle carries `rights`; the first failure is the result.
template <class Body>
DWORD OnValidKey(HKEY key, bool write, REGSAM rights, DWORD argumentCheck,
                 Body&& body) {
  Target target;
  DWORD rc = Prepare(key, argumentCheck, nullptr, &target, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  return Db(target).Run(write, [&](Session& session) -> DWORD {
    DWORD step = Validate(session, &target);
    if (step == ERROR_SUCCESS) step = Need(target, rights);
    if (step == ERROR_SUCCESS) step = body(session, target.key);
    return step;
  });
}

// OnValidKey for an enumeration by index, which only reads: an entry found
// shows that the handle's key exists (its entries go with it), so the key is
// looked for only when none is found. A root always exists; its rights,
// which follow its read-only mark, always include enumerating.
template <class Body>
DWORD OnEnumeratedKey(HKEY key, REGSAM rights, Body&& body) {
  Target target;
  DWORD rc = Prepare(key, ERROR_SUCCESS, nullptr, &target, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  if (target.predefined) target.access = KEY_READ;
  return Db(target).Run(false, [&](Session& session) -> DWORD {
    DWORD step = Need(target, rights);
    if (step == ERROR_SUCCESS) step = body(session, target.key);
    if (step != ERROR_NO_MORE_ITEMS || target.predefined) return step;
    DWORD gone = session.CheckKey(target.key);
    return gone == ERROR_SUCCESS ? step : gone;
  });
}

}  // namespace

// ---------------------------------------------------------------------------
// The calls
// ---------------------------------------------------------------------------

PlainKeys& PlainKeys::Instance() {
  // Never destroyed: registry calls may come from other modules' destructors.
  static PlainKeys* keys = new PlainKeys();
  return *keys;
}

DWORD PlainKeys::OpenKey(HKEY key, const std::u16string* subKey, DWORD options,
                         REGSAM access, HKEY* result) {
  const DWORD optionCheck =
      (options & ~static_cast<DWORD>(REG_OPTION_OPEN_LINK)) != 0
          ? ERROR_INVALID_PARAMETER
          : ERROR_SUCCESS;
  Target target;
  std::vector<std::u16string> parts;
  DWORD rc = Prepare(key, optionCheck, subKey, &target, &parts);
  if (rc != ERROR_SUCCESS) return rc;
  KeyId found = kNoKey;
  REGSAM granted = 0;
  const bool markMatters = MarkMatters(access);
  rc = Db(target).Run(false, [&](Session& session) -> DWORD {
    bool readOnly = false;
    DWORD step = parts.empty() ? OpenSame(session, &target, &found, &readOnly)
                               : OpenBeneath(session, target, parts, &found,
                                             markMatters ? &readOnly : nullptr);
    // A file this process may only read grants no right that writes.
    if (step == ERROR_SUCCESS) {
      step = Grant(access, readOnly || Db(target).ReadOnly(), &granted);
    }
    return step;
  });
  if (rc != ERROR_SUCCESS) return rc;
  // An open writes nothing, so its handle may be taken after the walk.
  ReservedHandle handle;
  if (NeedsNewHandle(target, parts.size())) handle.Reserve();
  *result = HandleFor(key, target, parts.size(), found, granted, &handle);
  return ERROR_SUCCESS;
}

DWORD PlainKeys::CreateKey(HKEY key, const std::u16string& subKey,
                           DWORD options, REGSAM access, HKEY* result,
                           DWORD* disposition) {
  // Volatile keys are kept like the others: nothing here restarts.
  constexpr DWORD kKnownOptions =
      REG_OPTION_VOLATILE | REG_OPTION_BACKUP_RESTORE | REG_OPTION_OPEN_LINK;
  const DWORD optionCheck =
      (options & ~kKnownOptions) != 0 ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  Target target;
  std::vector<std::u16string> parts;
  DWORD rc = Prepare(key, optionCheck, &subKey, &target, &parts);
  if (rc != ERROR_SUCCESS) return rc;
  // The handle's memory is taken before anything is written: once keys are
  // made, the call must not fail for want of it.
  ReservedHandle handle;
  if (NeedsNewHandle(target, parts.size())) handle.Reserve();
  KeyId found = kNoKey;
  REGSAM granted = 0;
  bool created = false;
  rc = Db(target).Run(true, [&](Session& session) -> DWORD {
    bool readOnly = false;
    DWORD step = parts.empty() ? OpenSame(session, &target, &found, &readOnly)
                               : WalkCreating(session, target, parts, &found,
                                              &readOnly, &created);
    if (step == ERROR_SUCCESS) step = Grant(access, readOnly, &granted);
    return step;
  });
  if (rc != ERROR_SUCCESS) return rc;
  *result = HandleFor(key, target, parts.size(), found, granted, &handle);
  if (disposition != nullptr) {
    *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  }
  return ERROR_SUCCESS;
}

DWORD PlainKeys::OpenHoldingKey(HKEY key, const std::u16string&, REGSAM access,
                                HKEY* result) {
  return OpenKey(key, nullptr, 0, access, result);
}

DWORD PlainKeys::CloseKey(HKEY key) {
  Target target;
  DWORD rc = Lookup(key, &target);
  if (rc != ERROR_SUCCESS || target.predefined) return rc;
  return HandleTable::Instance().Remove(key) ? ERROR_SUCCESS
                                             : ERROR_INVALID_HANDLE;
}

DWORD PlainKeys::FlushKey(HKEY key) {
  Target target;
  DWORD rc = Lookup(key, &target);
  return rc == ERROR_SUCCESS ? FlushAll() : rc;
}

DWORD PlainKeys::SetValue(HKEY key, const ValueRecord& value) {
  Target target;
  DWORD rc =
      Prepare(key, CheckValueName(value.name), nullptr, &target, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  // A root's rights follow its read-only mark; a handle's were fixed when it
  // was opened, and storing the value finds whether its key still exists.
  return Db(target).Run(true, [&](Session& session) -> DWORD {
    DWORD step = target.predefined ? Validate(session, &target) : ERROR_SUCCESS;
    if (step == ERROR_SUCCESS) step = Need(target, KEY_SET_VALUE);
    if (step == ERROR_SUCCESS) step = session.PutValue(target.key, value);
    return step;
  });
}

DWORD PlainKeys::QueryValue(HKEY key, const std::u16string& name,
                            ValueRecord* value) {
  Target target;
  DWORD rc = Prepare(key, CheckValueName(name), nullptr, &target, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  // Every root may be read. A value found shows that its key exists; only
  // when none is found is the key itself looked for.
  return Db(target).Run(false, [&](Session& session) -> DWORD {
    DWORD step =
        target.predefined ? ERROR_SUCCESS : Need(target, KEY_QUERY_VALUE);
    if (step == ERROR_SUCCESS) step = session.GetValue(target.key, name, value);
    if (step != ERROR_FILE_NOT_FOUND || target.predefined) return step;
    DWORD gone = session.CheckKey(target.key);
    return gone == ERROR_SUCCESS ? step : gone;
  });
}

DWORD PlainKeys::DeleteValue(HKEY key, const std::u16string& name) {
  return OnValidKey(key, true, KEY_SET_VALUE, CheckValueName(name),
                    [&](Session& session, KeyId at) {
                      return session.RemoveValue(at, name);
                    });
}

DWORD PlainKeys::DeleteKey(HKEY key, const std::u16string& subKey) {
  Target target;
  std::vector<std::u16string> parts;
  DWORD rc = Prepare(key, ERROR_SUCCESS, &subKey, &target, &parts);
  if (rc != ERROR_SUCCESS) return rc;
  // The rights of the handle do not matter: deleting is decided by the key.
  return Db(target).Run(true, [&](Session& session) -> DWORD {
    KeyId found = kNoKey;
    bool readOnly = false;
    DWORD step = parts.empty()
                     ? OpenSame(session, &target, &found, &readOnly)
                     : OpenBeneath(session, target, parts, &found, &readOnly);
    if (step != ERROR_SUCCESS) return step;
    bool system = false;
    step = session.IsSystemKey(found, &system);
    if (step != ERROR_SUCCESS) return step;
    if (readOnly || system) return ERROR_ACCESS_DENIED;
    ChildRecord child;
    step = session.ChildAt(found, 0, false, nullptr, &child);
    if (step == ERROR_SUCCESS) return ERROR_ACCESS_DENIED;  // has sub-keys
    if (step != ERROR_NO_MORE_ITEMS) return step;
    return session.RemoveKey(found);
  });
}

DWORD PlainKeys::DeleteTree(HKEY key, const std::u16string* subKey) {
  Target target;
  std::vector<std::u16string> parts;
  DWORD rc = Prepare(key, ERROR_SUCCESS, subKey, &target, &parts);
  if (rc != ERROR_SUCCESS) return rc;
  return Db(target).Run(true, [&](Session& session) -> DWORD {
    DWORD step = Validate(session, &target);
    if (step != ERROR_SUCCESS) return step;
    if (subKey == nullptr) {
      step = Need(target, KEY_SET_VALUE | KEY_ENUMERATE_SUB_KEYS);
      if (step != ERROR_SUCCESS) return step;
      return session.RemoveTree(target.key, true);
    }
    KeyId found = kNoKey;
    step = Walk(session, target.key, parts, &found);
    if (step != ERROR_SUCCESS) return step;
    return session.RemoveTree(found, false);
  });
}

DWORD PlainKeys::EnumKey(HKEY key, DWORD index, std::u16string* name,
                         int64_t* lastWrite) {
  const uintptr_t owner = CursorOwner(key);
  HandleTable& table = HandleTable::Instance();
  EnumCursor cursor = table.Cursor(owner, Listing::kSubKeys);
  ChildRecord child;
  const DWORD rc = OnEnumeratedKey(
      key, KEY_ENUMERATE_SUB_KEYS, [&](Session& session, KeyId at) {
        return session.ChildAt(at, index, lastWrite != nullptr, &cursor,
                               &child);
      });
  table.KeepCursor(owner, Listing::kSubKeys, std::move(cursor));
  if (rc != ERROR_SUCCESS) return rc;
  *name = std::move(child.name);
  if (lastWrite != nullptr) *lastWrite = child.lastWrite;
  return ERROR_SUCCESS;
}

DWORD PlainKeys::EnumValue(HKEY key, DWORD index, ValueRecord* value,
                           EnumCursor* cursor) {
  return OnEnumeratedKey(key, KEY_QUERY_VALUE, [&](Session& session, KeyId at) {
    return session.ValueAt(at, index, cursor, value);
  });
}

DWORD PlainKeys::EnumValue(HKEY key, DWORD index, ValueRecord* value) {
  const uintptr_t owner = CursorOwner(key);
  HandleTable& table = HandleTable::Instance();
  EnumCursor cursor = table.Cursor(owner, Listing::kValues);
  const DWORD rc = EnumValue(key, index, value, &cursor);
  table.KeepCursor(owner, Listing::kValues, std::move(cursor));
  return rc;
}

DWORD PlainKeys::ListSubKeys(HKEY root, const std::u16string& path,
                             const std::vector<BYTE>& after, bool inclusive,
                             int64_t most, bool times,
                             std::vector<ChildRecord>* children,
                             ChangeStamp* stamp, bool* exists) {
  Target target;
  std::vector<std::u16string> parts;
  DWORD rc = Prepare(root, ERROR_SUCCESS, &path, &target, &parts);
  if (rc != ERROR_SUCCESS) return rc;
  return Db(target).Run(false, [&](Session& session) -> DWORD {
    KeyId found = kNoKey;
    DWORD step = Walk(session, target.key, parts, &found);
    *exists = step == ERROR_SUCCESS;
    if (step != ERROR_SUCCESS && step != ERROR_FILE_NOT_FOUND) return step;
    // The walk has read the file, so the stamp is this snapshot's.
    *stamp = session.Stamp();
    if (!*exists) return ERROR_SUCCESS;
    return session.ChildrenAfter(found, after, inclusive, most, times,
                                 children);
  });
}

DWORD PlainKeys::QueryInfo(HKEY key, KeySummary* summary) {
  return OnValidKey(key, false, KEY_QUERY_VALUE, ERROR_SUCCESS,
                    [&](Session& session, KeyId at) {
                      return session.Summarize(at, summary);
                    });
}

DWORD PlainKeys::QueryDefault(HKEY key, const std::u16string& subKey,
                              ValueRecord* value, bool* found) {
  Target target;
  std::vector<std::u16string> parts;
  DWORD rc = Prepare(key, ERROR_SUCCESS, &subKey, &target, &parts);
  if (rc != ERROR_SUCCESS) return rc;
  return Db(target).Run(false, [&](Session& session) -> DWORD {
    KeyId at = kNoKey;
    // Reading through the handle needs its right; a sub-key is opened anew,
    // and beneath a root, which always exists, nothing needs checking.
    DWORD step = target.predefined && !parts.empty()
                     ? ERROR_SUCCESS
                     : Validate(session, &target);
    if (step == ERROR_SUCCESS && parts.empty()) {
      step = Need(target, KEY_QUERY_VALUE);
    }
    if (step == ERROR_SUCCESS) step = Walk(session, target.key, parts, &at);
    if (step != ERROR_SUCCESS) return step;
    step = session.GetValue(at, u"", value);
    *found = step == ERROR_SUCCESS;
    return step == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : step;
  });
}

DWORD PlainKeys::SetDefault(HKEY key, const std::u16string& subKey,
                            const ValueRecord& value) {
  Target target;
  std::vector<std::u16string> parts;
  DWORD rc = Prepare(key, ERROR_SUCCESS, &subKey, &target, &parts);
  if (rc != ERROR_SUCCESS) return rc;
  return Db(target).Run(true, [&](Session& session) -> DWORD {
    KeyId at = kNoKey;
    bool created = false;
    DWORD step = ERROR_SUCCESS;
    if (parts.empty()) {
      step = Validate(session, &target);
      if (step == ERROR_SUCCESS) step = Need(target, KEY_SET_VALUE);
      at = target.key;
    } else {
      bool readOnly = false;
      step = WalkCreating(session, target, parts, &at, &readOnly, &created);
      if (step == ERROR_SUCCESS && readOnly) step = ERROR_ACCESS_DENIED;
    }
    if (step == ERROR_SUCCESS) step = session.PutValue(at, value);
    return step;
  });
}

DWORD PlainKeys::SetReadOnly(HKEY key, bool readOnly) {
  // Marking is decided by the key, not by the handle's rights.
  return OnValidKey(key, true, 0, ERROR_SUCCESS,
                    [&](Session& session, KeyId at) {
                      return session.SetReadOnly(at, readOnly);
                    });
}

DWORD PlainKeys::IsReadOnly(HKEY key, bool* readOnly) {
  return OnValidKey(key, false, 0, ERROR_SUCCESS,
                    [&](Session& session, KeyId at) {
                      return session.IsReadOnly(at, readOnly);
                    });
}

void PlainKeys::CloseAllKeys() { HandleTable::Instance().Clear(); }

}  // namespace registry
}  // namespace zeprtl
