// Start-up, shutdown and class-object lookup of the server module.

#include "module/server_module.h"

ServerModule serverModule;

HRESULT StartModule(ServerModule* module, ClassEntry* table,
                    HINSTANCE instance) {
  // 1.
  if (module == nullptr || module->recordSize < kModuleRecordSize) {
    return E_INVALIDARG;
  }
  // 2.
  module->moduleLockCount = 0;
  module->heapHandle.store(nullptr, std::memory_order_relaxed);
  module->classTable = table;
  module->moduleInstance = instance;
  module->typeLibInstance = instance;
  // 3.
  InitializeCriticalSection(&module->typeInfoLock);
  InitializeCriticalSection(&module->classTableLock);
  // 4.
  return S_OK;
}

HRESULT StopModule(ServerModule* module) {
  // 1.
  if (module == nullptr) return E_INVALIDARG;
  // 2.
  if (module->classTable != nullptr) {
    for (ClassEntry* row = module->classTable; row->clsid != nullptr; ++row) {
      IUnknown* classObject = row->classObject.load(std::memory_order_acquire);
      if (classObject != nullptr) classObject->Release();
      row->classObject.store(nullptr, std::memory_order_release);
    }
  }
  // 3.
  DeleteCriticalSection(&module->typeInfoLock);
  DeleteCriticalSection(&module->classTableLock);
  // 4.
  HANDLE heap = module->heapHandle.load(std::memory_order_acquire);
  if (heap != nullptr) HeapDestroy(heap);
  // 5.
  return S_OK;
}

HRESULT LookupClassObject(ServerModule* module, REFCLSID clsid, REFIID iid,
                          void** out) {
  // 1.
  if (module == nullptr) return E_INVALIDARG;
  // 2.
  if (out == nullptr) return E_POINTER;
  // 3.
  *out = nullptr;
  HRESULT result = S_OK;
  // 4.
  for (ClassEntry* row = module->classTable; row->clsid != nullptr; ++row) {
    if (!IsEqualGUID(*row->clsid, clsid)) continue;
    // 4.1 The acquire load pairs with the release store below, so a thread
    // that sees the pointer also sees the object it points to.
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
    // 4.2
    IUnknown* classObject = row->classObject.load(std::memory_order_acquire);
    if (classObject != nullptr) result = classObject->QueryInterface(iid, out);
    // 4.3
    break;
  }
  // 5.
  if (*out == nullptr && result == S_OK) return CLASS_E_CLASSNOTAVAILABLE;
  return result;
}

LONG ReadModuleLockCount(const ServerModule* module) {
  return __atomic_load_n(&module->moduleLockCount, __ATOMIC_ACQUIRE);
}
