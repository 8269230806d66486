// The class object and the object-making protocol for it.

#include "module/class_factory.h"

#include <new>

#include "module/module_heap.h"
#include "runtime/interface_table.h"

namespace {

// Rows that FindInterface searches for the class object: IClassFactory, then the end row that
// stops the search.
const InterfaceEntry kClassObjectInterfaces[] = {
    {&IID_IClassFactory, 0, kSimpleRow},
    {nullptr, 0, kEndRow},
};

}  // namespace

HRESULT ClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
  // 1.
  if (out == nullptr) return E_POINTER;
  // 2.
  *out = nullptr;
  // 3.
  if (outer != nullptr && !IsEqualGUID(iid, IID_IUnknown)) {
    // An outer object may ask only for IUnknown; any other interface with an outer is refused,
    // with *out already null.
    return CLASS_E_NOAGGREGATION;
  }
  // 4.
  return makeInstance(outer, iid, out);
}

HRESULT ClassFactory::LockServer(BOOL lock) {
  if (lock) {
    // This is the same count the wrapper moves on its first and last client reference, so both
    // keep the module loaded.
    InterlockedIncrement(&serverModule.moduleLockCount);
  } else {
    InterlockedDecrement(&serverModule.moduleLockCount);
  }
  return S_OK;
}

ClassObjectWrapper::ClassObjectWrapper() { InitializeCriticalSection(&refLock); }

ClassObjectWrapper::~ClassObjectWrapper() { DeleteCriticalSection(&refLock); }

HRESULT ClassObjectWrapper::QueryInterface(REFIID iid, void** out) {
  return FindInterface(this, kClassObjectInterfaces, iid, out);
}

// refCount includes the class table's own reference, so 2 after the increment marks the first
// client reference; the lock keeps that test paired with Release's test at 1.
ULONG ClassObjectWrapper::AddRef() {
  // 1.
  EnterCriticalSection(&refLock);
  // 2.
  LONG count = InterlockedIncrement(&refCount);
  // 3. The first client reference locks the module.
  if (refCount == 2) InterlockedIncrement(&serverModule.moduleLockCount);
  // 4.
  LeaveCriticalSection(&refLock);
  return static_cast<ULONG>(count);
}

ULONG ClassObjectWrapper::Release() {
  // 1.
  EnterCriticalSection(&refLock);
  // 2.
  InterlockedDecrement(&refCount);
  LONG count = refCount;
  // 3.
  LeaveCriticalSection(&refLock);
  // 4.
  if (count == 0) {
    // Destruction waits until the lock is left, since the destructor deletes refLock.
    this->~ClassObjectWrapper();
    ModuleFree(this);
  } else if (count == 1) {
    // 5. Only the table's reference is left: the module lock goes.
    InterlockedDecrement(&serverModule.moduleLockCount);
  }
  // 6.
  return static_cast<ULONG>(count);
}

HRESULT MakeClassObject(MakeInstanceFunction makeInstance, REFIID iid,
                        void** out) {
  // 1.
  void* memory = ModuleAlloc(sizeof(ClassObjectWrapper));
  if (memory == nullptr) return E_OUTOFMEMORY;
  // 2.
  ClassObjectWrapper* object = new (memory) ClassObjectWrapper;
  // 3.
  object->makeInstance = makeInstance;
  // 4.
  HRESULT result = object->QueryInterface(iid, out);
  // 5.
  if (result != S_OK) {
    // A failed query leaves the object unowned, so it is destroyed and freed; on S_OK the
    // reference the query added belongs to the caller.
    object->~ClassObjectWrapper();
    ModuleFree(object);
  }
  // 6.
  return result;
}
