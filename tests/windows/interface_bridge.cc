// Twins in mirror regions, and the method tables of each convention.

#include "tests/windows/interface_bridge.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "product/product_info.h"
#include "tests/windows/shims.h"
#include "tests/windows/thread_block.h"

namespace zeprtl::pe {

namespace {

// Regions are aligned 1 MiB blocks, a power of two as the mask in TwinOf needs. An object and its
// twin sit at the same offset in their regions: 0x7f0000123450 lies in region 0x7f0000100000 at
// offset 0x23450, so its twin is the twin region's start plus 0x23450.
constexpr uintptr_t kRegionSize = uintptr_t{1} << 20;

// Indexes twinRegions and tells which way a twin translates: a twin of kOfWindowsObject is a POSIX
// view of a DLL object, and one of kOfPosixObject is a Windows view of a platform object.
enum Direction { kOfWindowsObject = 0, kOfPosixObject = 1 };

struct Mirror {
  uintptr_t region;  // start of the region of the objects it mirrors
  Direction direction;
};

// Guards both maps below; View and Original take it, and the helpers that touch the maps run only
// under it.
std::mutex mirrorsMutex;
// region start -> twin region start, per direction. GUARDED_BY(mirrorsMutex)
std::map<uintptr_t, uintptr_t> twinRegions[2];
// twin region start -> what it mirrors. GUARDED_BY(mirrorsMutex)
std::map<uintptr_t, Mirror> mirrors;

// The object of the twin `pointer`, or null when it is no twin.
// REQUIRES: mirrorsMutex.
bool OriginalOf(uintptr_t pointer, uintptr_t* original, Direction* direction) {
  // upper_bound gives the first twin region starting above `pointer`, so the one before it is the
  // only candidate. Its start is at most `pointer`, so the unsigned difference cannot wrap; a
  // pointer below every region, or 1 MiB or more past the candidate's start, is no twin.
  auto next = mirrors.upper_bound(pointer);
  if (next == mirrors.begin()) return false;
  --next;
  if (pointer - next->first >= kRegionSize) return false;
  *original = next->second.region + (pointer - next->first);
  *direction = next->second.direction;
  return true;
}

// The twin of `pointer`, its region mirrored on first use.
// REQUIRES: mirrorsMutex.
void** TwinOf(uintptr_t pointer, Direction direction) {
  // Rounds down to the 1 MiB boundary; for 0x7f0000123450 that is 0x7f0000100000.
  const uintptr_t region = pointer & ~(kRegionSize - 1);
  auto found = twinRegions[direction].find(region);
  // Each original region gets one twin region per direction, made on first use and never unmapped
  // here, so an object keeps the same twin for as long as the process runs.
  if (found == twinRegions[direction].end()) {
    // Anonymous and MAP_NORESERVE, so untouched pages of the 1 MiB cost nothing. The twin start
    // need not be aligned, because OriginalOf works only from offsets.
    void* twin = mmap(nullptr, kRegionSize, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (twin == MAP_FAILED) {
      ShimNotServed("an interface view", "no memory for its mirror region");
    }
    const auto start = reinterpret_cast<uintptr_t>(twin);
    found = twinRegions[direction].emplace(region, start).first;
    mirrors.emplace(start, Mirror{region, direction});
  }
  // The twin is the word at the object's offset, and only its first pointer, the method table, is
  // written.
  return reinterpret_cast<void**>(found->second + (pointer - region));
}

void* const* PosixTable(Face face);
void* const* WindowsTable(Face face);

// Maps `object` to a pointer whose first word is a method table of the wanted convention; null
// stays null.
void* View(void* object, Face face, Direction wanted) {
  if (object == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(mirrorsMutex);
  uintptr_t original = 0;
  Direction direction = kOfWindowsObject;
  // A twin of the other direction is handed back as its original. A POSIX view of a DLL object
  // that the platform passes back into the DLL becomes the DLL's object again, not a view of a
  // view.
  if (OriginalOf(reinterpret_cast<uintptr_t>(object), &original, &direction) &&
      direction != wanted) {
    return reinterpret_cast<void*>(original);
  }
  void** twin = TwinOf(reinterpret_cast<uintptr_t>(object), wanted);
  // A twin of a Windows object is called from POSIX code, so it gets the POSIX-convention table; a
  // twin of a POSIX object gets the Windows-convention table.
  void* const* table =
      wanted == kOfWindowsObject ? PosixTable(face) : WindowsTable(face);
  // A request with the unknown face keeps a table that an earlier request set, so a later IUnknown
  // view does not cut a dispatch or class-factory view down to three slots. A specific face always
  // overwrites the table.
  const bool keep = face == Face::kUnknown && *twin != nullptr;
  if (!keep) *twin = const_cast<void**>(table);
  return twin;
}

// The object a twin stands for. REQUIRES: `twin` is a twin.
void* Original(void* twin) {
  std::lock_guard<std::mutex> lock(mirrorsMutex);
  uintptr_t original = 0;
  Direction direction = kOfWindowsObject;
  (void)OriginalOf(reinterpret_cast<uintptr_t>(twin), &original, &direction);
  return reinterpret_cast<void*>(original);
}

// ---------------------------------------------------------------------------
// Views of the DLL's objects: POSIX-convention methods calling its slots
// ---------------------------------------------------------------------------

template <typename R, typename... A>
R CallWindows(void* twin, int slot, A... arguments) {
  EnterThreadBlock();
  void* object = Original(twin);
  using Method = R(ZEPRTL_PE_SYSTEM*)(void*, A...);
  return reinterpret_cast<Method>((*static_cast<void***>(object))[slot])(
      object, arguments...);
}

// A slot whose arguments need no translation.
template <int kSlot, typename R, typename... A>
R PassToWindows(void* twin, A... arguments) {
  return CallWindows<R>(twin, kSlot, arguments...);
}

// IUnknown::QueryInterface: the interface the DLL returns is wrapped in a POSIX view with the face
// of the requested IID.
HRESULT QueryWindows(void* twin, const IID* iid, void** out) {
  const HRESULT result = CallWindows<HRESULT>(twin, 0, iid, out);
  if (SUCCEEDED(result) && out != nullptr) {
    *out = PosixView(*out, FaceOf(*iid));
  }
  return result;
}

// IClassFactory::CreateInstance. The platform's outer object reaches the DLL as a Windows view
// with the unknown face, or as the DLL's own object if it is already a view of one. The new object
// comes back as a POSIX view.
HRESULT CreateInstanceOfWindows(void* twin, IUnknown* outer, const IID* iid,
                                void** out) {
  void* windowsOuter = WindowsView(outer, Face::kUnknown);
  const HRESULT result = CallWindows<HRESULT>(twin, 3, windowsOuter, iid, out);
  if (SUCCEEDED(result) && out != nullptr) {
    *out = PosixView(*out, FaceOf(*iid));
  }
  return result;
}

// IDispatch::GetTypeInfo: the type information the DLL returns is asked for as a POSIX view with
// the type-info face.
HRESULT GetTypeInfoOfWindows(void* twin, UINT index, LCID locale, void** out) {
  const HRESULT result = CallWindows<HRESULT>(twin, 4, index, locale, out);
  if (SUCCEEDED(result) && out != nullptr) {
    *out = PosixView(*out, Face::kTypeInfo);
  }
  return result;
}

// The structures of a late-bound call cross the boundary unchanged: their
// Windows layout of this width is pinned in runtime/record_layouts.cc, which
// every build compiles.

// A deferred fill-in function is of one side's convention and cannot be
// called from the other: no check is given one.
void RefuseDeferredFillIn(const EXCEPINFO* exception, const char* where) {
  // This check runs after the call, since the callee is the one that fills EXCEPINFO.
  if (exception != nullptr && exception->pfnDeferredFillIn != nullptr) {
    ShimNotServed(where, "an EXCEPINFO with a deferred fill-in function");
  }
}

// Interfaces inside VARIANTs are not translated: no check passes one.
void RefuseInterfaces(const VARIANT* variant, const char* where) {
  if (variant == nullptr) return;
  // VT_TYPEMASK strips VT_BYREF and VT_ARRAY, so 0x4009 (VT_BYREF | VT_DISPATCH) counts as
  // VT_DISPATCH and is refused as well.
  const VARTYPE type = variant->vt & VT_TYPEMASK;
  if (type == VT_UNKNOWN || type == VT_DISPATCH) {
    ShimNotServed("IDispatch::Invoke", where);
  }
}

HRESULT InvokeWindows(void* twin, DISPID member, const IID* iid, LCID locale,
                      WORD flags, DISPPARAMS* parameters, VARIANT* result,
                      EXCEPINFO* exception, UINT* argumentError) {
  // Arguments are checked before the DLL sees them and the result after it returns; a null
  // DISPPARAMS has nothing to check.
  if (parameters != nullptr) {
    for (UINT i = 0; i < parameters->cArgs; ++i) {
      RefuseInterfaces(&parameters->rgvarg[i], "an interface argument");
    }
  }
  const HRESULT invoked =
      CallWindows<HRESULT>(twin, 6, member, iid, locale, flags, parameters,
                           result, exception, argumentError);
  RefuseInterfaces(result, "an interface result");
  RefuseDeferredFillIn(exception, "IDispatch::Invoke");
  return invoked;
}

// Slots 0 to 2 of every POSIX-side table. QueryInterface translates its result, while AddRef and
// Release pass through with no arguments.
#define ZEPRTL_POSIX_UNKNOWN_SLOTS                       \
  reinterpret_cast<void*>(&QueryWindows),                \
      reinterpret_cast<void*>(&PassToWindows<1, ULONG>), \
      reinterpret_cast<void*>(&PassToWindows<2, ULONG>)

void* const kPosixUnknown[] = {ZEPRTL_POSIX_UNKNOWN_SLOTS};
// Slot 3 is CreateInstance, and slot 4 is LockServer, whose BOOL passes through unchanged.
void* const kPosixClassFactory[] = {
    ZEPRTL_POSIX_UNKNOWN_SLOTS,
    reinterpret_cast<void*>(&CreateInstanceOfWindows),
    reinterpret_cast<void*>(&PassToWindows<4, HRESULT, BOOL>)};
// IDispatch slots 3 to 6: GetTypeInfoCount and GetIDsOfNames pass through, while GetTypeInfo and
// Invoke translate.
void* const kPosixDispatch[] = {
    ZEPRTL_POSIX_UNKNOWN_SLOTS,
    reinterpret_cast<void*>(&PassToWindows<3, HRESULT, UINT*>),
    reinterpret_cast<void*>(&GetTypeInfoOfWindows),
    reinterpret_cast<void*>(
        &PassToWindows<5, HRESULT, const IID*, LPOLESTR*, UINT, LCID, DISPID*>),
    reinterpret_cast<void*>(&InvokeWindows)};
// Slots 3 to 7 pass their arguments as declared. The argument types must match the interface's
// methods slot by slot, since nothing else checks them.
#define ZEPRTL_POSIX_PRODUCT_INFO_SLOTS                                \
  reinterpret_cast<void*>(&PassToWindows<3, HRESULT, LPSTR, DWORD*>),  \
      reinterpret_cast<void*>(&PassToWindows<4, BOOL, LPSTR, DWORD*>), \
      reinterpret_cast<void*>(&PassToWindows<5, HRESULT, DWORD*>),     \
      reinterpret_cast<void*>(&PassToWindows<6, HRESULT, DWORD*>),     \
      reinterpret_cast<void*>(&PassToWindows<7, HRESULT, void*, DWORD*>)
void* const kPosixProductInfo[] = {ZEPRTL_POSIX_UNKNOWN_SLOTS,
                                   ZEPRTL_POSIX_PRODUCT_INFO_SLOTS};
// Extends the kProductInfo layout with slot 8, whereas kProductInfo3 has only IUnknown's slots
// plus its own slot 3.
void* const kPosixProductInfo2[] = {
    ZEPRTL_POSIX_UNKNOWN_SLOTS, ZEPRTL_POSIX_PRODUCT_INFO_SLOTS,
    reinterpret_cast<void*>(&PassToWindows<8, HRESULT, DWORD*>)};
void* const kPosixProductInfo3[] = {
    ZEPRTL_POSIX_UNKNOWN_SLOTS,
    reinterpret_cast<void*>(&PassToWindows<3, HRESULT, LONG, void*, DWORD*>)};

// Chooses the POSIX-side table for a face. The DLL's type libraries and type information are
// reported as not served, and kUnknown gets the three IUnknown slots.
void* const* PosixTable(Face face) {
  switch (face) {
    case Face::kClassFactory:
      return kPosixClassFactory;
    case Face::kDispatch:
      return kPosixDispatch;
    case Face::kProductInfo:
      return kPosixProductInfo;
    case Face::kProductInfo2:
      return kPosixProductInfo2;
    case Face::kProductInfo3:
      return kPosixProductInfo3;
    case Face::kTypeLib:
    case Face::kTypeInfo:
      ShimNotServed("an interface view", "a type library of the DLL's own");
    case Face::kUnknown:
      break;
  }
  return kPosixUnknown;
}

// ---------------------------------------------------------------------------
// Views of POSIX objects: Windows-convention methods calling their slots
// ---------------------------------------------------------------------------

template <typename R, typename... A>
R CallPosix(void* twin, int slot, A... arguments) {
  void* object = Original(twin);
  using Method = R (*)(void*, A...);
  return reinterpret_cast<Method>((*static_cast<void***>(object))[slot])(
      object, arguments...);
}

// Declared in the Windows convention because DLL code calls these through a Windows view.
template <int kSlot, typename R, typename... A>
R ZEPRTL_PE_SYSTEM PassToPosix(void* twin, A... arguments) {
  return CallPosix<R>(twin, kSlot, arguments...);
}

// QueryInterface from the DLL: the platform's interface comes back as a Windows view with the face
// of the requested IID.
HRESULT ZEPRTL_PE_SYSTEM QueryPosix(void* twin, const IID* iid, void** out) {
  const HRESULT result = CallPosix<HRESULT>(twin, 0, iid, out);
  if (SUCCEEDED(result) && out != nullptr) {
    *out = WindowsView(*out, FaceOf(*iid));
  }
  return result;
}

// ITypeLib::GetTypeInfoOfGuid, slot 6: the platform's type information is given to the DLL as a
// Windows view with the type-info face.
HRESULT ZEPRTL_PE_SYSTEM GetTypeInfoOfGuidOfPosix(void* twin, const GUID* guid,
                                                  void** out) {
  const HRESULT result = CallPosix<HRESULT>(twin, 6, guid, out);
  if (SUCCEEDED(result) && out != nullptr) {
    *out = WindowsView(*out, Face::kTypeInfo);
  }
  return result;
}

// ITypeInfo::Invoke, slot 11. `instance` is the DLL's own dispatch object, so the platform
// receives a POSIX view of it, and any Invoke the platform makes on that view goes back through
// InvokeWindows.
HRESULT ZEPRTL_PE_SYSTEM InvokeOfPosix(void* twin, void* instance,
                                       MEMBERID member, WORD flags,
                                       DISPPARAMS* parameters, VARIANT* result,
                                       EXCEPINFO* exception,
                                       UINT* argumentError) {
  const HRESULT invoked =
      CallPosix<HRESULT>(twin, 11, PosixView(instance, Face::kDispatch), member,
                         flags, parameters, result, exception, argumentError);
  RefuseDeferredFillIn(exception, "ITypeInfo::Invoke");
  return invoked;
}

// Method names in slot order, indexed by slot number for the message about an unbridged slot; the
// order must follow ITypeLib's.
const char* const kTypeLibSlots[] = {"ITypeLib::QueryInterface",
                                     "ITypeLib::AddRef",
                                     "ITypeLib::Release",
                                     "ITypeLib::GetTypeInfoCount",
                                     "ITypeLib::GetTypeInfo",
                                     "ITypeLib::GetTypeInfoType",
                                     "ITypeLib::GetTypeInfoOfGuid",
                                     "ITypeLib::GetLibAttr",
                                     "ITypeLib::GetTypeComp",
                                     "ITypeLib::GetDocumentation",
                                     "ITypeLib::IsName",
                                     "ITypeLib::FindName",
                                     "ITypeLib::ReleaseTLibAttr"};
const char* const kTypeInfoSlots[] = {"ITypeInfo::QueryInterface",
                                      "ITypeInfo::AddRef",
                                      "ITypeInfo::Release",
                                      "ITypeInfo::GetTypeAttr",
                                      "ITypeInfo::GetTypeComp",
                                      "ITypeInfo::GetFuncDesc",
                                      "ITypeInfo::GetVarDesc",
                                      "ITypeInfo::GetNames",
                                      "ITypeInfo::GetRefTypeOfImplType",
                                      "ITypeInfo::GetImplTypeFlags",
                                      "ITypeInfo::GetIDsOfNames",
                                      "ITypeInfo::Invoke",
                                      "ITypeInfo::GetDocumentation",
                                      "ITypeInfo::GetDllEntry",
                                      "ITypeInfo::GetRefTypeInfo",
                                      "ITypeInfo::AddressOfMember",
                                      "ITypeInfo::CreateInstance",
                                      "ITypeInfo::GetMops",
                                      "ITypeInfo::GetContainingTypeLib",
                                      "ITypeInfo::ReleaseTypeAttr",
                                      "ITypeInfo::ReleaseFuncDesc",
                                      "ITypeInfo::ReleaseVarDesc"};

// A slot the server never calls on the platform's object.
template <const char* const* kNames, int kSlot>
[[noreturn]] void ZEPRTL_PE_SYSTEM NotCalledByTheServer() {
  ShimNotServed(kNames[kSlot], "the server does not call it");
}

#define ZEPRTL_WINDOWS_UNKNOWN_SLOTS                   \
  reinterpret_cast<void*>(&QueryPosix),                \
      reinterpret_cast<void*>(&PassToPosix<1, ULONG>), \
      reinterpret_cast<void*>(&PassToPosix<2, ULONG>)
#define ZEPRTL_NOT_CALLED(names, slot) \
  reinterpret_cast<void*>(&NotCalledByTheServer<names, slot>)

// Windows-side tables. kWindowsTypeLib fills all 13 ITypeLib slots but bridges only
// GetTypeInfoOfGuid; kWindowsTypeInfo fills all 22 ITypeInfo slots but bridges only GetIDsOfNames
// and Invoke.
void* const kWindowsUnknown[] = {ZEPRTL_WINDOWS_UNKNOWN_SLOTS};
void* const kWindowsTypeLib[] = {
    ZEPRTL_WINDOWS_UNKNOWN_SLOTS,
    ZEPRTL_NOT_CALLED(kTypeLibSlots, 3),
    ZEPRTL_NOT_CALLED(kTypeLibSlots, 4),
    ZEPRTL_NOT_CALLED(kTypeLibSlots, 5),
    reinterpret_cast<void*>(&GetTypeInfoOfGuidOfPosix),
    ZEPRTL_NOT_CALLED(kTypeLibSlots, 7),
    ZEPRTL_NOT_CALLED(kTypeLibSlots, 8),
    ZEPRTL_NOT_CALLED(kTypeLibSlots, 9),
    ZEPRTL_NOT_CALLED(kTypeLibSlots, 10),
    ZEPRTL_NOT_CALLED(kTypeLibSlots, 11),
    ZEPRTL_NOT_CALLED(kTypeLibSlots, 12)};
void* const kWindowsTypeInfo[] = {
    ZEPRTL_WINDOWS_UNKNOWN_SLOTS,
    ZEPRTL_NOT_CALLED(kTypeInfoSlots, 3),
    ZEPRTL_NOT_CALLED(kTypeInfoSlots, 4),
    ZEPRTL_NOT_CALLED(kTypeInfoSlots, 5),
    ZEPRTL_NOT_CALLED(kTypeInfoSlots, 6),
    ZEPRTL_NOT_CALLED(kTypeInfoSlots, 7),
    ZEPRTL_NOT_CALLED(kTypeInfoSlots, 8),
    ZEPRTL_NOT_CALLED(kTypeInfoSlots, 9),
    reinterpret_cast<void*>(
        &PassToPosix<10, HRESULT, LPOLESTR*, UINT, MEMBERID*>),
    reinterpret_cast<void*>(&InvokeOfPosix),
    ZEPRTL_NOT_CALLED(kTypeInfoSlots, 12),
    ZEPRTL_NOT_CALLED(kTypeInfoSlots, 13),
    ZEPRTL_NOT_CALLED(kTypeInfoSlots, 14),
    ZEPRTL_NOT_CALLED(kTypeInfoSlots, 15),
    ZEPRTL_NOT_CALLED(kTypeInfoSlots, 16),
    ZEPRTL_NOT_CALLED(kTypeInfoSlots, 17),
    ZEPRTL_NOT_CALLED(kTypeInfoSlots, 18),
    ZEPRTL_NOT_CALLED(kTypeInfoSlots, 19),
    ZEPRTL_NOT_CALLED(kTypeInfoSlots, 20),
    ZEPRTL_NOT_CALLED(kTypeInfoSlots, 21)};

// Only type libraries, type information and the unknown face have Windows-side tables; a product
// face of a platform object is reported as not served.
void* const* WindowsTable(Face face) {
  switch (face) {
    case Face::kTypeLib:
      return kWindowsTypeLib;
    case Face::kTypeInfo:
      return kWindowsTypeInfo;
    case Face::kUnknown:
      return kWindowsUnknown;
    default:
      ShimNotServed("an interface view", "a POSIX object of a product face");
  }
}

}  // namespace

// A linear search over the IIDs the bridge knows. The IZepProd IID shares the dispatch face, and
// any IID not listed gets kUnknown, so its view offers only the three IUnknown slots.
Face FaceOf(REFIID iid) {
  struct Row {
    const IID* iid;
    Face face;
  };
  const Row rows[] = {{&IID_IClassFactory, Face::kClassFactory},
                      {&IID_IDispatch, Face::kDispatch},
                      {&IID_IZepProd, Face::kDispatch},
                      {&IID_IProductInfo, Face::kProductInfo},
                      {&IID_IProductInfo2, Face::kProductInfo2},
                      {&IID_IProductInfo3, Face::kProductInfo3},
                      {&IID_ITypeLib, Face::kTypeLib},
                      {&IID_ITypeInfo, Face::kTypeInfo}};
  for (const Row& row : rows) {
    if (IsEqualGUID(iid, *row.iid)) return row.face;
  }
  return Face::kUnknown;
}

// The object is the DLL's, so its twin mirrors a Windows object; WindowsView does the reverse.
void* PosixView(void* object, Face face) {
  return View(object, face, kOfWindowsObject);
}

void* WindowsView(void* object, Face face) {
  return View(object, face, kOfPosixObject);
}

}  // namespace zeprtl::pe
