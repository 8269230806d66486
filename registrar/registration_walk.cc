// The registration walk, both directions.

#include "registrar/registration_walk.h"

#include "module/text_conversion.h"
#include "registrar/owned_key.h"
#include "registrar/replacement_map.h"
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

// A token whose whole text is "{" or "=" cannot name a key: it stands where
// the grammar has no place for it.
bool IsMisplaced(const char* token) {
  return (token[0] == '{' || token[0] == '=') && token[1] == '\0';
}

// Tells the observer, if any, about an operation the walk passes over.
void PassOver(ScriptParser& parser, PassedOver what, const char* name,
              LONG error) {
  if (parser.observer != nullptr && error != ERROR_SUCCESS) {
    parser.observer->OnPassedOver(what, name, error);
  }
}

// The state of one block being walked. Every failure leaves through Run(),
// which releases the current key.
class BlockWalk {
 public:
  BlockWalk(ScriptParser& parser, HKEY blockKey, bool registering,
            bool blockAbsent)
      : parser_(parser),
        blockKey_(blockKey),
        registering_(registering),
        blockAbsent_(blockAbsent) {}

  HRESULT Run() {
    HRESULT result = parser_.ReadToken(token_);
    while (SUCCEEDED(result)) {
      // 1.
      if (token_[0] == '}') {
        (void)currentKey_.Release();
        return S_OK;
      }
      result = Line();
    }
    (void)currentKey_.Release();
    return result;
  }

 private:
  HRESULT Line();
  HRESULT ValueLine();
  HRESULT RegisterKeyLine();
  HRESULT UnregisterKeyLine();
  HRESULT ReadAndSkipClause();
  HRESULT WalkNestedBlock(HKEY key, bool absent);
  HRESULT RemoveCurrentKey();
  HRESULT RemoveRemainingTree();

  ScriptParser& parser_;
  HKEY const blockKey_;
  bool const registering_;
  bool const blockAbsent_;
  OwnedKey currentKey_;
  bool noRemove_ = false;        // holds for the rest of this block
  bool forceRemoveLine_ = false;  // the current line carried "ForceRemove"
  char token_[kTokenBufferSize];
  char valueName_[kNameBufferSize];
  // The whole name of the current key line: a name cut short could name a
  // different sibling, which the removal step would then delete.
  char rememberedName_[kTokenBufferSize];
};

HRESULT BlockWalk::Line() {
  forceRemoveLine_ = false;
  HRESULT result;
  // 2.
  bool forceRemove = IsKeyword(token_, "ForceRemove");
  if (forceRemove || IsKeyword(token_, "Delete")) {
    forceRemoveLine_ = forceRemove;
    result = parser_.ReadToken(token_);
    if (FAILED(result)) return result;
    if (registering_) {
      if (IsMisplaced(token_)) {
        return parser_.Fail(ScriptErrorId::MisplacedToken, token_);
      }
      if (FindChar(token_, '\\') != nullptr) {
        return parser_.Fail(ScriptErrorId::BackslashInKeyName, token_);
      }
      if (IsRemovableName(token_)) {
        LONG removed = OwnedKey::DeleteTree(blockKey_, token_);
        if (removed != ERROR_FILE_NOT_FOUND) {
          PassOver(parser_, PassedOver::kForcedRemovalFailed, token_, removed);
        }
      }
      if (!forceRemove) return ReadAndSkipClause();
    }
  }
  // 3.
  if (IsKeyword(token_, "NoRemove")) {
    noRemove_ = true;
    result = parser_.ReadToken(token_);
    if (FAILED(result)) return result;
  }
  // 4.
  if (IsKeyword(token_, "Val")) return ValueLine();
  // 5.
  if (IsMisplaced(token_)) {
    return parser_.Fail(ScriptErrorId::MisplacedToken, token_);
  }
  if (FindChar(token_, '\\') != nullptr) {
    return parser_.Fail(ScriptErrorId::BackslashInKeyName, token_);
  }
  return registering_ ? RegisterKeyLine() : UnregisterKeyLine();
}

