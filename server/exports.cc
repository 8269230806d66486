// The library's entry point and the exports of the server module. This file is
// part of the server library only, never of the core that tests and the tool
// link, so that nothing but a real load starts the module.

#include "module/server_module.h"
#include "platform/platform.h"
#include "registration/server_registration.h"
#include "server/class_table.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason,
                               LPVOID reserved) {
  (void)reserved;
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      serverModule.recordSize = kModuleRecordSize;
      // The record is ours and its size set just above, so the start cannot
      // be refused; the loader has no use for a result here anyway.
      (void)StartModule(&serverModule, serverClassTable, instance);
      DisableThreadLibraryCalls(instance);
      break;
    case DLL_PROCESS_DETACH:
      // The record is never null; at detach nothing could act on a failure.
      (void)StopModule(&serverModule);
      break;
    default:
      break;
  }
  return TRUE;
}

ZEPRTL_DLL_ENTRY_POINT(DllMain)

extern "C" ZEPRTL_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return ReadModuleLockCount(&serverModule) == 0 ? S_OK : S_FALSE;
}

extern "C" ZEPRTL_EXPORT HRESULT STDAPICALLTYPE
DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  return LookupClassObject(&serverModule, clsid, iid, out);
}

extern "C" ZEPRTL_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer() {
  return RegisterServer(&serverModule);
}

extern "C" ZEPRTL_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer() {
  return UnregisterServer(&serverModule);
}

// A host calls the exports as __stdcall functions on 32-bit Windows.
static_assert(IsComExport(&DllCanUnloadNow) &&
                  IsComExport(&DllGetClassObject) &&
                  IsComExport(&DllRegisterServer) &&
                  IsComExport(&DllUnregisterServer),
              "the exports are __stdcall");
