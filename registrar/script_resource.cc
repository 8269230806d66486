// ApplyRegistryScript and RunScriptResource.

#include "registrar/script_resource.h"

#include <cstring>

#include "module/last_error.h"
#include "module/scope_exit.h"
#include "module/server_module.h"
#include "module/text_conversion.h"
#include "registrar/registration_walk.h"
#include "registrar/replacement_map.h"
#include "registrar/script_observer.h"
#include "registrar/script_parser.h"

namespace {

constexpr int kTypeNameSize = 16;

// Forms the script text from a loaded resource: its bytes and a NUL, in task
// memory, or null.
char* CopyScriptText(HMODULE module, HRSRC resource, HGLOBAL data) {
  DWORD size = SizeofResource(module, resource);
  const void* bytes = LockResource(data);
  if (bytes == nullptr && size != 0) return nullptr;
  char* text =
      static_cast<char*>(CoTaskMemAlloc(static_cast<SIZE_T>(size) + 1));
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
  if (length == 0 || length >= static_cast<DWORD>(kModulePathSize)) {
    return HresultFromLastError();
  }
  // The path in UTF-16 for the map, which holds it under "Module".
  WCHAR* widePath = CopyToWide(path);
  if (widePath == nullptr) return E_OUTOFMEMORY;
  ScopeExit freeWidePath([widePath] { CoTaskMemFree(widePath); });
  // The script quotes the path: a quote inside it must not end the token.
  WCHAR* quotedPath = CopyForQuotedToken(widePath);
  if (quotedPath == nullptr) return E_OUTOFMEMORY;
  ScopeExit freeQuotedPath([quotedPath] { CoTaskMemFree(quotedPath); });
  // A pair that cannot be added shows as a name not in the map.
  (void)map.Add(ZEPRTL_WTEXT("Module"), quotedPath);
  HRESULT result = RunScriptResource(map, widePath, resourceId, registering,
                                     LentScriptObserver());
  map.Clear();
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
  char* path = CopyToAnsi(modulePath);
  if (path == nullptr) return E_OUTOFMEMORY;
  ScopeExit freePath([path] { CoTaskMemFree(path); });
  // The file is loaded as data, its code never run. The last error is
  // cleared first, so that a failed load is never taken for success. When
  // the script cannot be had, the last platform error is the result.
  SetLastError(ERROR_SUCCESS);
  HMODULE module = LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) return HresultFromLastError();
  ScopeExit freeModule([module] { FreeLibrary(module); });
  HRSRC resource =
      FindResourceA(module, MAKEINTRESOURCEA(resourceId), typeName);
  if (resource == nullptr) return HresultFromLastError();
  HGLOBAL data = LoadResource(module, resource);
  if (data == nullptr) return HresultFromLastError();
  // The resource's bytes, exactly, and a terminator, are walked.
  char* text = CopyScriptText(module, resource, data);
  if (text == nullptr) return E_OUTOFMEMORY;
  ScopeExit freeText([text] { CoTaskMemFree(text); });
  return WalkScript(parser, text, registering != FALSE);
}
