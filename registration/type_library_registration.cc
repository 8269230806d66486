// RegisterModuleTypeLibrary.

#include "registration/type_library_registration.h"

#include "module/last_error.h"
#include "module/text_conversion.h"

namespace {

constexpr int kPathSize = 260;  // the platform's path limit, terminator included
constexpr char kTypeLibraryExtension[] = ".tlb";

bool IsPathSeparator(int c, const char* separators) {
  for (const char* s = separators; *s != '\0'; ++s) {
    if (c == static_cast<unsigned char>(*s)) return true;
  }
  return false;
}

// A UTF-16 copy of `path` in task memory, or null.
WCHAR* WidenPath(const char* path) {
  int units = lstrlenA(path) + 1;
  auto* wide =
      static_cast<WCHAR*>(CoTaskMemAlloc(static_cast<SIZE_T>(units) * 2));
  if (wide != nullptr) AnsiToWide(wide, path, units);
  return wide;
}

// Loads the type library of `path`; *widePath receives the UTF-16 path used
// (task memory, the caller's to free), or null when it could not be made.
[[nodiscard]] HRESULT LoadFromPath(const char* path, WCHAR** widePath,
                                   ITypeLib** library) {
  *library = nullptr;
  *widePath = WidenPath(path);
  if (*widePath == nullptr) return E_OUTOFMEMORY;
  return LoadTypeLib(*widePath, library);
}

// Registers the loaded library under the path it loaded from, with that
// path's folder as help directory, and releases it.
[[nodiscard]] HRESULT RegisterLoaded(ITypeLib* library, const WCHAR* widePath) {
  HRESULT result = RegisterLoadedTypeLibrary(library, widePath);
  library->Release();
  return result;
}

}  // namespace

HRESULT RegisterLoadedTypeLibrary(ITypeLib* library, const WCHAR* path) {
  WCHAR helpDirectory[kPathSize];
  lstrcpynW(helpDirectory, path, kPathSize);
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
  char path[kPathSize];
  SetLastError(ERROR_SUCCESS);
  DWORD length = GetModuleFileNameA(module->typeLibInstance, path, kPathSize);
  if (length == 0 || length >= static_cast<DWORD>(kPathSize)) {
    return HresultFromLastError();
  }
  // The module's own file first.
  WCHAR* widePath = nullptr;
  ITypeLib* library = nullptr;
  HRESULT result = LoadFromPath(path, &widePath, &library);
  if (SUCCEEDED(result)) {
    result = RegisterLoaded(library, widePath);
    CoTaskMemFree(widePath);
    return result;
  }
  if (library != nullptr) library->Release();
  CoTaskMemFree(widePath);
  // Then the file of the same name with the extension .tlb.
  int offset = TypeLibraryExtensionOffset(path);
  if (offset + lstrlenA(kTypeLibraryExtension) + 1 > kPathSize) {
    return HresultFromError(ERROR_FILENAME_EXCED_RANGE);
  }
  lstrcpyA(path + offset, kTypeLibraryExtension);
  result = LoadFromPath(path, &widePath, &library);
  if (FAILED(result)) {
    if (library != nullptr) library->Release();
    CoTaskMemFree(widePath);
    return result;
  }
  result = RegisterLoaded(library, widePath);
  CoTaskMemFree(widePath);
  return result;
}
