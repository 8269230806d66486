// The registration walk, both directions. Its block levels and buffers live
// in one record on the module heap, so that a script's nesting costs no
// stack.

#include "registrar/registration_walk.h"

#include <new>

#include "module/module_heap.h"
#include "module/scope_exit.h"
#include "module/text_conversion.h"
#include "registrar/owned_key.h"
#include "registrar/replacement_map.h"
#include "registrar/script_chars.h"
#include "registrar/script_observer.h"

const RootKeyRow RootKeyTable[] = {
    {"HKCR", HKEY_CLASSES_ROOT},
    {"HKCU", HKEY_CURRENT_USER},
    {"HKLM", HKEY_LOCAL_MACHINE},
    {"HKU", HKEY_USERS},
    {"HKPD", HKEY_PERFORMANCE_DATA},
    {"HKDD", HKEY_DYN_DATA},
    {"HKCC", HKEY_CURRENT_CONFIG},
    {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {"HKEY_USERS", HKEY_USERS},
    {"HKEY_PERFORMANCE_DATA", HKEY_PERFORMANCE_DATA},
    {"HKEY_DYN_DATA", HKEY_DYN_DATA},
    {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
    {nullptr, nullptr},
};

const ValueTypeRow ValueTypeTable[] = {
    {"S", VT_BSTR},
    {"D", VT_I4},
    {nullptr, VT_EMPTY},
};

const char* const ProtectedKeyNames[] = {"CLSID", "TYPELIB", nullptr};

HKEY LookupRootKey(const char* name) {
  for (const RootKeyRow* row = RootKeyTable; row->name != nullptr; ++row) {
    if (lstrcmpiA(name, row->name) == 0) return row->rootKey;
  }
  return nullptr;
}

bool LookupValueType(const char* letter, VARTYPE* type) {
  for (const ValueTypeRow* row = ValueTypeTable; row->letter != nullptr;
       ++row) {
    if (lstrcmpiA(letter, row->letter) == 0) {
      *type = row->type;
      return true;
    }
  }
  return false;
}

bool IsRemovableName(const char* name) {
  for (const char* const* protectedName = ProtectedKeyNames;
       *protectedName != nullptr; ++protectedName) {
    if (lstrcmpiA(name, *protectedName) == 0) return false;
  }
  return true;
}

namespace {

bool IsKeyword(const char* token, const char* keyword) {
  return lstrcmpiA(token, keyword) == 0;
}

// A token that cannot name a key where a key name belongs: "{" or "=" alone
// stands where the grammar has no place for it, and a token beginning with
// "}" ends a block.
bool IsMisplaced(const char* token) {
  return token[0] == '}' ||
         ((token[0] == '{' || token[0] == '=') && token[1] == '\0');
}

// Fails unless `token` names one key level beneath the block's key. Checked
// before the key is touched: an empty name would name the block's key itself.
[[nodiscard]] HRESULT CheckKeyName(ScriptParser& parser, const char* token) {
  if (IsMisplaced(token)) {
    return parser.Fail(ScriptErrorId::MisplacedToken, token);
  }
  if (IsEmptyKeyName(token)) {
    return parser.Fail(ScriptErrorId::EmptyKeyName, token);
  }
  if (FindChar(token, '\\') != nullptr) {
    return parser.Fail(ScriptErrorId::BackslashInKeyName, token);
  }
  return S_OK;
}

// Tells the observer, if any, about an operation the walk passes over.
void PassOver(ScriptParser& parser, PassedOver what, const char* name,
              LONG error) {
  if (parser.observer != nullptr && error != ERROR_SUCCESS) {
    parser.observer->OnPassedOver(what, name, error);
  }
}

// What a key line does once the block that follows it has been walked.
enum class AfterBlock {
  kNextLine,     // read the next token and go on with the next line
  kRemovalStep,  // unregistering a present key: read the next token, then
                 // decide whether the key goes
};

// One block being walked.
struct BlockLevel {
  // Starts the block of `key`; the current key of an earlier block at this
  // level is released. Here and wherever the walk lets a key go, a failed
  // close is ignored: the handle is gone either way, and no later step of the
  // walk depends on it.
  void Start(HKEY key, bool absent) {
    (void)currentKey.Release();
    blockKey = key;
    blockAbsent = absent;
    noRemove = false;
    forceRemoveLine = false;
    keyAbsent = false;
    rememberedName = nullptr;
    afterBlock = AfterBlock::kNextLine;
  }

  HKEY blockKey = nullptr;       // not owned; null when absent
  bool blockAbsent = false;      // unregistering: nothing beneath is touched
  OwnedKey currentKey;           // the key of the latest key line
  bool noRemove = false;         // holds for the rest of this block
  bool forceRemoveLine = false;  // the current line carried "ForceRemove"
  bool keyAbsent = false;        // unregistering: the current key is absent
  // Unregistering: where the current key line's name stands in the text. It
  // is read again, whole, for the removal: a name cut short could name a
  // different sibling.
  const char* rememberedName = nullptr;
  AfterBlock afterBlock = AfterBlock::kNextLine;
};

// The buffers and block levels of one walk, from the module heap. Absent
// blocks need no level of their own and are only counted.
struct WalkState {
  char token[kTokenBufferSize];    // the current token
  char keyName[kTokenBufferSize];  // a remembered key name, read again
  char name[kNameBufferSize];      // a root key name or a value name
  BlockLevel levels[kMaxBlockNesting];
};

// Owns one WalkState; Get() is null when it could not be allocated.
class WalkStateOwner {
 public:
  WalkStateOwner() {
    void* memory = ModuleAlloc(sizeof(WalkState));
    if (memory != nullptr) state_ = new (memory) WalkState;
  }
  // Releases the keys still held, then the memory.
  ~WalkStateOwner() {
    if (state_ == nullptr) return;
    state_->~WalkState();
    ModuleFree(state_);
  }
  WalkStateOwner(const WalkStateOwner&) = delete;
  WalkStateOwner& operator=(const WalkStateOwner&) = delete;

  WalkState* Get() const { return state_; }

 private:
  WalkState* state_ = nullptr;
};

// Walks one root block and the blocks nested in it. The levels of the
// present blocks open at the moment are levels[0] to levels[depth_ - 1];
// absent blocks beneath them are counted in absentDepth_ and share one level.
// A nested block is entered where a key line meets its "{", and left at its
// "}", where the key line that opened it goes on as its afterBlock says.
class BlockWalk {
 public:
  // `undoing`: the unregister pass that undoes a failed registration.
  BlockWalk(ScriptParser& parser, WalkState& state, bool registering,
            bool undoing)
      : parser_(parser),
        state_(state),
        token_(state.token),
        registering_(registering),
        undoing_(undoing) {}

  // Walks the root block of `rootKey`, the cursor just after its "{"; on
  // success the cursor stands just after the matching "}". Every failure
  // leaves through here, which releases the current key of every level.
  [[nodiscard]] HRESULT Run(HKEY rootKey) {
    depth_ = 1;
    absentDepth_ = 0;
    state_.levels[0].Start(rootKey, false);
    HRESULT result = parser_.ReadToken(token_);
    while (SUCCEEDED(result)) {
      // The end of a block releases its current key; the root block's end
      // ends the walk.
      if (token_[0] == '}') {
        if (depth_ == 1 && absentDepth_ == 0) break;
        result = EndBlock();
        continue;
      }
      result = Line();
    }
    while (depth_ > 0) (void)state_.levels[--depth_].currentKey.Release();
    return result;
  }

 private:
  BlockLevel& Level() {
    return absentDepth_ > 0 ? absentLevel_ : state_.levels[depth_ - 1];
  }

  [[nodiscard]] HRESULT EnterBlock(HKEY key, bool absent, AfterBlock after);
  void CloseOpenBlocks(AfterBlock after);
  [[nodiscard]] HRESULT EndBlock();
  [[nodiscard]] HRESULT Line();
  [[nodiscard]] HRESULT ValueLine();
  [[nodiscard]] HRESULT RegisterKeyLine();
  [[nodiscard]] HRESULT UnregisterKeyLine();
  [[nodiscard]] HRESULT RemovalStep();
  [[nodiscard]] HRESULT DeleteLineEnd();
  [[nodiscard]] HRESULT ReadAndSkipClause();
  [[nodiscard]] HRESULT ReadRememberedName();
  [[nodiscard]] HRESULT RemoveCurrentKey();
  [[nodiscard]] HRESULT RemoveRemainingTree();

  ScriptParser& parser_;
  WalkState& state_;
  char* const token_;
  bool const registering_;
  bool const undoing_;
  int depth_ = 0;
  int absentDepth_ = 0;
  BlockLevel absentLevel_;
};

// Enters the block that the "{" in the token begins, the key line's key
// being `key` (null for an absent block), and reads its first token; the key
// line goes on as `after` says when the block ends. A block deeper than the
// registry allows is refused before anything in it is touched.
HRESULT BlockWalk::EnterBlock(HKEY key, bool absent, AfterBlock after) {
  if (depth_ + absentDepth_ >= kMaxBlockNesting) {
    HRESULT failure = parser_.Fail(ScriptErrorId::NestingTooDeep, token_);
    if (undoing_) CloseOpenBlocks(after);
    return failure;
  }
  Level().afterBlock = after;
  if (absent) {
    ++absentDepth_;
    absentLevel_.Start(nullptr, true);
  } else {
    state_.levels[depth_++].Start(key, false);
  }
  return parser_.ReadToken(token_);
}

// Undoing, at the brace too deep where the registration stopped: nothing
// beneath it or after it was written. The key line that met it, then each key
// line whose block is open, takes its removal step as if its block had ended
// there, so that what the registration wrote above the brace goes too.
void BlockWalk::CloseOpenBlocks(AfterBlock after) {
  if (absentDepth_ > 0) {
    absentDepth_ = 0;
    after = AfterBlock::kNextLine;
  }
  for (;;) {
    if (after == AfterBlock::kRemovalStep && FAILED(RemovalStep())) return;
    if (depth_ == 1) return;
    (void)state_.levels[--depth_].currentKey.Release();
    after = Level().afterBlock;
  }
}

// Leaves the block that the "}" in the token ends, releasing its current
// key, and goes on with the key line that opened it.
HRESULT BlockWalk::EndBlock() {
  if (absentDepth_ > 0) {
    --absentDepth_;
  } else {
    (void)state_.levels[--depth_].currentKey.Release();
  }
  AfterBlock after = Level().afterBlock;
  HRESULT result = parser_.ReadToken(token_);
  if (FAILED(result) || after == AfterBlock::kNextLine) return result;
  return RemovalStep();
}

// Handles the line that begins with the current token.
HRESULT BlockWalk::Line() {
  BlockLevel& level = Level();
  level.forceRemoveLine = false;
  HRESULT result;
  // "ForceRemove" and "Delete": registering, the key's whole tree goes first,
  // its name checked before; a "Delete" line ends there. Unregistering, the
  // modifier changes nothing.
  bool forceRemove = IsKeyword(token_, "ForceRemove");
  if (forceRemove || IsKeyword(token_, "Delete")) {
    level.forceRemoveLine = forceRemove;
    result = parser_.ReadToken(token_);
    if (FAILED(result)) return result;
    if (registering_) {
      result = CheckKeyName(parser_, token_);
      if (FAILED(result)) return result;
      if (IsRemovableName(token_)) {
        LONG removed = OwnedKey::DeleteTree(level.blockKey, token_);
        if (removed != ERROR_FILE_NOT_FOUND) {
          PassOver(parser_, PassedOver::kForcedRemovalFailed, token_, removed);
        }
      }
      if (!forceRemove) return DeleteLineEnd();
    }
  }
  // "NoRemove" protects this line's key and every later one of the block.
  if (IsKeyword(token_, "NoRemove")) {
    level.noRemove = true;
    result = parser_.ReadToken(token_);
    if (FAILED(result)) return result;
  }
  if (IsKeyword(token_, "Val")) return ValueLine();
  // Any other token names a key.
  result = CheckKeyName(parser_, token_);
  if (FAILED(result)) return result;
  return registering_ ? RegisterKeyLine() : UnregisterKeyLine();
}

// A value line: the value is written, or deleted from the block's key.
HRESULT BlockWalk::ValueLine() {
  BlockLevel& level = Level();
  HRESULT result = parser_.ReadToken(state_.name, kNameBufferSize);
  if (FAILED(result)) return result;
  result = parser_.ReadToken(token_);
  if (FAILED(result)) return result;
  if (token_[0] != '=') {
    return parser_.Fail(ScriptErrorId::ValueWithoutEquals, token_);
  }
  if (registering_) {
    return AssignValue(parser_, level.blockKey, state_.name, token_);
  }
  if (!level.blockAbsent) {
    LONG deleted = RegDeleteValueA(level.blockKey, state_.name);
    if (deleted != ERROR_FILE_NOT_FOUND) {
      PassOver(parser_, PassedOver::kDeletionFailed, state_.name, deleted);
    }
  }
  return parser_.SkipValueClause(token_);
}

// A key line, registering: the key is opened or created, its default value
// written, and its block entered.
HRESULT BlockWalk::RegisterKeyLine() {
  BlockLevel& level = Level();
  // For all access, else for reading (its values then cannot be written),
  // else created.
  if (level.currentKey.OpenChild(level.blockKey, token_, KEY_ALL_ACCESS) !=
          ERROR_SUCCESS &&
      level.currentKey.OpenChild(level.blockKey, token_, KEY_READ) !=
          ERROR_SUCCESS) {
    const LONG created = level.currentKey.CreateChild(level.blockKey, token_);
    if (created != ERROR_SUCCESS) {
      return parser_.FailOnRegistryError(ScriptErrorId::KeyNotOpened, token_,
                                         created);
    }
  }
  HRESULT result = parser_.ReadToken(token_);
  if (FAILED(result)) return result;
  if (token_[0] == '=') {
    result = AssignValue(parser_, level.currentKey.Get(), nullptr, token_);
    if (FAILED(result)) return result;
  }
  if (token_[0] == '{') {
    return EnterBlock(level.currentKey.Get(), false, AfterBlock::kNextLine);
  }
  return S_OK;
}

// A key line, unregistering: the key's block is walked and the key removed
// unless something keeps it.
HRESULT BlockWalk::UnregisterKeyLine() {
  BlockLevel& level = Level();
  const LONG opened =
      level.blockAbsent
          ? ERROR_FILE_NOT_FOUND
          : level.currentKey.OpenChild(level.blockKey, token_, KEY_ALL_ACCESS);
  level.keyAbsent = opened != ERROR_SUCCESS;
  if (opened == ERROR_ACCESS_DENIED) {
    PassOver(parser_, PassedOver::kKeyOnlyReadable, token_, opened);
  }
  level.rememberedName = parser_.tokenStart;
  // A present key without sub-keys, holding nothing but a non-empty default
  // value if anything, goes at once; its block then describes nothing that
  // exists.
  if (!level.keyAbsent && !ProbeSubkeys(level.currentKey.Get()) &&
      !ProbeValuesOtherThanNonEmptyDefault(level.currentKey.Get())) {
    HRESULT result = RemoveCurrentKey();
    if (FAILED(result)) return result;
    result = ReadAndSkipClause();
    if (FAILED(result)) return result;
    if (token_[0] == '{')
      return EnterBlock(nullptr, true, AfterBlock::kNextLine);
    return S_OK;
  }
  // Any other key has its block walked first, absent exactly when the key is.
  HRESULT result = ReadAndSkipClause();
  if (FAILED(result)) return result;
  if (token_[0] == '{') {
    if (level.keyAbsent)
      return EnterBlock(nullptr, true, AfterBlock::kNextLine);
    return EnterBlock(level.currentKey.Get(), false, AfterBlock::kRemovalStep);
  }
  return RemovalStep();
}

// After a present key's line and block: the key goes unless it still has
// sub-keys. Those the script does not name: a "ForceRemove" line owns the
// key's whole tree, any other line leaves the key.
HRESULT BlockWalk::RemovalStep() {
  BlockLevel& level = Level();
  if (level.keyAbsent) return S_OK;
  if (ProbeSubkeys(level.currentKey.Get())) {
    return level.forceRemoveLine ? RemoveRemainingTree() : S_OK;
  }
  return RemoveCurrentKey();
}

// Registering, the end of a "Delete" line: its clause is passed over. A token
// beginning with "{" after it is refused: unregistering takes the line as a
// plain key line and that token for the start of its block, so the script
// could be registered but never unregistered.
HRESULT BlockWalk::DeleteLineEnd() {
  HRESULT result = ReadAndSkipClause();
  if (FAILED(result) || token_[0] != '{') return result;
  return parser_.Fail(ScriptErrorId::MisplacedToken, token_);
}

// Reads the next token and passes over an assignment clause.
HRESULT BlockWalk::ReadAndSkipClause() {
  HRESULT result = parser_.ReadToken(token_);
  if (FAILED(result)) return result;
  return parser_.SkipValueClause(token_);
}

// Reads the current key line's name again, from where it stands in the
// text, into the key-name buffer; the parser is left as it was, its current
// token's start included.
HRESULT BlockWalk::ReadRememberedName() {
  const char* resume = parser_.cursor;
  const char* currentStart = parser_.tokenStart;
  parser_.cursor = Level().rememberedName;
  HRESULT result = parser_.ReadToken(state_.keyName);
  parser_.cursor = resume;
  parser_.tokenStart = currentStart;
  return result;
}

// Removes the current key line's key: released first, then deleted by its
// name beneath the block's key unless the block's NoRemove mark protects it.
HRESULT BlockWalk::RemoveCurrentKey() {
  BlockLevel& level = Level();
  HRESULT result = ReadRememberedName();
  if (FAILED(result)) return result;
  const LONG released = level.currentKey.Release();
  if (released != ERROR_SUCCESS) {
    return parser_.FailOnRegistryError(ScriptErrorId::KeyNotClosed,
                                       state_.keyName, released);
  }
  if (!level.noRemove) {
    LONG deleted = OwnedKey::DeleteKey(level.blockKey, state_.keyName);
    PassOver(parser_, PassedOver::kDeletionFailed, state_.keyName, deleted);
  }
  return S_OK;
}

// Removes the current key line's key with the sub-keys the script does not
// name, unless protected by the NoRemove mark or by its name.
HRESULT BlockWalk::RemoveRemainingTree() {
  BlockLevel& level = Level();
  HRESULT result = ReadRememberedName();
  if (FAILED(result)) return result;
  const LONG released = level.currentKey.Release();
  if (released != ERROR_SUCCESS) {
    return parser_.FailOnRegistryError(ScriptErrorId::KeyNotClosed,
                                       state_.keyName, released);
  }
  if (!level.noRemove && IsRemovableName(state_.keyName)) {
    LONG removed = OwnedKey::DeleteTree(level.blockKey, state_.keyName);
    PassOver(parser_, PassedOver::kForcedRemovalFailed, state_.keyName,
             removed);
  }
  return S_OK;
}

}  // namespace

HRESULT AssignValue(ScriptParser& parser, HKEY key, const char* valueName,
                    char* token) {
  // The type is looked up before the value is read.
  HRESULT result = parser.ReadToken(token);
  if (FAILED(result)) return result;
  VARTYPE variantType = VT_EMPTY;
  if (!LookupValueType(token, &variantType)) {
    return parser.Fail(ScriptErrorId::TypeNotInTable, token);
  }
  parser.SkipBlanks();
  result = parser.ReadToken(token);
  if (FAILED(result)) return result;
  // A write that fails is passed over; a number that does not convert fails,
  // since a registration never writes a number the script did not mean.
  LONG written;
  if (variantType == VT_BSTR) {
    written = OwnedKey::WriteString(key, token, valueName);
  } else {
    WCHAR* wide = CopyToWide(token);
    if (wide == nullptr) return E_OUTOFMEMORY;
    LONG number = 0;
    HRESULT converted = VarI4FromStr(wide, 0, 0, &number);
    CoTaskMemFree(wide);
    if (FAILED(converted)) {
      return parser.Fail(ScriptErrorId::NumberNotConverted, token);
    }
    written = OwnedKey::WriteDword(key, number, valueName);
  }
  PassOver(parser, PassedOver::kValueNotWritten,
           valueName != nullptr ? valueName : "(default)", written);
  return parser.ReadToken(token);
}

HRESULT WalkScript(ScriptParser& parser, const char* text, bool registering) {
  if (parser.observer != nullptr) parser.observer->OnLoaded(text);
  // Expand the markers first; a failed expansion leaves nothing to release.
  char* expanded = nullptr;
  HRESULT result = ExpandScript(parser, text, &expanded);
  if (FAILED(result)) return result;
  ScopeExit freeExpanded([expanded] { CoTaskMemFree(expanded); });
  if (parser.observer != nullptr) parser.observer->OnExpanded(expanded);
  WalkStateOwner owner;
  WalkState* state = owner.Get();
  if (state == nullptr) return E_OUTOFMEMORY;
  // Apply the root blocks one after another, up to the end of the text or
  // the first failure. Blanks after a block are skipped here, those before a
  // root key name by the token read: a text of blanks alone fails.
  parser.cursor = expanded;
  result = S_OK;
  while (*parser.cursor != '\0') {
    result = parser.ReadToken(state->name, kNameBufferSize);
    if (FAILED(result)) break;
    HKEY rootKey = LookupRootKey(state->name);
    if (rootKey == nullptr) {
      result = parser.Fail(ScriptErrorId::RootNotInTable, state->name);
      break;
    }
    result = parser.ReadToken(state->token);
    if (FAILED(result)) break;
    if (state->token[0] != '{') {
      result = parser.Fail(ScriptErrorId::RootWithoutBrace, state->token);
      break;
    }
    if (registering) {
      // A root block that fails to register is undone by a whole unregister
      // pass over it, whose result does not matter; the observer has seen
      // the failure that does and is not told of the undo.
      const char* blockStart = parser.cursor;
      result = BlockWalk(parser, *state, true, false).Run(rootKey);
      if (FAILED(result)) {
        ScriptObserver* observer = parser.observer;
        parser.observer = nullptr;
        parser.cursor = blockStart;
        (void)BlockWalk(parser, *state, false, true).Run(rootKey);
        parser.observer = observer;
        break;
      }
    } else {
      result = BlockWalk(parser, *state, false, false).Run(rootKey);
      if (FAILED(result)) break;
    }
    parser.SkipBlanks();
  }
  return result;
}
