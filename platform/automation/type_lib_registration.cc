// Type-library registration under HKEY_CLASSES_ROOT, as the system keeps it:
//   TypeLib\{LIBID}\MAJOR.MINOR            = help string of the library
//   TypeLib\{LIBID}\MAJOR.MINOR\LCID\win32 = path (win64, win16, mac by kind)
//   TypeLib\{LIBID}\MAJOR.MINOR\FLAGS      = library flags, hexadecimal
//   TypeLib\{LIBID}\MAJOR.MINOR\HELPDIR    = help directory
//   Interface\{IID} = name, with ProxyStubClsid, ProxyStubClsid32 and
//   TypeLib (= LIBID, value Version) beneath,
// for every dispatch, dual or automation-compatible interface. Versions and
// locales are written in lower-case hexadecimal without leading zeros.

#include <cstdio>
#include <string>
#include <vector>

#include "platform/automation.h"
#include "platform/automation/type_lib.h"
#include "platform/com/guid_text.h"
#include "platform/kernel/boundary.h"
#include "platform/registry.h"
#include "platform/registry/dispatch.h"
#include "platform/registry_extensions.h"

namespace zeprtl::automation {

using kernel::ScopeExit;

namespace {

// The marshaler classes of automation interfaces: PSOAInterface for dual and
// automation-compatible ones, PSDispatch for pure dispatch interfaces.
constexpr char16_t kOaInterfaceProxy[] =
    u"{00020424-0000-0000-C000-000000000046}";
constexpr char16_t kDispatchProxy[] = u"{00020420-0000-0000-C000-000000000046}";

std::u16string Ascii(const char* text) {
  std::u16string out;
  for (; *text != 0; ++text) out.push_back(static_cast<char16_t>(*text));
  return out;
}

std::u16string GuidText(const GUID& g) {
  return Ascii(com::GuidText(g).c_str());
}

std::u16string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%x", value);
  return Ascii(text);
}

std::u16string VersionText(WORD major, WORD minor) {
  return Hex(major) + u"." + Hex(minor);
}

std::u16string SysKindName(SYSKIND kind) {
  switch (kind) {
    case SYS_WIN16:
      return u"win16";
    case SYS_MAC:
      return u"mac";
    case SYS_WIN64:
      return u"win64";
    default:
      return u"win32";
  }
}

// An open registry key, closed on every path.
class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  LSTATUS Create(HKEY parent, const std::u16string& path) {
    return RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                           nullptr, &key_, nullptr);
  }
  LSTATUS Open(HKEY parent, const std::u16string& path, REGSAM access) {
    return RegOpenKeyExW(parent, path.c_str(), 0, access, &key_);
  }
  // The key of one file that holds `parent`'s sub-key `path`
  // (registry::KeyOperations::OpenHoldingKey).
  LSTATUS OpenHolding(HKEY parent, const std::u16string& path) {
    return static_cast<LSTATUS>(registry::dispatch::Call(
        parent, &registry::KeyOperations::OpenHoldingKey, path, KEY_ALL_ACCESS,
        &key_));
  }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// The calling thread's registry batch, when none of the caller's was open:
// ended on every path, committed only when Commit is called.
class RegistryBatch {
 public:
  RegistryBatch() : open_(ZeprtlRegBeginBatch() == ERROR_SUCCESS) {}
  RegistryBatch(const RegistryBatch&) = delete;
  RegistryBatch& operator=(const RegistryBatch&) = delete;
  ~RegistryBatch() { End(FALSE); }
  void Commit() { End(TRUE); }

 private:
  void End(BOOL commit) {
    if (!open_) return;
    open_ = false;
    (void)ZeprtlRegEndBatch(commit);  // its writes succeeded or failed already
  }
  bool open_;
};