HRESULT BlockWalk::ValueLine() {
  // 4.1
  HRESULT result = parser_.ReadToken(valueName_, kNameBufferSize);
  if (FAILED(result)) return result;
  result = parser_.ReadToken(token_);
  if (FAILED(result)) return result;
  if (token_[0] != '=') {
    return parser_.Fail(ScriptErrorId::ValueWithoutEquals, token_);
  }
  // 4.2
  if (registering_) return AssignValue(parser_, blockKey_, valueName_, token_);
  // 4.3
  if (!blockAbsent_) {
    LONG deleted = RegDeleteValueA(blockKey_, valueName_);
    if (deleted != ERROR_FILE_NOT_FOUND) {
      PassOver(parser_, PassedOver::kDeletionFailed, valueName_, deleted);
    }
  }
  return parser_.SkipValueClause(token_);
}

HRESULT BlockWalk::RegisterKeyLine() {
  // 6.1
  if (currentKey_.OpenChild(blockKey_, token_, KEY_ALL_ACCESS) !=
          ERROR_SUCCESS &&
      currentKey_.OpenChild(blockKey_, token_, KEY_READ) != ERROR_SUCCESS &&
      currentKey_.CreateChild(blockKey_, token_) != ERROR_SUCCESS) {
    return parser_.Fail(ScriptErrorId::KeyNotOpened, token_);
  }
  // 6.2
  HRESULT result = parser_.ReadToken(token_);
  if (FAILED(result)) return result;
  if (token_[0] == '=') {
    result = AssignValue(parser_, currentKey_.Get(), nullptr, token_);
    if (FAILED(result)) return result;
  }
  // 6.3
  if (token_[0] == '{') return WalkNestedBlock(currentKey_.Get(), false);
  // 6.4
  return S_OK;
}

HRESULT BlockWalk::UnregisterKeyLine() {
  // 7.1
  bool keyAbsent =
      blockAbsent_ ||
      currentKey_.OpenChild(blockKey_, token_, KEY_ALL_ACCESS) != ERROR_SUCCESS;
  // 7.2
  lstrcpyA(rememberedName_, token_);
  // 7.3
  if (!keyAbsent && !ProbeSubkeys(currentKey_.Get()) &&
      !ProbeNamedValues(currentKey_.Get())) {
    HRESULT result = RemoveCurrentKey();
    if (FAILED(result)) return result;
    result = ReadAndSkipClause();
    if (FAILED(result)) return result;
    if (token_[0] == '{') return WalkNestedBlock(nullptr, true);
    return S_OK;
  }
  // 7.4
  HRESULT result = ReadAndSkipClause();
  if (FAILED(result)) return result;
  if (token_[0] == '{') {
    result = WalkNestedBlock(keyAbsent ? nullptr : currentKey_.Get(), keyAbsent);
    if (FAILED(result)) return result;
  }
  // 7.5
  if (keyAbsent) return S_OK;
  // 7.6 Sub-keys the script does not name: a "ForceRemove" line owns the
  // key's whole tree, any other line leaves the key.
  if (ProbeSubkeys(currentKey_.Get())) {
    return forceRemoveLine_ ? RemoveRemainingTree() : S_OK;
  }
  // 7.7
  return RemoveCurrentKey();
}

// Reads the next token and passes over an assignment clause.
HRESULT BlockWalk::ReadAndSkipClause() {
  HRESULT result = parser_.ReadToken(token_);
  if (FAILED(result)) return result;
  return parser_.SkipValueClause(token_);
}

// Walks the block that starts at the current token, then reads the token
// after it.
HRESULT BlockWalk::WalkNestedBlock(HKEY key, bool absent) {
  HRESULT result = WalkBlock(parser_, key, registering_, absent);
  if (FAILED(result)) return result;
  return parser_.ReadToken(token_);
}

// 8.
HRESULT BlockWalk::RemoveCurrentKey() {
  if (currentKey_.Release() != ERROR_SUCCESS) {
    return parser_.Fail(ScriptErrorId::KeyNotClosed, rememberedName_);
  }
  if (!noRemove_) {
    LONG deleted = RegDeleteKeyA(blockKey_, rememberedName_);
    PassOver(parser_, PassedOver::kDeletionFailed, rememberedName_, deleted);
  }
  return S_OK;
}

