// The server's whole global state: the ServerModule record and its class
// table, and the module operations StartModule, StopModule and
// LookupClassObject.
//
// Thread safety: LookupClassObject may run on many threads at once; a row's
// class object is made under classTableLock and read without it (acquire
// loads pairing with the release store that publishes it). moduleLockCount
// changes only by interlocked operations.

#ifndef ZEPRTL_MODULE_SERVER_MODULE_H_
#define ZEPRTL_MODULE_SERVER_MODULE_H_

#include <atomic>

#include "platform/platform.h"

// Makes one instance of a class: (outer unknown, IID, out pointer).
typedef HRESULT (*MakeInstanceFunction)(IUnknown* outer, REFIID iid,
                                        void** out);

// Makes the class object of a row, whose instances `makeInstance` makes, and
// asks it for `iid` into `out`.
typedef HRESULT (*MakeClassObjectFunction)(MakeInstanceFunction makeInstance,
                                           REFIID iid, void** out);

// One row of a class table. Every row before the end row carries all four
// functions; none is tested for null before it is called.
struct ClassEntry {
  const CLSID* clsid;  // null ends the table
  HRESULT (*UpdateClassRegistration)(BOOL registering);
  MakeClassObjectFunction MakeClassObject;
  MakeInstanceFunction MakeInstance;
  // The cached class object; the row holds one reference while non-null.
  // Written by LookupClassObject under classTableLock and by StopModule.
  std::atomic<IUnknown*> classObject;
  const char* (*DescribeClass)();  // null: registered with all classes
};

// A class table: rows ended by a row whose clsid is null.
typedef ClassEntry ClassTable[];

// The size of a buffer for the path of a module's file, in chars, terminator
// included: the platform's path limit.
constexpr int kModulePathSize = 260;

// The size mark that the entry point sets before starting the module.
constexpr DWORD kModuleRecordSize = 100;

struct ServerModule {
  DWORD recordSize;
  HINSTANCE moduleInstance;   // the library's own handle
  HINSTANCE typeLibInstance;  // the module whose file holds the type library
  ClassEntry* classTable;
  LONG volatile moduleLockCount;  // interlocked changes only
  // The ModuleHeap; null until the first ModuleAlloc, then set once (by
  // compare-and-swap, so two racing first allocations make one heap).
  std::atomic<HANDLE> heapHandle;
  // Guards every TypeInfoCache. Held while a cache loads or lets go of its
  // type information, so the platform's locks (the registry's, the type
  // libraries') are taken inside it; no server lock is.
  CRITICAL_SECTION typeInfoLock;
  // Guards the making of class objects. Lock order: classTableLock, then the
  // new class object's reference lock (its first reference is added while
  // this lock is held); a class object never takes classTableLock.
  CRITICAL_SECTION classTableLock;
};

// The one module record of the server.
extern ServerModule serverModule;

// Starts `module` with `table` and `instance`: S_OK; E_INVALIDARG for a null
// record or one whose recordSize is below kModuleRecordSize.
[[nodiscard]] HRESULT StartModule(ServerModule* module, ClassEntry* table,
                                  HINSTANCE instance);

// Releases the cached class objects, deletes the locks and destroys the
// heap with every block still in it. E_INVALIDARG for a null record.
[[nodiscard]] HRESULT StopModule(ServerModule* module);

// Hands out the class object of `clsid` for `iid`, making it on first use.
// S_OK; E_INVALIDARG (null module); E_POINTER (null out);
// CLASS_E_CLASSNOTAVAILABLE; or the failure of making or querying it, with
// *out null.
[[nodiscard]] HRESULT LookupClassObject(ServerModule* module, REFCLSID clsid,
                                        REFIID iid, void** out);

// moduleLockCount as DllCanUnloadNow reads it: without a lock, as one
// well-defined 32-bit load.
LONG ReadModuleLockCount(const ServerModule* module);

#endif  // ZEPRTL_MODULE_SERVER_MODULE_H_
