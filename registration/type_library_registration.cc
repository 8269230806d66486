// RegisterModuleTypeLibrary.

#include "registration/type_library_registration.h"

#include "module/last_error.h"
#include "module/text_conversion.h"

namespace {

constexpr int kPathSize = 260;  // the platform's path limit, terminator included
constexpr char kTypeLibraryExtension[] = ".tlb";

bool IsPathSeparator(int c) { return c == '\\' || c == '/' || c == ':'; }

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
HRESULT LoadFromPath(const char* path, WCHAR** widePath, ITypeLib** library) {
  *library = nullptr;
  *widePath = WidenPath(path);
  if (*widePath == nullptr) return E_OUTOFMEMORY;
  return LoadTypeLib(*widePath, library);
}

HRESULT RegisterLoaded(ITypeLib* library, const WCHAR* widePath) {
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

int TypeLibraryExtensionOffset(const char* path) {
  const char* dot = nullptr;
  const char* p = path;
  for (; *p != '\0'; p = CharNextA(p)) {
    if (*p == '.') dot = p;
    if (IsPathSeparator(*p)) dot = nullptr;
  }
  return static_cast<int>((dot != nullptr ? dot : p) - path);
}

void CutToHelpDirectory(WCHAR* path) {
  int cut = 0;
  for (int i = 0; path[i] != 0; ++i) {
    if (IsPathSeparator(path[i])) cut = i + 1;
  }
  path[cut] = 0;
}

HRESULT RegisterModuleTypeLibrary(ServerModule* module) {
  // 1. A path cut short would register the wrong file.
  char path[kPathSize];
  SetLastError(ERROR_SUCCESS);
  DWORD length = GetModuleFileNameA(module->typeLibInstance, path, kPathSize);
  if (length == 0 || length >= static_cast<DWORD>(kPathSize)) {
    return HresultFromLastError();
  }
  // 2.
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
  // 3.
  int offset = TypeLibraryExtensionOffset(path);
  if (offset + lstrlenA(kTypeLibraryExtension) + 1 > kPathSize) {
    return HresultFromError(ERROR_FILENAME_EXCED_RANGE);
  }
  lstrcpyA(path + offset, kTypeLibraryExtension);
  // 4.
  result = LoadFromPath(path, &widePath, &library);
  if (FAILED(result)) {
    if (library != nullptr) library->Release();
    CoTaskMemFree(widePath);
    return result;
  }
  // 5. to 7.
  result = RegisterLoaded(library, widePath);
  CoTaskMemFree(widePath);
  return result;
}
