// Start-up, shutdown and class-object lookup of the server module.

#include "module/server_module.h"

ServerModule serverModule;

HRESULT StartModule(ServerModule* module, ClassEntry* table,
                    HINSTANCE instance) {
  // A record too small for the fields below is refused before any is written.
  if (module == nullptr || module->recordSize < kModuleRecordSize) {
    return E_INVALIDARG;
  }
  // No lock held, no heap yet: the first ModuleAlloc makes it.
  module->moduleLockCount = 0;
  module->heapHandle.store(nullptr, std::memory_order_relaxed);
  module->classTable = table;
  module->moduleInstance = instance;
  module->typeLibInstance = instance;
  InitializeCriticalSection(&module->typeInfoLock);
  InitializeCriticalSection(&module->classTableLock);
  return S_OK;
}

HRESULT StartServerModule(ClassEntry* table, HINSTANCE instance) {
  serverModule.recordSize = kModuleRecordSize;
  return StartModule(&serverModule, table, instance);
}

HRESULT StopModule(ServerModule* module) {
  if (module == nullptr) return E_INVALIDARG;
  // Each cached class object loses the table's reference.
  if (module->classTable != nullptr) {
    for (ClassEntry* row = module->classTable; row->clsid != nullptr; ++row) {
      IUnknown* classObject = row->classObject.load(std::memory_order_acquire);
      if (classObject != nullptr) classObject->Release();
      row->classObject.store(nullptr, std::memory_order_release);
    }
  }
  DeleteCriticalSection(&module->typeInfoLock);
  DeleteCriticalSection(&module->classTableLock);
  // The heap goes with every block still in it.
  HANDLE heap = module->heapHandle.load(std::memory_order_acquire);
  if (heap != nullptr) HeapDestroy(heap);
  return S_OK;
}

HRESULT LookupClassObject(ServerModule* module, REFCLSID clsid, REFIID iid,
                          void** out) {
  if (module == nullptr) return E_INVALIDARG;
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  HRESULT result = S_OK;
  // Only the first row that names the class is looked at.
  for (ClassEntry* row = module->classTable; row->clsid != nullptr; ++row) {
    if (!IsEqualGUID(*row->clsid, clsid)) continue;
    // Make the class object once; the second check, under the lock, sees a
    // racing thread's object. The acquire load pairs with the release store
    // below, so a thread that sees the pointer also sees the object.
    if (row->classObject.load(std::memory_order_acquire) == nullptr) {
      EnterCriticalSection(&module->classTableLock);
      if (row->classObject.load(std::memory_order_relaxed) == nullptr) {
        void* made = nullptr;
        result = row->MakeClassObject(row->MakeInstance, IID_IUnknown, &made);
        row->classObject.store(static_cast<IUnknown*>(made),
                               std::memory_order_release);
      }
      LeaveCriticalSection(&module->classTableLock);
    }
    // The cached object answers the interface asked for; when it could not
    // be made, the failure of making it stands.
    IUnknown* classObject = row->classObject.load(std::memory_order_acquire);
    if (classObject != nullptr) result = classObject->QueryInterface(iid, out);
    break;
  }
  // Nothing handed out and no failure to report: the class is not served.
  if (*out == nullptr && result == S_OK) return CLASS_E_CLASSNOTAVAILABLE;
  return result;
}

LONG ReadModuleLockCount(const ServerModule* module) {
  return __atomic_load_n(&module->moduleLockCount, __ATOMIC_ACQUIRE);
}