// Sets the string value `name` (null: the default value) of `parent\path`,
// creating the key.
LSTATUS WriteString(HKEY parent, const std::u16string& path,
                    const char16_t* name, const std::u16string& value) {
  Key key;
  LSTATUS rc = key.Create(parent, path);
  if (rc != ERROR_SUCCESS) return rc;
  return RegSetValueExW(
      key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
      static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
}

// The default value (or value `name`) of `parent\path`; false when missing.
bool ReadString(HKEY parent, const std::u16string& path, const char16_t* name,
                std::u16string* out) {
  Key key;
  if (key.Open(parent, path, KEY_READ) != ERROR_SUCCESS) return false;
  DWORD type = 0, bytes = 0;
  if (RegQueryValueExW(key.get(), name, nullptr, &type, nullptr, &bytes) !=
          ERROR_SUCCESS ||
      type != REG_SZ) {
    return false;
  }
  std::u16string value(bytes / sizeof(char16_t) + 1, u'\0');
  if (RegQueryValueExW(key.get(), name, nullptr, &type,
                       reinterpret_cast<BYTE*>(&value[0]),
                       &bytes) != ERROR_SUCCESS) {
    return false;
  }
  value.resize(bytes / sizeof(char16_t));
  while (!value.empty() && value.back() == u'\0') value.pop_back();
  *out = value;
  return true;
}

// The names of the sub-keys of `parent\path` (none when it cannot be opened).
std::vector<std::u16string> SubKeys(HKEY parent, const std::u16string& path) {
  std::vector<std::u16string> names;
  Key key;
  if (key.Open(parent, path, KEY_READ) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    DWORD chars = 256;
    if (RegEnumKeyExW(key.get(), i, name, &chars, nullptr, nullptr, nullptr,
                      nullptr) != ERROR_SUCCESS) {
      break;
    }
    names.emplace_back(name, chars);
  }
  return names;
}

// Whether an interface of this kind and these flags is registered.
bool IsAutomationInterface(const TYPEATTR& a) {
  if (a.typekind == TKIND_DISPATCH) return true;
  return a.typekind == TKIND_INTERFACE &&
         (a.wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION)) != 0;
}

// Registers type `index` of `library` under Interface when it is an
// automation interface.
HRESULT WriteInterface(ITypeLib* library, UINT index,
                       const std::u16string& libid,
                       const std::u16string& version) {
  ITypeInfo* info = nullptr;
  if (FAILED(library->GetTypeInfo(index, &info))) return TYPE_E_INVDATAREAD;
  ScopeExit releaseInfo([info] { info->Release(); });
  TYPEATTR* a = nullptr;
  HRESULT hr = info->GetTypeAttr(&a);
  if (FAILED(hr)) return hr;
  ScopeExit releaseAttr([info, a] { info->ReleaseTypeAttr(a); });
  if (!IsAutomationInterface(*a)) return S_OK;
  BSTR name = nullptr;
  hr = info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  ScopeExit freeName([name] { SysFreeString(name); });
  const std::u16string key = u"Interface\\" + GuidText(a->guid);
  const bool pureDispatch =
      a->typekind == TKIND_DISPATCH && (a->wTypeFlags & TYPEFLAG_FDUAL) == 0;
  const std::u16string proxy =
      pureDispatch ? kDispatchProxy : kOaInterfaceProxy;
  const std::u16string nameText(name != nullptr ? name : u"");
  if (WriteString(HKEY_CLASSES_ROOT, key, nullptr, nameText) != ERROR_SUCCESS ||
      WriteString(HKEY_CLASSES_ROOT, key + u"\\ProxyStubClsid", nullptr,
                  proxy) != ERROR_SUCCESS ||
      WriteString(HKEY_CLASSES_ROOT, key + u"\\ProxyStubClsid32", nullptr,
                  proxy) != ERROR_SUCCESS ||
      WriteString(HKEY_CLASSES_ROOT, key + u"\\TypeLib", nullptr, libid) !=
          ERROR_SUCCESS ||
      WriteString(HKEY_CLASSES_ROOT, key + u"\\TypeLib", u"Version", version) !=
          ERROR_SUCCESS) {
    return TYPE_E_REGISTRYACCESS;
  }
  return S_OK;
}

