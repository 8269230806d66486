// The merged view of HKEY_CLASSES_ROOT, made of the plain operations on the
// user's and the machine's copies of each key.
//
// Divisions: the copies; keys; values; enumeration.

#include "platform/registry/merged_classes.h"

#include <algorithm>

#include "platform/registry/handles.h"
#include "platform/registry/hives.h"
#include "platform/registry/operations.h"
#include "platform/registry/sql.h"

namespace zeprtl {
namespace registry {
namespace {

// ---------------------------------------------------------------------------
// The copies
// ---------------------------------------------------------------------------

enum class Side { kUser, kMachine };
constexpr Side kSides[] = {Side::kUser,
                           Side::kMachine};  // the order of reading

// The path of a key of the view in one side's root.
std::u16string CopyPath(Side side, const std::u16string& path) {
  const std::u16string base =
      side == Side::kUser ? u"Software\\Classes" : u"SOFTWARE\\Classes";
  return path.empty() ? base : base + u"\\" + path;
}

HKEY SideRoot(Side side) {
  return side == Side::kUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// `path` beneath `key`'s path; a trailing backslash of `subKey` is dropped,
// so that the result names the key the same way whichever path led there.
std::u16string Join(const MergedKey& key, const std::u16string* subKey) {
  if (subKey == nullptr || subKey->empty()) return key.Path();
  std::u16string sub = *subKey;
  if (sub.size() > 1 && sub.back() == u'\\') sub.pop_back();
  return key.Path().empty() ? sub : key.Path() + u"\\" + sub;
}

// One side's copy of a key, open for the time of a call.
class Copy {
 public:
  Copy() = default;
  ~Copy() {
    if (handle_ != nullptr)
      (void)PlainKeys::Instance().CloseKey(
          handle_);  // a handle of this call only
  }
  Copy(const Copy&) = delete;
  Copy& operator=(const Copy&) = delete;

  HKEY* Out() { return &handle_; }
  HKEY Get() const { return handle_; }

 private:
  HKEY handle_ = nullptr;
};

DWORD OpenCopy(Side side, const std::u16string& path, DWORD options,
               REGSAM access, Copy* copy) {
  const std::u16string full = CopyPath(side, path);
  return PlainKeys::Instance().OpenKey(SideRoot(side), &full, options, access,
                                       copy->Out());
}

// The copy a read finds: the user's, else the machine's. A failure other
// than a missing key (a right refused, a file that cannot be read) is the
// answer; it does not pass on to the machine's copy.
DWORD FindCopy(const std::u16string& path, DWORD options, REGSAM access,
               Copy* copy, Side* side = nullptr) {
  for (Side each : kSides) {
    DWORD rc = OpenCopy(each, path, options, access, copy);
    if (rc == ERROR_FILE_NOT_FOUND) continue;
    if (side != nullptr) *side = each;
    return rc;
  }
  return ERROR_FILE_NOT_FOUND;
}

// The copy of the handle's own key: the key is gone from the view when
// neither side has it.
DWORD FindOwnCopy(const MergedKey& key, REGSAM access, Copy* copy) {
  DWORD rc = FindCopy(key.Path(), 0, access, copy);
  return rc == ERROR_FILE_NOT_FOUND ? static_cast<DWORD>(ERROR_KEY_DELETED)
                                    : rc;
}

DWORD Need(const MergedKey& key, REGSAM rights) {
  return (key.Access() & rights) == rights ? ERROR_SUCCESS
                                           : ERROR_ACCESS_DENIED;
}

// The side whose copy of `path` a read finds.
DWORD FindSide(const std::u16string& path, Side* side) {
  Copy copy;
  return FindCopy(path, 0, KEY_READ, &copy, side);
}

// A new handle of the view for `path`, its memory taken on construction, so
// that a call that writes takes it before writing. The constructor may throw
// std::bad_alloc; a handle not handed out is given back.
class NewViewHandle {
 public:
  explicit NewViewHandle(const std::u16string& path)
      : key_(std::make_shared<MergedKey>(path, 0)) {
    handle_.Reserve();
  }
  NewViewHandle(const NewViewHandle&) = delete;
  NewViewHandle& operator=(const NewViewHandle&) = delete;

  // Hands the handle out with the rights its copy was granted. Never
  // allocates or throws.
  HKEY HandOut(HKEY copy) {
    KeyHandle entry;
    if (HandleTable::Instance().Find(copy, &entry))
      key_->SetAccess(entry.access);
    entry = KeyHandle();
    entry.merged = std::move(key_);
    return handle_.HandOut(entry);
  }

 private:
  std::shared_ptr<MergedKey> key_;
  ReservedHandle handle_;
};

// The sub-keys of a key of the view in the registry's order, the two copies
// merged as they are read, a batch at a time from each side, the user's
// entry winning by name. Each batch is one transaction in its side's file;
// the stamps are those of each side's first batch, so that a change made
// while the merge went on shows as a change since.
class MergedChildren {
 public:
  // From the first sub-key after `after` (or at it, when `inclusive`; an
  // empty `after` starts at the first), `batch` from a side at a time; with
  // their last writes when `times`.
  MergedChildren(const std::u16string& path, const std::vector<BYTE>& after,
                 bool inclusive, int64_t batch, bool times)
      : path_(path), batch_(batch), times_(times) {
    for (Stream& stream : streams_) {
      stream.after = after;
      stream.inclusive = inclusive;
    }
  }
  MergedChildren(const MergedChildren&) = delete;
  MergedChildren& operator=(const MergedChildren&) = delete;

  // The next sub-key; ERROR_NO_MORE_ITEMS past the last, ERROR_KEY_DELETED
  // when neither side has the key.
  DWORD Next(ChildRecord* child) {
    for (Side side : kSides) {
      DWORD rc = Fill(side);
      if (rc != ERROR_SUCCESS) return rc;
    }
    if (!streams_[0].exists && !streams_[1].exists) return ERROR_KEY_DELETED;
    Stream& user = streams_[0];
    Stream& machine = streams_[1];
    const bool userHas = user.next < user.read.size();
    const bool machineHas = machine.next < machine.read.size();
    if (!userHas && !machineHas) return ERROR_NO_MORE_ITEMS;
    if (!machineHas || (userHas && user.read[user.next].fold <=
                                       machine.read[machine.next].fold)) {
      if (machineHas &&
          user.read[user.next].fold == machine.read[machine.next].fold)
        ++machine.next;  // the user's entry stands for both
      *child = std::move(user.read[user.next++]);
    } else {
      *child = std::move(machine.read[machine.next++]);
    }
    return ERROR_SUCCESS;
  }

  // The stamps of the user's and the machine's files, as first read.
  const ChangeStamp& Stamp(Side side) const {
    return streams_[side == Side::kUser ? 0 : 1].stamp;
  }

 private:
  struct Stream {
    std::vector<ChildRecord> read;  // the batch being merged
    size_t next = 0;                // its first entry not given yet
    std::vector<BYTE> after;        // where the next batch starts
    bool inclusive = false;
    bool started = false;
    bool ended = false;  // the last batch came short
    bool exists = false;
    ChangeStamp stamp;
  };

  // Reads the side's next batch once the one before is merged.
  DWORD Fill(Side side) {
    Stream& stream = streams_[side == Side::kUser ? 0 : 1];
    if (stream.next < stream.read.size() || stream.ended) return ERROR_SUCCESS;
    stream.read.clear();
    stream.next = 0;
    ChangeStamp stamp;
    bool exists = false;
    DWORD rc = PlainKeys::Instance().ListSubKeys(
        SideRoot(side), CopyPath(side, path_), stream.after, stream.inclusive,
        batch_, times_, &stream.read, &stamp, &exists);
    if (rc != ERROR_SUCCESS) return rc;
    if (!stream.started) {
      stream.started = true;
      stream.exists = exists;
      stream.stamp = stamp;
    }
    stream.ended = static_cast<int64_t>(stream.read.size()) < batch_;
    if (!stream.read.empty()) stream.after = stream.read.back().fold;
    stream.inclusive = false;
    return ERROR_SUCCESS;
  }
  const std::u16string& path_;
  const int64_t batch_;
  const bool times_;

  Stream streams_[2];  // the user's, the machine's
};

// How many sub-keys a side gives at a time when the merge reads many.
constexpr int64_t kMergeBatch = 256;

}  // namespace

std::shared_ptr<MergedKey> merged::Root() {
  static const std::shared_ptr<MergedKey>* root =
      new std::shared_ptr<MergedKey>(
          std::make_shared<MergedKey>(u"", KEY_ALL_ACCESS));
  return *root;
}

// ---------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------

DWORD MergedKey::OpenKey(HKEY, const std::u16string* subKey, DWORD options,
                         REGSAM requested, HKEY* result) {
  const std::u16string path = Join(*this, subKey);
  Copy copy;
  DWORD rc = FindCopy(path, options, requested, &copy);
  if (rc != ERROR_SUCCESS) return rc;
  NewViewHandle handle(path);
  *result = handle.HandOut(copy.Get());
  return ERROR_SUCCESS;
}

DWORD MergedKey::OpenHoldingKey(HKEY, const std::u16string& subKey,
                                REGSAM requested, HKEY* result) {
  Side side = Side::kMachine;
  const DWORD rc = FindSide(Join(*this, &subKey), &side);
  if (rc != ERROR_SUCCESS) return rc;
  const std::u16string own = CopyPath(side, path_);
  return PlainKeys::Instance().OpenKey(SideRoot(side), &own, 0, requested,
                                       result);
}

DWORD MergedKey::CreateKey(HKEY, const std::u16string& subKey, DWORD options,
                           REGSAM requested, HKEY* result, DWORD* disposition) {
  constexpr DWORD kKnownOptions =
      REG_OPTION_VOLATILE | REG_OPTION_BACKUP_RESTORE | REG_OPTION_OPEN_LINK;
  if ((options & ~kKnownOptions) != 0) return ERROR_INVALID_PARAMETER;
  const std::u16string path = Join(*this, &subKey);
  // Taken before anything is written: once keys are made, the call must not
  // fail for want of memory.
  NewViewHandle handle(path);
  Copy copy;
  DWORD made = REG_OPENED_EXISTING_KEY;
  DWORD rc = FindCopy(path, 0, requested, &copy);
  if (rc == ERROR_FILE_NOT_FOUND) {
    rc = PlainKeys::Instance().CreateKey(HKEY_LOCAL_MACHINE,
                                         CopyPath(Side::kMachine, path),
                                         options, requested, copy.Out(), &made);
  }
  if (rc != ERROR_SUCCESS) return rc;
  *result = handle.HandOut(copy.Get());
  if (disposition != nullptr) *disposition = made;
  return ERROR_SUCCESS;
}

DWORD MergedKey::CloseKey(HKEY key) {
  return HandleTable::Instance().Remove(key) ? ERROR_SUCCESS
                                             : ERROR_INVALID_HANDLE;
}

// The view spans two files: every file is made durable.
DWORD MergedKey::FlushKey(HKEY) { return FlushAll(); }

DWORD MergedKey::DeleteKey(HKEY, const std::u16string& subKey) {
  const std::u16string path = Join(*this, &subKey);
  if (path.empty()) return ERROR_ACCESS_DENIED;  // the classes root stays
  Side side = Side::kMachine;
  DWORD rc = FindSide(path, &side);
  if (rc != ERROR_SUCCESS) return rc;
  return PlainKeys::Instance().DeleteKey(SideRoot(side), CopyPath(side, path));
}

DWORD MergedKey::DeleteTree(HKEY, const std::u16string* subKey) {
  if (subKey == nullptr) {
    DWORD rc = Need(*this, KEY_SET_VALUE | KEY_ENUMERATE_SUB_KEYS);
    Copy copy;
    if (rc == ERROR_SUCCESS) {
      rc = FindOwnCopy(*this, KEY_SET_VALUE | KEY_ENUMERATE_SUB_KEYS, &copy);
    }
    return rc == ERROR_SUCCESS
               ? PlainKeys::Instance().DeleteTree(copy.Get(), nullptr)
               : rc;
  }
  const std::u16string path = Join(*this, subKey);
  if (path.empty()) return ERROR_ACCESS_DENIED;  // the classes root stays
  Side side = Side::kMachine;
  DWORD rc = FindSide(path, &side);
  if (rc != ERROR_SUCCESS) return rc;
  const std::u16string full = CopyPath(side, path);
  return PlainKeys::Instance().DeleteTree(SideRoot(side), &full);
}

DWORD MergedKey::SetReadOnly(HKEY, bool readOnly) {
  Copy copy;
  DWORD rc = FindOwnCopy(*this, KEY_READ, &copy);
  return rc == ERROR_SUCCESS
             ? PlainKeys::Instance().SetReadOnly(copy.Get(), readOnly)
             : rc;
}

DWORD MergedKey::IsReadOnly(HKEY, bool* readOnly) {
  Copy copy;
  DWORD rc = FindOwnCopy(*this, KEY_READ, &copy);
  return rc == ERROR_SUCCESS
             ? PlainKeys::Instance().IsReadOnly(copy.Get(), readOnly)
             : rc;
}

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

DWORD MergedKey::SetValue(HKEY, const ValueRecord& value) {
  DWORD rc = Need(*this, KEY_SET_VALUE);
  Copy copy;
  if (rc == ERROR_SUCCESS) rc = FindOwnCopy(*this, KEY_SET_VALUE, &copy);
  return rc == ERROR_SUCCESS ? PlainKeys::Instance().SetValue(copy.Get(), value)
                             : rc;
}

DWORD MergedKey::QueryValue(HKEY, const std::u16string& name,
                            ValueRecord* value) {
  DWORD rc = Need(*this, KEY_QUERY_VALUE);
  Copy copy;
  if (rc == ERROR_SUCCESS) rc = FindOwnCopy(*this, KEY_QUERY_VALUE, &copy);
  return rc == ERROR_SUCCESS
             ? PlainKeys::Instance().QueryValue(copy.Get(), name, value)
             : rc;
}

DWORD MergedKey::DeleteValue(HKEY, const std::u16string& name) {
  DWORD rc = Need(*this, KEY_SET_VALUE);
  Copy copy;
  if (rc == ERROR_SUCCESS) rc = FindOwnCopy(*this, KEY_SET_VALUE, &copy);
  return rc == ERROR_SUCCESS
             ? PlainKeys::Instance().DeleteValue(copy.Get(), name)
             : rc;
}

DWORD MergedKey::QueryDefault(HKEY, const std::u16string& subKey,
                              ValueRecord* value, bool* found) {
  DWORD rc = subKey.empty() ? Need(*this, KEY_QUERY_VALUE) : ERROR_SUCCESS;
  Copy copy;
  if (rc == ERROR_SUCCESS) {
    rc = subKey.empty()
             ? FindOwnCopy(*this, KEY_QUERY_VALUE, &copy)
             : FindCopy(Join(*this, &subKey), 0, KEY_QUERY_VALUE, &copy);
  }
  return rc == ERROR_SUCCESS
             ? PlainKeys::Instance().QueryDefault(copy.Get(), u"", value, found)
             : rc;
}

DWORD MergedKey::SetDefault(HKEY, const std::u16string& subKey,
                            const ValueRecord& value) {
  if (subKey.empty()) return SetValue(nullptr, value);
  const std::u16string path = Join(*this, &subKey);
  Copy copy;
  DWORD rc = OpenCopy(Side::kUser, path, 0, KEY_SET_VALUE, &copy);
  if (rc == ERROR_SUCCESS)
    return PlainKeys::Instance().SetValue(copy.Get(), value);
  if (rc != ERROR_FILE_NOT_FOUND) return rc;
  return PlainKeys::Instance().SetDefault(
      HKEY_LOCAL_MACHINE, CopyPath(Side::kMachine, path), value);
}

// ---------------------------------------------------------------------------
// Enumeration
// ---------------------------------------------------------------------------

// The sub-key at `index`: one entry past, or at, the last answer when
// neither file changed since, else the merge walked from the first.
DWORD MergedKey::EnumKey(HKEY, DWORD index, std::u16string* name,
                         int64_t* lastWrite) {
  DWORD rc = Need(*this, KEY_ENUMERATE_SUB_KEYS);
  if (rc != ERROR_SUCCESS) return rc;
  kernel::MutexLock lock(mutex_);
  MergedKey::Position& at = subKeys_;
  ChildRecord child;
  bool answered = false;
  if (at.answered && (index == at.index || index - at.index == 1)) {
    MergedChildren next(path_, at.fold, index == at.index, 1,
                        lastWrite != nullptr);
    rc = next.Next(&child);
    answered = next.Stamp(Side::kUser) == at.stamps[0] &&
               next.Stamp(Side::kMachine) == at.stamps[1];
  }
  ChangeStamp stamps[2];
  if (!answered) {
    MergedChildren all(path_, {}, false, kMergeBatch, lastWrite != nullptr);
    for (DWORD skipped = 0;; ++skipped) {
      rc = all.Next(&child);
      if (rc != ERROR_SUCCESS || skipped == index) break;
    }
    stamps[0] = all.Stamp(Side::kUser);
    stamps[1] = all.Stamp(Side::kMachine);
  } else {
    stamps[0] = at.stamps[0];
    stamps[1] = at.stamps[1];
  }
  at = MergedKey::Position();
  if (rc != ERROR_SUCCESS) return rc;
  at = MergedKey::Position{true, index, child.fold, {stamps[0], stamps[1]}};
  *name = std::move(child.name);
  if (lastWrite != nullptr) *lastWrite = child.lastWrite;
  return ERROR_SUCCESS;
}

DWORD MergedKey::EnumValue(HKEY, DWORD index, ValueRecord* value) {
  DWORD rc = Need(*this, KEY_QUERY_VALUE);
  Copy copy;
  if (rc == ERROR_SUCCESS) rc = FindOwnCopy(*this, KEY_QUERY_VALUE, &copy);
  if (rc != ERROR_SUCCESS) return rc;
  kernel::MutexLock lock(mutex_);
  return PlainKeys::Instance().EnumValue(copy.Get(), index, value, &values_);
}

// The count and the longest name of the merged sub-keys, merged as read:
// nothing is kept but a batch from each side.
DWORD MergedKey::QueryInfo(HKEY, KeySummary* summary) {
  DWORD rc = Need(*this, KEY_QUERY_VALUE);
  Copy copy;
  if (rc == ERROR_SUCCESS) rc = FindOwnCopy(*this, KEY_QUERY_VALUE, &copy);
  KeySummary own;
  if (rc == ERROR_SUCCESS)
    rc = PlainKeys::Instance().QueryInfo(copy.Get(), &own);
  if (rc != ERROR_SUCCESS) return rc;
  own.subKeys = 0;
  own.maxSubKeyUnits = 0;
  MergedChildren all(path_, {}, false, kMergeBatch, false);
  ChildRecord child;
  while ((rc = all.Next(&child)) == ERROR_SUCCESS) {
    ++own.subKeys;
    own.maxSubKeyUnits =
        std::max(own.maxSubKeyUnits, static_cast<DWORD>(child.name.size()));
  }
  if (rc != ERROR_NO_MORE_ITEMS) return rc;
  *summary = own;
  return ERROR_SUCCESS;
}

}  // namespace registry
}  // namespace zeprtl
