// The class object's methods, and the making of it by MakeObject.

#include "runtime/class_factory.h"

#include "module/make_object.h"
#include "module/module_heap.h"
#include "runtime/interface_table.h"

namespace {

const InterfaceEntry kClassObjectInterfaces[] = {
    {&IID_IClassFactory, 0, kSimpleRow},
    {nullptr, 0, kEndRow},
};

}  // namespace

HRESULT ClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // An outer unknown may only ask for IUnknown: it must own the identity.
  if (outer != nullptr && !IsEqualGUID(iid, IID_IUnknown)) {
    return CLASS_E_NOAGGREGATION;
  }
  return makeInstance(outer, iid, out);
}

HRESULT ClassFactory::LockServer(BOOL lock) {
  if (lock) {
    InterlockedIncrement(&serverModule.moduleLockCount);
  } else {
    InterlockedDecrement(&serverModule.moduleLockCount);
  }
  return S_OK;
}

ClassObjectWrapper::ClassObjectWrapper(MakeInstanceFunction function) {
  InitializeCriticalSection(&refLock_);
  makeInstance = function;
}

ClassObjectWrapper::~ClassObjectWrapper() { DeleteCriticalSection(&refLock_); }

HRESULT ClassObjectWrapper::QueryInterface(REFIID iid, void** out) {
  return FindInterface(this, kClassObjectInterfaces, iid, out);
}

ULONG ClassObjectWrapper::AddRef() {
  // The count changes and is tested under refLock_, so the test reads the
  // count this call made.
  EnterCriticalSection(&refLock_);
  LONG count = InterlockedIncrement(&refCount);
  // The table holds the first reference; the first client reference locks
  // the module.
  if (refCount == 2) InterlockedIncrement(&serverModule.moduleLockCount);
  LeaveCriticalSection(&refLock_);
  return static_cast<ULONG>(count);
}

ULONG ClassObjectWrapper::Release() {
  // The count is read under the lock; what follows acts on that reading.
  EnterCriticalSection(&refLock_);
  InterlockedDecrement(&refCount);
  LONG count = refCount;
  LeaveCriticalSection(&refLock_);
  if (count == 0) {
    this->~ClassObjectWrapper();
    ModuleFree(this);
  } else if (count == 1) {
    // Only the table's reference is left: the module lock goes.
    InterlockedDecrement(&serverModule.moduleLockCount);
  }
  return static_cast<ULONG>(count);
}

HRESULT MakeClassObject(MakeInstanceFunction makeInstance, REFIID iid,
                        void** out) {
  return MakeObject<ClassObjectWrapper>(iid, out, makeInstance);
}
