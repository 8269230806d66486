// MakeObject, the one object-making protocol of the server: the class object
// and both forms of an instance are made by it, so that every object a
// client can receive is allocated, built and handed out the same way.

#ifndef ZEPRTL_MODULE_MAKE_OBJECT_H_
#define ZEPRTL_MODULE_MAKE_OBJECT_H_

#include <new>

#include "module/module_heap.h"
#include "platform/platform.h"

// Allocates an `Object` from the module heap, constructs it with
// `arguments` and queries it for `iid` into `out`. S_OK, with the one
// reference the query added; E_OUTOFMEMORY, *out untouched; or the failure
// of the query. Any result but S_OK leaves no object behind: it is destroyed
// and freed at once.
template <typename Object, typename... Arguments>
[[nodiscard]] HRESULT MakeObject(REFIID iid, void** out,
                                 Arguments... arguments) {
  void* memory = ModuleAlloc(sizeof(Object));
  if (memory == nullptr) return E_OUTOFMEMORY;
  Object* object = new (memory) Object(arguments...);
  HRESULT result = object->QueryInterface(iid, out);
  if (result != S_OK) {
    object->~Object();
    ModuleFree(object);
  }
  return result;
}

#endif  // ZEPRTL_MODULE_MAKE_OBJECT_H_
