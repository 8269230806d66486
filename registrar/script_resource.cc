// ApplyRegistryScript and RunScriptResource.

#include "registrar/script_resource.h"

#include <cstring>

#include "module/last_error.h"
#include "module/server_module.h"
#include "module/text_conversion.h"
#include "registrar/registration_walk.h"
#include "registrar/replacement_map.h"
#include "registrar/script_parser.h"

namespace {

constexpr int kTypeNameSize = 16;

// Forms the script text from a loaded resource: its bytes and a NUL, in task
// memory, or null.
char* CopyScriptText(HMODULE module, HRSRC resource, HGLOBAL data) {
  DWORD size = SizeofResource(module, resource);
  const void* bytes = LockResource(data);
  if (bytes == nullptr && size != 0) return nullptr;
  char* text = static_cast<char*>(CoTaskMemAlloc(static_cast<SIZE_T>(size) + 1));
  if (text == nullptr) return nullptr;
  if (size != 0) std::memcpy(text, bytes, size);
  text[size] = '\0';
  return text;
}

}  // namespace

HRESULT ApplyRegistryScript(WORD resourceId, BOOL registering) {
  ReplacementMap map;
  // The server's own path; one cut short would register the wrong file, so
  // nothing is applied.
  char path[kModulePathSize];
  SetLastError(ERROR_SUCCESS);
  DWORD length =
      GetModuleFileNameA(serverModule.moduleInstance, path, kModulePathSize);
  if (length == 0 || length >= kModulePathSize) return HresultFromLastError();
  // The path in UTF-16 for the map, which holds it under "Module".
  int units = lstrlenA(path) + 1;
  auto* widePath =
      static_cast<WCHAR*>(CoTaskMemAlloc(static_cast<SIZE_T>(units) * 2));
  if (widePath == nullptr) return E_OUTOFMEMORY;
  AnsiToWide(widePath, path, units);
  // A pair that cannot be added shows as a name not in the map.
  (void)map.Add(ZEPRTL_WTEXT("Module"), widePath);
  HRESULT result = RunScriptResource(map, widePath, resourceId, registering);
  map.Clear();
  CoTaskMemFree(widePath);
  return result;
}

HRESULT RunScriptResource(ReplacementMap& map, const WCHAR* modulePath,
                          WORD resourceId, BOOL registering,
                          ScriptObserver* observer) {
  char typeName[kTypeNameSize];
  WideToAnsi(typeName, ZEPRTL_WTEXT("REGISTRY"), kTypeNameSize);
  ScriptParser parser(map);
  parser.observer = observer;
  // The path back in the ANSI code page, to load the file by.
  LONG bytes = AnsiCopyBytes(lstrlenW(modulePath));
  if (bytes < 0) return E_OUTOFMEMORY;
  char* path = static_cast<char*>(CoTaskMemAlloc(static_cast<SIZE_T>(bytes)));
  if (path == nullptr) return E_OUTOFMEMORY;
  WideToAnsi(path, modulePath, bytes);
  // The file is loaded as data, its code never run. The last error is
  // cleared first, so that a failed load is never taken for success.
  SetLastError(ERROR_SUCCESS);
  HMODULE module = LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  HRSRC resource = nullptr;
  HGLOBAL data = nullptr;
  if (module != nullptr) {
    resource = FindResourceA(module, MAKEINTRESOURCEA(resourceId), typeName);
    if (resource != nullptr) data = LoadResource(module, resource);
  }
  HRESULT result;
  if (data == nullptr) {
    // The script cannot be had: the last platform error is the result.
    result = HresultFromLastError();
  } else {
    // The resource's bytes, exactly, and a terminator, are walked.
    char* text = CopyScriptText(module, resource, data);
    result = text == nullptr ? E_OUTOFMEMORY
                             : WalkScript(parser, text, registering != FALSE);
    CoTaskMemFree(text);
  }
  if (module != nullptr) FreeLibrary(module);
  CoTaskMemFree(path);
  return result;
}