HRESULT BlockWalk::RemoveRemainingTree() {
  if (currentKey_.Release() != ERROR_SUCCESS) {
    return parser_.Fail(ScriptErrorId::KeyNotClosed, rememberedName_);
  }
  if (!noRemove_ && IsRemovableName(rememberedName_)) {
    LONG removed = OwnedKey::DeleteTree(blockKey_, rememberedName_);
    PassOver(parser_, PassedOver::kForcedRemovalFailed, rememberedName_,
             removed);
  }
  return S_OK;
}

}  // namespace

HRESULT WalkBlock(ScriptParser& parser, HKEY blockKey, bool registering,
                  bool blockAbsent) {
  BlockWalk walk(parser, blockKey, registering, blockAbsent);
  return walk.Run();
}

HRESULT AssignValue(ScriptParser& parser, HKEY key, const char* valueName,
                    char* token) {
  // 1.
  char type[kTokenBufferSize];
  HRESULT result = parser.ReadToken(type);
  if (FAILED(result)) return result;
  VARTYPE variantType = VT_EMPTY;
  if (!LookupValueType(type, &variantType)) {
    return parser.Fail(ScriptErrorId::TypeNotInTable, type);
  }
  // 2.
  parser.SkipBlanks();
  char value[kTokenBufferSize];
  result = parser.ReadToken(value);
  if (FAILED(result)) return result;
  // 3.
  LONG written;
  if (variantType == VT_BSTR) {
    written = OwnedKey::WriteString(key, value, valueName);
  } else {
    int units = lstrlenA(value) + 1;
    auto* wide = static_cast<WCHAR*>(CoTaskMemAlloc(units * sizeof(WCHAR)));
    if (wide == nullptr) return E_OUTOFMEMORY;
    AnsiToWide(wide, value, units);
    LONG number = 0;
    HRESULT converted = VarI4FromStr(wide, 0, 0, &number);
    CoTaskMemFree(wide);
    // A registration never writes a number the script did not mean.
    if (FAILED(converted)) {
      return parser.Fail(ScriptErrorId::NumberNotConverted, value);
    }
    written = OwnedKey::WriteDword(key, number, valueName);
  }
  PassOver(parser, PassedOver::kValueNotWritten,
           valueName != nullptr ? valueName : "(default)", written);
  // 4.
  return parser.ReadToken(token);
}

HRESULT WalkScript(ScriptParser& parser, const char* text, bool registering) {
  // 1.
  char* expanded = nullptr;
  HRESULT result = ExpandScript(parser, text, &expanded);
  if (FAILED(result)) return result;
  if (parser.observer != nullptr) parser.observer->OnExpanded(expanded);
  // 2.
  parser.cursor = expanded;
  result = S_OK;
  // 3.
  while (*parser.cursor != '\0') {
    // 3.1
    char rootName[kNameBufferSize];
    result = parser.ReadToken(rootName, kNameBufferSize);
    if (FAILED(result)) break;
    // 3.2
    HKEY rootKey = LookupRootKey(rootName);
    if (rootKey == nullptr) {
      result = parser.Fail(ScriptErrorId::RootNotInTable, rootName);
      break;
    }
    // 3.3
    char token[kTokenBufferSize];
    result = parser.ReadToken(token);
    if (FAILED(result)) break;
    if (token[0] != '{') {
      result = parser.Fail(ScriptErrorId::RootWithoutBrace, token);
      break;
    }
    if (registering) {
      // 3.4 The undo is a whole unregister pass over the failing block; the
      // observer has seen the failure that matters and is not told of it.
      const char* blockStart = parser.cursor;
      result = WalkBlock(parser, rootKey, true, false);
      if (FAILED(result)) {
        ScriptObserver* observer = parser.observer;
        parser.observer = nullptr;
        parser.cursor = blockStart;
        (void)WalkBlock(parser, rootKey, false, false);
        parser.observer = observer;
        break;
      }
    } else {
      // 3.5
      result = WalkBlock(parser, rootKey, false, false);
      if (FAILED(result)) break;
    }
    // 3.6
    parser.SkipBlanks();
  }
  // 4.
  CoTaskMemFree(expanded);
  return result;
}
