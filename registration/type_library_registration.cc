// RegisterModuleTypeLibrary.

#include "registration/type_library_registration.h"

#include "module/last_error.h"
#include "module/scope_exit.h"
#include "module/text_conversion.h"

namespace {

constexpr char kTypeLibraryExtension[] = ".tlb";

bool IsPathSeparator(int c, const char* separators) {
  for (const char* s = separators; *s != '\0'; ++s) {
    if (c == static_cast<unsigned char>(*s)) return true;
  }
  return false;
}

// Loads the type library of `path` and, when it loads, registers it under
// the UTF-16 form of that path, with the path's folder as help directory.
// *loaded tells which result this is: the HRESULT of RegisterTypeLib when
// true, else the failure of the load (E_OUTOFMEMORY when the UTF-16 path
// cannot be made).
[[nodiscard]] HRESULT LoadAndRegister(const char* path, bool* loaded) {
  *loaded = false;
  WCHAR* widePath = CopyToWide(path);
  if (widePath == nullptr) return E_OUTOFMEMORY;
  ScopeExit freeWidePath([widePath] { CoTaskMemFree(widePath); });
  ITypeLib* library = nullptr;
  ScopeExit releaseLibrary([&library] {
    if (library != nullptr) library->Release();
  });
  HRESULT result = LoadTypeLib(widePath, &library);
  if (FAILED(result)) return result;
  *loaded = true;
  return RegisterLoadedTypeLibrary(library, widePath);
}

}  // namespace

HRESULT RegisterLoadedTypeLibrary(ITypeLib* library, const WCHAR* path) {
  WCHAR helpDirectory[kModulePathSize];
  lstrcpynW(helpDirectory, path, kModulePathSize);
  CutToHelpDirectory(helpDirectory);
  return RegisterTypeLib(library, const_cast<WCHAR*>(path), helpDirectory);
}

int TypeLibraryExtensionOffset(const char* path, const char* separators) {
  const char* dot = nullptr;
  const char* p = path;
  for (; *p != '\0'; p = CharNextA(p)) {
    if (*p == '.') dot = p;
    if (IsPathSeparator(static_cast<unsigned char>(*p), separators)) {
      dot = nullptr;
    }
  }
  return static_cast<int>((dot != nullptr ? dot : p) - path);
}

void CutToHelpDirectory(WCHAR* path, const char* separators) {
  int cut = 0;
  for (int i = 0; path[i] != 0; ++i) {
    if (IsPathSeparator(path[i], separators)) cut = i + 1;
  }
  path[cut] = 0;
}

HRESULT RegisterModuleTypeLibrary(ServerModule* module) {
  // A path cut short would register the wrong file.
  char path[kModulePathSize];
  SetLastError(ERROR_SUCCESS);
  DWORD length =
      GetModuleFileNameA(module->typeLibInstance, path, kModulePathSize);
  if (length == 0 || length >= static_cast<DWORD>(kModulePathSize)) {
    return HresultFromLastError();
  }
  // The module's own file first.
  bool loaded = false;
  HRESULT result = LoadAndRegister(path, &loaded);
  if (loaded) return result;
  // Then the file of the same name with the extension .tlb.
  int offset = TypeLibraryExtensionOffset(path);
  if (offset + lstrlenA(kTypeLibraryExtension) + 1 > kModulePathSize) {
    return HresultFromFailure(ERROR_FILENAME_EXCED_RANGE);
  }
  lstrcpyA(path + offset, kTypeLibraryExtension);
  return LoadAndRegister(path, &loaded);
}