HRESULT WriteInterfaces(ITypeLib* library, const TLIBATTR& lib) {
  const std::u16string libid = GuidText(lib.guid);
  const std::u16string version =
      VersionText(lib.wMajorVerNum, lib.wMinorVerNum);
  const UINT count = library->GetTypeInfoCount();
  for (UINT i = 0; i < count; ++i) {
    const HRESULT hr = WriteInterface(library, i, libid, version);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT WriteLibrary(ITypeLib* library, const TLIBATTR& lib, LPCOLESTR fullPath,
                     LPCOLESTR helpDirectory) {
  BSTR doc = nullptr;
  HRESULT hr = library->GetDocumentation(-1, nullptr, &doc, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  ScopeExit freeDoc([doc] { SysFreeString(doc); });
  const std::u16string docText(doc != nullptr ? doc : u"");
  const std::u16string versionKey =
      u"TypeLib\\" + GuidText(lib.guid) + u"\\" +
      VersionText(lib.wMajorVerNum, lib.wMinorVerNum);
  char flags[16];
  std::snprintf(flags, sizeof(flags), "%X",
                static_cast<unsigned>(lib.wLibFlags));
  const std::u16string pathKey =
      versionKey + u"\\" + Hex(lib.lcid) + u"\\" + SysKindName(lib.syskind);
  if (WriteString(HKEY_CLASSES_ROOT, versionKey, nullptr, docText) !=
          ERROR_SUCCESS ||
      WriteString(HKEY_CLASSES_ROOT, pathKey, nullptr, fullPath) !=
          ERROR_SUCCESS ||
      WriteString(HKEY_CLASSES_ROOT, versionKey + u"\\FLAGS", nullptr,
                  Ascii(flags)) != ERROR_SUCCESS ||
      (helpDirectory != nullptr &&
       WriteString(HKEY_CLASSES_ROOT, versionKey + u"\\HELPDIR", nullptr,
                   helpDirectory) != ERROR_SUCCESS)) {
    return TYPE_E_REGISTRYACCESS;
  }
  return WriteInterfaces(library, lib);
}

// Removes the Interface key of type `index` of `loaded` when it is an
// automation interface whose key still names the library `libid`.
void RemoveInterface(ITypeLib* loaded, UINT index,
                     const std::u16string& libid) {
  ITypeInfo* info = nullptr;
  if (FAILED(loaded->GetTypeInfo(index, &info))) return;
  ScopeExit releaseInfo([info] { info->Release(); });
  TYPEATTR* a = nullptr;
  if (FAILED(info->GetTypeAttr(&a))) return;
  ScopeExit releaseAttr([info, a] { info->ReleaseTypeAttr(a); });
  const std::u16string key = u"Interface\\" + GuidText(a->guid);
  std::u16string owner;
  if (IsAutomationInterface(*a) &&
      ReadString(HKEY_CLASSES_ROOT, key + u"\\TypeLib", nullptr, &owner) &&
      owner == libid) {
    (void)RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());  // best effort
  }
}

// Removes the Interface keys of the library at `path`, when it still loads.
void RemoveInterfaces(const std::u16string& path, REFGUID library) {
  ITypeLib* loaded = nullptr;
  if (FAILED(LoadTypeLib(path.c_str(), &loaded))) return;
  ScopeExit releaseLoaded([loaded] { loaded->Release(); });
  const std::u16string libid = GuidText(library);
  for (UINT i = 0; i < loaded->GetTypeInfoCount(); ++i) {
    RemoveInterface(loaded, i, libid);
  }
}

// Deletes `path` under `classes` when it has no sub-keys left.
void DeleteIfEmpty(HKEY classes, const std::u16string& path) {
  if (SubKeys(classes, path).empty()) {
    (void)RegDeleteKeyW(classes, path.c_str());  // best effort
  }
}

}  // namespace
}  // namespace zeprtl::automation

using namespace zeprtl::automation;
using zeprtl::kernel::CatchOutOfMemory;

