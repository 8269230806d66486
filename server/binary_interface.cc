// What the binary interface of the server needs of the types that carry it,
// checked when the server compiles, in every build (POSIX, 32-bit and 64-bit
// Windows): the widths of results and counts, the pointer-sized rowKind of an
// interface table row, where each object form keeps its interface pointers,
// and, on 32-bit Windows, that every interface method is __stdcall. The
// product record's size is pinned beside its declaration, the exports'
// convention beside their definitions.
//
// Base classes are laid out in declaration order by the C++ ABI of every
// compiler the server is built with; each interface being one pointer wide
// and the interface part of an object four pointers wide pins each
// interface pointer to its displacement in the table of ZepProd.

#include <cstddef>

#include "platform/platform.h"
#include "product/object_wrappers.h"
#include "product/product_info.h"
#include "product/zep_prod.h"
#include "runtime/class_factory.h"
#include "runtime/interface_table.h"

namespace {

constexpr size_t kPointer = sizeof(void*);

// Results and counts are 32-bit whatever the pointer width.
static_assert(sizeof(HRESULT) == 4 && static_cast<HRESULT>(-1) < 0,
              "HRESULT is a signed 32-bit value");
static_assert(sizeof(LONG) == 4 && static_cast<LONG>(-1) < 0,
              "LONG is a signed 32-bit value");
static_assert(sizeof(ULONG) == 4 && static_cast<ULONG>(-1) > 0,
              "ULONG is an unsigned 32-bit value");

// rowKind holds a row function's address.
static_assert(sizeof(ULONG_PTR) == kPointer, "ULONG_PTR is pointer-sized");
static_assert(sizeof(InterfaceEntry::rowKind) == kPointer,
              "rowKind is pointer-sized");
static_assert(sizeof(InterfaceEntry::rowValue) == 4, "rowValue is 32-bit");

// Each interface is one pointer to its table of slots.
static_assert(sizeof(IZepProd) == kPointer, "IZepProd is one pointer");
static_assert(sizeof(IProductInfo) == kPointer, "IProductInfo is one pointer");
static_assert(sizeof(IProductInfo2) == kPointer,
              "IProductInfo2 is one pointer");
static_assert(sizeof(IProductInfo3) == kPointer,
              "IProductInfo3 is one pointer");
static_assert(kIZepProdOffset == 0 && kIProductInfoOffset == kPointer &&
                  kIProductInfo2Offset == 2 * kPointer &&
                  kIProductInfo3Offset == 3 * kPointer,
              "the interface table's displacements are one pointer apart");

// The four interface pointers, and nothing else, open every ZepProd object.
static_assert(sizeof(ZepProdInterfaces) == 4 * kPointer,
              "the interface part of a ZepProd object is four pointers");

// offsetof on these classes is supported by every compiler used here (no
// virtual bases); the language leaves it to them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(StandaloneObject, refCount) == 4 * kPointer,
              "StandaloneObject: the four interfaces, then refCount");
static_assert(offsetof(InnerObject, outerUnknown) == 4 * kPointer,
              "InnerObject: the four interfaces, then outerUnknown");
static_assert(offsetof(AggregatedObject, refCount) == kPointer,
              "AggregatedObject: its own IUnknown at the start, then refCount");
static_assert(offsetof(AggregatedObject, innerObject) == 2 * kPointer,
              "AggregatedObject: the InnerObject after refCount");
#pragma GCC diagnostic pop

// Every slot of the server's own interfaces, and every method that fills a
// slot of any interface (the system's IUnknown, IDispatch and IClassFactory
// included), is a COM method.
static_assert(IsComMethod(&IProductInfo::GetRegistryKey) &&
                  IsComMethod(&IProductInfo::GetServerPath) &&
                  IsComMethod(&IProductInfo::GetVersion) &&
                  IsComMethod(&IProductInfo::GetVersionLimit) &&
                  IsComMethod(&IProductInfo::GetProductRecord),
              "IProductInfo slots are __stdcall");
static_assert(IsComMethod(&IProductInfo2::GetRegistryKey) &&
                  IsComMethod(&IProductInfo2::GetServerPath) &&
                  IsComMethod(&IProductInfo2::GetVersion) &&
                  IsComMethod(&IProductInfo2::GetVersionLimit) &&
                  IsComMethod(&IProductInfo2::GetProductRecord) &&
                  IsComMethod(&IProductInfo2::GetProductKind),
              "IProductInfo2 slots are __stdcall");
static_assert(IsComMethod(&IProductInfo3::GetInfo),
              "IProductInfo3 slots are __stdcall");

static_assert(IsComMethod(&ZepProdInterfaces::GetTypeInfoCount) &&
                  IsComMethod(&ZepProdInterfaces::GetTypeInfo) &&
                  IsComMethod(&ZepProdInterfaces::GetIDsOfNames) &&
                  IsComMethod(&ZepProdInterfaces::Invoke) &&
                  IsComMethod(&ZepProdInterfaces::GetRegistryKey) &&
                  IsComMethod(&ZepProdInterfaces::GetServerPath) &&
                  IsComMethod(&ZepProdInterfaces::GetVersion) &&
                  IsComMethod(&ZepProdInterfaces::GetVersionLimit) &&
                  IsComMethod(&ZepProdInterfaces::GetProductRecord) &&
                  IsComMethod(&ZepProdInterfaces::GetProductKind) &&
                  IsComMethod(&ZepProdInterfaces::GetInfo),
              "the product and dispatch methods are __stdcall");
static_assert(IsComMethod(&StandaloneObject::QueryInterface) &&
                  IsComMethod(&StandaloneObject::AddRef) &&
                  IsComMethod(&StandaloneObject::Release),
              "StandaloneObject's IUnknown methods are __stdcall");
static_assert(IsComMethod(&InnerObject::QueryInterface) &&
                  IsComMethod(&InnerObject::AddRef) &&
                  IsComMethod(&InnerObject::Release),
              "InnerObject's IUnknown methods are __stdcall");
static_assert(IsComMethod(&AggregatedObject::QueryInterface) &&
                  IsComMethod(&AggregatedObject::AddRef) &&
                  IsComMethod(&AggregatedObject::Release),
              "AggregatedObject's IUnknown methods are __stdcall");
static_assert(IsComMethod(&ClassFactory::CreateInstance) &&
                  IsComMethod(&ClassFactory::LockServer) &&
                  IsComMethod(&ClassObjectWrapper::QueryInterface) &&
                  IsComMethod(&ClassObjectWrapper::AddRef) &&
                  IsComMethod(&ClassObjectWrapper::Release),
              "the class object's methods are __stdcall");

// The export types a host calls through.
static_assert(IsComExport(DllGetClassObjectFunction{}) &&
                  IsComExport(DllCanUnloadNowFunction{}) &&
                  IsComExport(DllRegisterServerFunction{}) &&
                  IsComExport(DllUnregisterServerFunction{}),
              "the export types are __stdcall");

}  // namespace
