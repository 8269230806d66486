// TypeLib: the ITypeLib of one decoded library, its imported libraries, and
// the cache that shares a loaded library per file while it is referenced.

#include "platform/automation/type_lib.h"

#include <map>
#include <new>

#include "platform/kernel.h"
#include "platform/kernel/ansi_text.h"
#include "platform/kernel/boundary.h"
#include "platform/kernel/mutex.h"

namespace zeprtl::automation {

// The library id for which LoadImport uses the copy built into the platform instead of the
// registry or a file.
const GUID kStdOleLibid = {0x00020430,
                           0x0000,
                           0x0000,
                           {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

// Answered only by this platform's TypeLib objects, to find one behind an
// ITypeLib pointer: {B3A7F0E2-5C1D-4E8A-9F26-7D0C4B1E8A53}.
const IID kIidTypeLibObject = {
    0xB3A7F0E2,
    0x5C1D,
    0x4E8A,
    {0x9F, 0x26, 0x7D, 0x0C, 0x4B, 0x1E, 0x8A, 0x53}};

// The cache of loaded libraries by key. A library leaves it in the Release
// that takes its count to 0, under this lock, so a lookup never finds a
// library that is being destroyed.
kernel::Mutex cacheLock;
// Allocated on first use and never deleted, so it still exists for a Release that runs during
// static destruction. Callers hold cacheLock.
std::map<std::string, TypeLib*>& Cache() ZEPRTL_REQUIRES(cacheLock) {
  static auto* cache = new std::map<std::string, TypeLib*>();
  return *cache;
}

// The upper case of an ASCII or Latin-1 letter; any other unit unchanged.
OLECHAR UpperLatin1(OLECHAR c) {
  // 0xE0 to 0xFE, except 0xF7, are the Latin-1 lower-case letters whose capitals lie 0x20 below:
  // 0xE9 becomes 0xC9. 0xFF has no Latin-1 capital and stays unchanged.
  if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) {
    return static_cast<OLECHAR>(c - 0x20);
  }
  return c;
}

}  // namespace

// `a` is terminated and `b` is counted, so b needs no terminator. The two are equal only when a
// ends exactly after `units` units: "Name" against "NAME" is true with units 4 and false with
// units 5.
bool NamesEqual(const OLECHAR* a, const OLECHAR* b, size_t units) {
  size_t i = 0;
  for (; a[i] != 0 && i < units; ++i) {
    if (UpperLatin1(a[i]) != UpperLatin1(b[i])) return false;
  }
  return a[i] == 0 && i == units;
}

std::u16string PathText(const std::string& path) {
  std::u16string out;
  // A path the code page cannot convert stays empty, which names no file.
  (void)kernel::AnsiToUtf16(path.c_str(), -1, &out);
  return out;
}

BSTR ToBstr(const std::u16string& text) {
  return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// Every type gets a plain view, and a dual type also gets an interface view that interfaceView_
// records by index (null for other types). imports_ holds one empty slot per import file until
// LoadImport fills it.
TypeLib::TypeLib(std::unique_ptr<TypeLibModel> model, std::string path,
                 std::string key)
    : model_(std::move(model)), path_(std::move(path)), key_(std::move(key)) {
  const size_t n = model_->types.size();
  interfaceView_.assign(n, nullptr);
  for (size_t i = 0; i < n; ++i) {
    views_.emplace_back(this, i, false);
    if (model_->types[i].IsDual()) {
      dualViews_.emplace_back(this, i, true);
      interfaceView_[i] = &dualViews_.back();
    }
  }
  imports_.assign(model_->importFiles.size(), nullptr);
  inherited_.resize(n);
}

// Drops the reference LoadImport keeps for each loaded import, and one for each library in
// heldLibraries_.
TypeLib::~TypeLib() {
  for (ITypeLib* import : imports_) {
    if (import != nullptr) import->Release();
  }
  for (TypeLib* library : heldLibraries_) library->Release();
}

HRESULT TypeLib::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // The private id returns the TypeLib object itself with a reference, which
  // ZeprtlGetTypeLibImport casts back to TypeLib.
  if (iid == kIidTypeLibObject) {
    AddRef();
    *out = this;
    return S_OK;
  }
  if (iid != IID_IUnknown && iid != IID_ITypeLib) return E_NOINTERFACE;
  AddRef();
  *out = static_cast<ITypeLib*>(this);
  return S_OK;
}

ULONG TypeLib::AddRef() { return ++refs_; }

// The decrement and the removal from the cache happen under cacheLock, so FindCached cannot take a
// reference to a library that has reached 0; the delete runs after the lock is released. A library
// that is not cached leaves the map alone.
ULONG TypeLib::Release() {
  ULONG count;
  {
    kernel::MutexLock lock(cacheLock);
    count = --refs_;
    if (count == 0 && cached_) Cache().erase(key_);
  }
  if (count == 0) delete this;
  return count;
}

// The reference is added under the lock, before any Release can bring the count to 0.
TypeLib* TypeLib::FindCached(const std::string& key) {
  kernel::MutexLock lock(cacheLock);
  auto it = Cache().find(key);
  if (it == Cache().end()) return nullptr;
  it->second->AddRef();
  return it->second;
}

// Returns the library cached under the key, with a reference for the caller, or null when the map
// cannot grow. When the key was already present, the caller still holds its own uncached copy and
// must release it.
TypeLib* TypeLib::AddCached(TypeLib* library) {
  kernel::MutexLock lock(cacheLock);
  std::pair<std::map<std::string, TypeLib*>::iterator, bool> inserted;
  try {
    inserted = Cache().emplace(library->key_, library);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (inserted.second) {
    library->cached_ = true;
    return library;
  }
  // Another thread loaded the same file meanwhile: keep its copy. The count of
  // the one made here cannot reach 0 under this lock, so drop it afterwards.
  TypeLib* existing = inserted.first->second;
  existing->AddRef();
  return existing;
}

UINT TypeLib::GetTypeInfoCount() {
  return static_cast<UINT>(model_->types.size());
}

// Asking for the interface face of a type that has none gives the plain view.
TypeInfo* TypeLib::View(size_t index, bool interfaceView) {
  if (interfaceView && interfaceView_[index] != nullptr) {
    return interfaceView_[index];
  }
  return &views_[index];
}

HRESULT TypeLib::GetTypeInfo(UINT index, ITypeInfo** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (index >= model_->types.size()) return TYPE_E_ELEMENTNOTFOUND;
  *out = View(index, false);
  (*out)->AddRef();
  return S_OK;
}

HRESULT TypeLib::GetTypeInfoType(UINT index, TYPEKIND* kind) {
  if (kind == nullptr) return E_INVALIDARG;
  if (index >= model_->types.size()) return TYPE_E_ELEMENTNOTFOUND;
  *kind = model_->types[index].kind;
  return S_OK;
}

HRESULT TypeLib::GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  for (size_t i = 0; i < model_->types.size(); ++i) {
    if (model_->types[i].guid == guid) {
      *out = View(i, false);
      (*out)->AddRef();
      return S_OK;
    }
  }
  return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT TypeLib::GetLibAttr(TLIBATTR** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  auto* attributes = new (std::nothrow) TLIBATTR();
  if (attributes == nullptr) return E_OUTOFMEMORY;
  attributes->guid = model_->libid;
  attributes->lcid = model_->lcid;
  attributes->syskind = model_->sysKind;
  attributes->wMajorVerNum = model_->major;
  attributes->wMinorVerNum = model_->minor;
  attributes->wLibFlags = model_->libFlags;
  *out = attributes;
  return S_OK;
}

void TypeLib::ReleaseTLibAttr(TLIBATTR* attributes) { delete attributes; }

HRESULT TypeLib::GetTypeComp(ITypeComp** out) {
  if (out != nullptr) *out = nullptr;
  return E_NOTIMPL;
}

// Index -1 describes the library, and an index from 0 describes that type while keeping the
// library's help file; any other negative index is an error. Empty texts leave null outputs, and
// after a failed conversion the outputs already made are freed.
HRESULT TypeLib::GetDocumentation(INT index, BSTR* name, BSTR* docString,
                                  DWORD* helpContext, BSTR* helpFile) {
  const std::u16string* texts[3] = {&model_->name, &model_->doc,
                                    &model_->helpFile};
  DWORD context = model_->helpContext;
  if (index >= 0) {
    if (static_cast<size_t>(index) >= model_->types.size()) {
      return TYPE_E_ELEMENTNOTFOUND;
    }
    const TypeModel& type = model_->types[static_cast<size_t>(index)];
    texts[0] = &type.name;
    texts[1] = &type.doc;
    context = type.helpContext;
  } else if (index != -1) {
    return TYPE_E_ELEMENTNOTFOUND;
  }
  BSTR* outs[3] = {name, docString, helpFile};
  for (int i = 0; i < 3; ++i) {
    if (outs[i] != nullptr) *outs[i] = nullptr;
  }
  for (int i = 0; i < 3; ++i) {
    if (outs[i] == nullptr || texts[i]->empty()) continue;
    *outs[i] = ToBstr(*texts[i]);
    if (*outs[i] == nullptr) {
      for (int j = 0; j < i; ++j) {
        if (outs[j] != nullptr) SysFreeString(*outs[j]);
        if (outs[j] != nullptr) *outs[j] = nullptr;
      }
      return E_OUTOFMEMORY;
    }
  }
  if (helpContext != nullptr) *helpContext = context;
  return S_OK;
}

// The hash is not used. The search covers the names of types, functions, parameters and variables
// and ignores the case of ASCII and Latin-1 letters.
HRESULT TypeLib::IsName(LPOLESTR name, ULONG hash, BOOL* found) {
  (void)hash;
  if (name == nullptr || found == nullptr) return E_INVALIDARG;
  *found = FALSE;
  for (const TypeModel& type : model_->types) {
    bool match = NamesEqual(name, type.name);
    for (const FuncModel& f : type.funcs) {
      match = match || NamesEqual(name, f.name);
      for (const ParamModel& p : f.params)
        match = match || NamesEqual(name, p.name);
    }
    for (const VarModel& v : type.vars)
      match = match || NamesEqual(name, v.name);
    if (!match) continue;
    *found = TRUE;
    return S_OK;
  }
  return S_OK;
}

// *found is read as the capacity of infos and members and is set to the number of entries filled.
// Each type gives at most one entry: its own name with MEMBERID_NIL, else its first function, else
// its first variable with that name. Parameters are not searched.
HRESULT TypeLib::FindName(LPOLESTR name, ULONG hash, ITypeInfo** infos,
                          MEMBERID* members, USHORT* found) {
  (void)hash;
  if (name == nullptr || infos == nullptr || members == nullptr ||
      found == nullptr) {
    return E_INVALIDARG;
  }
  const USHORT capacity = *found;
  USHORT count = 0;
  for (size_t i = 0; i < model_->types.size() && count < capacity; ++i) {
    const TypeModel& type = model_->types[i];
    MEMBERID member = MEMBERID_NIL;
    bool match = NamesEqual(name, type.name);
    for (size_t f = 0; !match && f < type.funcs.size(); ++f) {
      if (NamesEqual(name, type.funcs[f].name)) {
        match = true;
        member = type.funcs[f].memid;
      }
    }
    for (size_t v = 0; !match && v < type.vars.size(); ++v) {
      if (NamesEqual(name, type.vars[v].name)) {
        match = true;
        member = type.vars[v].memid;
      }
    }
    if (!match) continue;
    infos[count] = View(i, false);
    infos[count]->AddRef();
    members[count] = member;
    ++count;
  }
  *found = count;
  return S_OK;
}

// Loads each import file once under importLock_ and keeps a reference in imports_, handing out a
// new reference on every call. A failed load stores nothing, so a later call tries again.
HRESULT TypeLib::LoadImport(size_t fileIndex, ITypeLib** out) {
  kernel::MutexLock lock(importLock_);
  if (imports_[fileIndex] == nullptr) {
    const ImportFileModel& file = model_->importFiles[fileIndex];
    ITypeLib* library = nullptr;
    HRESULT hr;
    if (file.libid == kStdOleLibid) {
      hr = LoadBuiltinStdOle(&library);
    } else {
      // For any library other than the built-in one, the registry is tried first, then the file
      // name beside this library when the name has no '/', then the name as given. Example: path
      // "/opt/app/main.tlb" with file "util.tlb" tries "/opt/app/util.tlb".
      hr = LoadRegTypeLib(file.libid, file.major, file.minor, file.lcid,
                          &library);
      // Not registered: the file named, beside this library first.
      const size_t slash = path_.find_last_of('/');
      if (FAILED(hr) && slash != std::string::npos &&
          file.fileName.find('/') == std::string::npos) {
        hr = LoadTypeLib(
            PathText(path_.substr(0, slash + 1) + file.fileName).c_str(),
            &library);
      }
      if (FAILED(hr))
        hr = LoadTypeLib(PathText(file.fileName).c_str(), &library);
    }
    // Every failure except E_OUTOFMEMORY is reported as TYPE_E_CANTLOADLIBRARY.
    if (FAILED(hr)) return hr == E_OUTOFMEMORY ? hr : TYPE_E_CANTLOADLIBRARY;
    imports_[fileIndex] = library;
  }
  *out = imports_[fileIndex];
  (*out)->AddRef();
  return S_OK;
}

// The kind bits choose the source. A borrowed reference goes to ResolveBorrowed, a dual-interface
// tag gives a local dual type's interface face, and an untagged local reference gives the plain
// view. Any other reference is an import, looked up by guid or by type index in the loaded
// library.
HRESULT TypeLib::ResolveRef(HREFTYPE href, ITypeInfo** out) {
  *out = nullptr;
  if ((href & kHrefKindMask) == kHrefBorrowed) {
    return ResolveBorrowed(href, out);
  }
  if ((href & kHrefKindMask) == kHrefDualInterface) {
    const int index = model_->LocalIndex(href & ~kHrefKindMask);
    if (index < 0 || interfaceView_[static_cast<size_t>(index)] == nullptr) {
      return TYPE_E_ELEMENTNOTFOUND;
    }
    *out = interfaceView_[static_cast<size_t>(index)];
    (*out)->AddRef();
    return S_OK;
  }
  const int index = model_->LocalIndex(href);
  if (index >= 0) {
    *out = View(static_cast<size_t>(index), false);
    (*out)->AddRef();
    return S_OK;
  }
  const ImportModel* import = model_->FindImport(href);
  if (import == nullptr) return TYPE_E_ELEMENTNOTFOUND;
  ITypeLib* library = nullptr;
  HRESULT hr = LoadImport(import->fileIndex, &library);
  if (FAILED(hr)) return hr;
  hr = import->byGuid ? library->GetTypeInfoOfGuid(import->guid, out)
                      : library->GetTypeInfo(import->typeIndex, out);
  library->Release();
  return hr;
}

// An empty key gives an uncached library that the caller owns. Otherwise the library is offered to
// the cache: when another copy is already there or the map cannot grow, the copy made here is
// released.
HRESULT LoadTypeLibFromBytes(const BYTE* data, size_t size,
                             const std::string& path, const std::string& key,
                             ITypeLib** out) {
  return kernel::CatchOutOfMemory(E_OUTOFMEMORY, [&]() -> HRESULT {
    auto model = std::make_unique<TypeLibModel>();
    HRESULT hr = ParseMsft(data, size, model.get());
    if (FAILED(hr)) return hr;
    auto* library = new TypeLib(std::move(model), path, key);
    if (key.empty()) {
      *out = library;
      return S_OK;
    }
    TypeLib* shared = TypeLib::AddCached(library);
    if (shared != library) library->Release();
    if (shared == nullptr) return E_OUTOFMEMORY;
    *out = shared;
    return S_OK;
  });
}

}  // namespace zeprtl::automation

// fileName is cleared first, so a supplied one is null after any failure. An ITypeLib from
// elsewhere fails the private QueryInterface and gets E_INVALIDARG; the ScopeExit drops the
// reference that the query added on every return.
extern "C" ZEPRTL_PLATFORM_API HRESULT STDAPICALLTYPE
ZeprtlGetTypeLibImport(ITypeLib* library, UINT index, GUID* libid, WORD* major,
                       WORD* minor, BSTR* fileName) {
  using zeprtl::automation::TypeLib;
  if (fileName != nullptr) *fileName = nullptr;
  if (library == nullptr || libid == nullptr || major == nullptr ||
      minor == nullptr || fileName == nullptr) {
    return E_INVALIDARG;
  }
  void* object = nullptr;
  if (FAILED(library->QueryInterface(zeprtl::automation::kIidTypeLibObject,
                                     &object))) {
    return E_INVALIDARG;
  }
  auto* own = static_cast<TypeLib*>(object);
  zeprtl::kernel::ScopeExit release([own] { own->Release(); });
  const std::vector<zeprtl::automation::ImportFileModel>& files =
      own->Model().importFiles;
  if (index >= files.size()) return TYPE_E_ELEMENTNOTFOUND;
  const zeprtl::automation::ImportFileModel& file = files[index];
  // The name is converted through the code page, and a path that fails conversion gives an empty
  // name. A failed allocation gives E_OUTOFMEMORY.
  BSTR name = zeprtl::kernel::CatchOutOfMemory(BSTR{nullptr}, [&] {
    return zeprtl::automation::ToBstr(
        zeprtl::automation::PathText(file.fileName));
  });
  if (name == nullptr) return E_OUTOFMEMORY;
  *libid = file.libid;
  *major = file.major;
  *minor = file.minor;
  *fileName = name;
  return S_OK;
}