extern "C" {

ZEPRTL_PLATFORM_API HRESULT STDAPICALLTYPE RegisterTypeLib(
    ITypeLib* library, LPCOLESTR fullPath, LPCOLESTR helpDirectory) {
  if (library == nullptr || fullPath == nullptr) return E_INVALIDARG;
  TLIBATTR* lib = nullptr;
  HRESULT hr = library->GetLibAttr(&lib);
  if (FAILED(hr)) return hr;
  hr = CatchOutOfMemory(E_OUTOFMEMORY, [&] {
    // All of it or nothing, when no batch of the caller's is open already.
    RegistryBatch batch;
    const HRESULT written =
        WriteLibrary(library, *lib, fullPath, helpDirectory);
    if (SUCCEEDED(written)) batch.Commit();
    return written;
  });
  library->ReleaseTLibAttr(lib);
  return hr;
}

ZEPRTL_PLATFORM_API HRESULT STDAPICALLTYPE QueryPathOfRegTypeLib(
    REFGUID library, WORD major, WORD minor, LCID locale, BSTR* path) {
  if (path == nullptr) return E_INVALIDARG;
  *path = nullptr;
  return CatchOutOfMemory(E_OUTOFMEMORY, [&]() -> HRESULT {
    const std::u16string libKey = u"TypeLib\\" + GuidText(library);
    // The version: this major, the highest minor at least `minor`.
    int bestMinor = -1;
    std::u16string bestVersion;
    for (const std::u16string& name : SubKeys(HKEY_CLASSES_ROOT, libKey)) {
      unsigned foundMajor = 0, foundMinor = 0;
      char text[32];
      if (name.size() >= sizeof(text)) continue;
      size_t n = 0;
      for (; n < name.size(); ++n) text[n] = static_cast<char>(name[n]);
      text[n] = '\0';
      char end = 0;
      if (std::sscanf(text, "%x.%x%c", &foundMajor, &foundMinor, &end) != 2)
        continue;
      if (foundMajor != major || foundMinor < minor ||
          static_cast<int>(foundMinor) <= bestMinor) {
        continue;
      }
      bestMinor = static_cast<int>(foundMinor);
      bestVersion = name;
    }
    if (bestMinor < 0) return TYPE_E_LIBNOTREGISTERED;
    // The locale: exact, its primary language, neutral.
    if (locale == LOCALE_USER_DEFAULT || locale == LOCALE_SYSTEM_DEFAULT) {
      locale = 0x0409;
    }
    const LCID candidates[] = {locale, static_cast<LCID>(PRIMARYLANGID(locale)),
                               0};
    const std::u16string kinds[] = {
        SysKindName(sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32), u"win32"};
    for (LCID lcid : candidates) {
      for (const std::u16string& kind : kinds) {
        std::u16string found;
        const std::u16string key =
            libKey + u"\\" + bestVersion + u"\\" + Hex(lcid) + u"\\" + kind;
        if (!ReadString(HKEY_CLASSES_ROOT, key, nullptr, &found)) continue;
        *path = ToBstr(found);
        return *path != nullptr ? S_OK : E_OUTOFMEMORY;
      }
    }
    return TYPE_E_LIBNOTREGISTERED;
  });
}

ZEPRTL_PLATFORM_API HRESULT STDAPICALLTYPE LoadRegTypeLib(
    REFGUID library, WORD major, WORD minor, LCID locale, ITypeLib** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  BSTR path = nullptr;
  HRESULT hr = QueryPathOfRegTypeLib(library, major, minor, locale, &path);
  // The OLE Automation library needs no registration: the platform has it.
  if (hr == TYPE_E_LIBNOTREGISTERED && library == kStdOleLibid && major == 2) {
    return LoadBuiltinStdOle(out);
  }
  if (FAILED(hr)) return hr;
  hr = LoadTypeLib(path, out);
  SysFreeString(path);
  return hr;
}

ZEPRTL_PLATFORM_API HRESULT STDAPICALLTYPE UnRegisterTypeLib(
    REFGUID library, WORD major, WORD minor, LCID locale, SYSKIND kind) {
  return CatchOutOfMemory(E_OUTOFMEMORY, [&]() -> HRESULT {
    const std::u16string libKey = u"TypeLib\\" + GuidText(library);
    const std::u16string versionKey =
        libKey + u"\\" + VersionText(major, minor);
    const std::u16string localeKey = versionKey + u"\\" + Hex(locale);
    const std::u16string pathKey = localeKey + u"\\" + SysKindName(kind);
    std::u16string path;
    if (!ReadString(HKEY_CLASSES_ROOT, pathKey, nullptr, &path)) {
      return TYPE_E_LIBNOTREGISTERED;
    }
    RemoveInterfaces(path, library);
    // The registration read is in one file: with the hives, the user's
    // classes or the machine's. Its keys are removed there, and whether they
    // are left empty is judged by that file alone, never by the other
    // file's registration of the same library showing through.
    Key classes;
    if (classes.OpenHolding(HKEY_CLASSES_ROOT, pathKey) != ERROR_SUCCESS) {
      return TYPE_E_REGISTRYACCESS;
    }
    // The path, then whatever keys it leaves empty.
    if (RegDeleteTreeW(classes.get(), pathKey.c_str()) != ERROR_SUCCESS) {
      return TYPE_E_REGISTRYACCESS;
    }
    DeleteIfEmpty(classes.get(), localeKey);
    bool otherLocales = false;
    for (const std::u16string& name : SubKeys(classes.get(), versionKey)) {
      otherLocales = otherLocales || (name != u"FLAGS" && name != u"HELPDIR");
    }
    if (!otherLocales) (void)RegDeleteTreeW(classes.get(), versionKey.c_str());
    DeleteIfEmpty(classes.get(), libKey);
    return S_OK;
  });
}

}  // extern "C"
