// Interface tables and FindInterface, the one QueryInterface of every object
// of the server.
//
// An object lists the interfaces it answers in a constant table; the first row
// is its identity, which answers IID_IUnknown. The tables are constant and
// FindInterface takes no lock.

#ifndef ZEPRTL_RUNTIME_INTERFACE_TABLE_H_
#define ZEPRTL_RUNTIME_INTERFACE_TABLE_H_

#include "platform/platform.h"

// A row function: (object start, IID, out pointer, the row's rowValue). On
// S_OK it has stored the interface in *out and added its reference itself.
typedef HRESULT (*InterfaceRowFunction)(void* object, REFIID iid, void** out,
                                        DWORD rowValue);

// rowKind of a row that ends the table, and of a simple row; any other value
// is an InterfaceRowFunction.
constexpr ULONG_PTR kEndRow = 0;
constexpr ULONG_PTR kSimpleRow = 1;

struct InterfaceEntry {
  const IID* rowIid;  // the IID the row answers; null: a candidate for any
  DWORD rowValue;     // simple row: displacement of the interface pointer
                      // from the object's start; function row: its argument
  ULONG_PTR rowKind;  // kEndRow, kSimpleRow, or the row function
};

// A table is an array of rows ended by a row whose rowKind is kEndRow; its
// first row is a simple row.
typedef InterfaceEntry InterfaceTable[];

// The rowKind of a function row.
inline ULONG_PTR RowFunctionKind(InterfaceRowFunction function) {
  return reinterpret_cast<ULONG_PTR>(function);
}

// Answers `iid` for the object at `object` from `table`: S_OK with the
// interface in *out and one reference added through it; E_NOINTERFACE with
// *out null; E_POINTER for a null out; or the failure of a row function whose
// row names the IID.
[[nodiscard]] HRESULT FindInterface(void* object, const InterfaceEntry* table,
                                    REFIID iid, void** out);

#endif  // ZEPRTL_RUNTIME_INTERFACE_TABLE_H_
