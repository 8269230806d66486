// The class object of a class: a ClassFactory held in a ClassObjectWrapper,
// whose reference count also moves the module's lock count, and
// MakeClassObject, which a class-table row holds for making it.
//
// Thread safety: one class object per class and process, usable from any
// thread; AddRef and Release hold refLock_ across the count change and the
// transition test. CreateInstance and LockServer take no lock.

#ifndef ZEPRTL_RUNTIME_CLASS_FACTORY_H_
#define ZEPRTL_RUNTIME_CLASS_FACTORY_H_

#include "module/server_module.h"
#include "platform/platform.h"

// Makes the CreateInstance and LockServer methods of a class object.
class ClassFactory : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid,
                                           void** out) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

 protected:
  ClassFactory() : refCount(0), makeInstance(nullptr) {}
  ClassFactory(const ClassFactory&) = delete;
  ClassFactory& operator=(const ClassFactory&) = delete;

 public:
  LONG volatile refCount;             // interlocked changes, under refLock_
  MakeInstanceFunction makeInstance;  // set once, by the constructor
};

// Adds the reference count's lock and the IUnknown methods.
class ClassObjectWrapper final : public ClassFactory {
 public:
  // Makes instances with `function`.
  explicit ClassObjectWrapper(MakeInstanceFunction function);
  ~ClassObjectWrapper();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

 private:
  // Guards refCount's change and transition test. Taken inside the module's
  // classTableLock when the object is made (server_module.h), never around
  // another lock.
  CRITICAL_SECTION refLock_;
};

// Makes a class object that makes instances with `makeInstance`, and queries
// it for `iid` into `out`, by MakeObject: S_OK, E_OUTOFMEMORY, or the failure
// of its QueryInterface (the object is then destroyed and freed).
[[nodiscard]] HRESULT MakeClassObject(MakeInstanceFunction makeInstance,
                                      REFIID iid, void** out);

#endif  // ZEPRTL_RUNTIME_CLASS_FACTORY_H_
