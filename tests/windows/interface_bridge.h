// Interface pointers across the calling-convention boundary. An object of
// the DLL has a table of Windows-convention methods; the tests and the
// platform call through tables of the POSIX convention, and the DLL calls
// POSIX objects (an outer unknown, the platform's type libraries) through
// Windows ones. A view of an object is a twin: a word in a mirror region at
// the same offset from its start as the object's pointer from its own 1 MiB
// region, holding a table of the other convention whose methods call the
// object's. So pointers of one object keep their distances and identities
// (two interfaces one pointer apart have twins one pointer apart; the same
// pointer always has the same twin), and the view of a view is the object.
// Twins live as long as the process.
// Thread safety: any thread may ask for views.

#ifndef ZEPRTL_TESTS_WINDOWS_INTERFACE_BRIDGE_H_
#define ZEPRTL_TESTS_WINDOWS_INTERFACE_BRIDGE_H_

#include "platform/platform.h"

namespace zeprtl::pe {

// The interfaces a view can be made for. A view's table is that of the
// interface it was asked for; IUnknown never replaces a richer one, whose
// first three slots are IUnknown's anyway.
enum class Face {
  kUnknown,
  kClassFactory,
  kDispatch,  // IDispatch and IZepProd
  kProductInfo,
  kProductInfo2,
  kProductInfo3,
  kTypeLib,
  kTypeInfo,
};

// The interface that `iid` names; IUnknown for any other.
Face FaceOf(REFIID iid);

// The pointer POSIX code calls for the Windows interface pointer `object`:
// its twin, or, when `object` is itself a twin of a POSIX object, that
// object. Null stays null.
void* PosixView(void* object, Face face);

// The pointer the DLL calls for the POSIX interface pointer `object`.
void* WindowsView(void* object, Face face);

}  // namespace zeprtl::pe

#endif  // ZEPRTL_TESTS_WINDOWS_INTERFACE_BRIDGE_H_
