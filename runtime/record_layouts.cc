// The layouts of the automation records that pass between a host, the server
// and the system: VARIANT, DISPPARAMS, EXCEPINFO, the type descriptions and
// the rest, checked when the server compiles, in every build. In the Windows
// builds the records are the system's own, so the figures below are those of
// 32-bit and 64-bit Windows; in the POSIX builds they are the platform
// layer's, which must match them, because the test loader hands the records
// of a Windows DLL to the platform layer as they are.
//
// The 32-bit POSIX build is where they differ by default: its System V ABI
// aligns a 64-bit integer or a double inside a record to 4, Windows to 8.
// Every record here is given as offsets and sizes on 32-bit and on 64-bit
// Windows; each build checks the column of its own pointer width.

#include <cstddef>

#include "platform/platform.h"

namespace {

// The figure of this build's width: `width32` with 4-byte pointers,
// `width64` with 8-byte ones.
constexpr size_t OnWindows(size_t width32, size_t width64) {
  return sizeof(void*) == 4 ? width32 : width64;
}

}  // namespace

#define ZEPRTL_WINDOWS_SIZE(type, size32, size64, align32, align64) \
  static_assert(sizeof(type) == OnWindows(size32, size64) &&        \
                    alignof(type) == OnWindows(align32, align64),   \
                #type " has the size and alignment it has on Windows")
#define ZEPRTL_WINDOWS_AT(type, member, width32, width64)              \
  static_assert(offsetof(type, member) == OnWindows(width32, width64), \
                #type "::" #member " lies where it lies on Windows")

// Records holding a 64-bit value align to 8 on both widths.
ZEPRTL_WINDOWS_SIZE(CY, 8, 8, 8, 8);
ZEPRTL_WINDOWS_AT(CY, Lo, 0, 0);
ZEPRTL_WINDOWS_AT(CY, Hi, 4, 4);
ZEPRTL_WINDOWS_AT(CY, int64, 0, 0);

ZEPRTL_WINDOWS_SIZE(VARIANT, 16, 24, 8, 8);
ZEPRTL_WINDOWS_AT(VARIANT, vt, 0, 0);
ZEPRTL_WINDOWS_AT(VARIANT, wReserved1, 2, 2);
ZEPRTL_WINDOWS_AT(VARIANT, wReserved2, 4, 4);
ZEPRTL_WINDOWS_AT(VARIANT, wReserved3, 6, 6);
ZEPRTL_WINDOWS_AT(VARIANT, llVal, 8, 8);
ZEPRTL_WINDOWS_AT(VARIANT, lVal, 8, 8);
ZEPRTL_WINDOWS_AT(VARIANT, dblVal, 8, 8);
ZEPRTL_WINDOWS_AT(VARIANT, cyVal, 8, 8);
ZEPRTL_WINDOWS_AT(VARIANT, date, 8, 8);
ZEPRTL_WINDOWS_AT(VARIANT, bstrVal, 8, 8);
ZEPRTL_WINDOWS_AT(VARIANT, byref, 8, 8);

ZEPRTL_WINDOWS_SIZE(PARAMDESCEX, 24, 32, 8, 8);
ZEPRTL_WINDOWS_AT(PARAMDESCEX, cBytes, 0, 0);
ZEPRTL_WINDOWS_AT(PARAMDESCEX, varDefaultValue, 8, 8);

// The others align to their widest member: a pointer, or a 32-bit value.
ZEPRTL_WINDOWS_SIZE(DISPPARAMS, 16, 24, 4, 8);
ZEPRTL_WINDOWS_AT(DISPPARAMS, rgvarg, 0, 0);
ZEPRTL_WINDOWS_AT(DISPPARAMS, rgdispidNamedArgs, 4, 8);
ZEPRTL_WINDOWS_AT(DISPPARAMS, cArgs, 8, 16);
ZEPRTL_WINDOWS_AT(DISPPARAMS, cNamedArgs, 12, 20);

ZEPRTL_WINDOWS_SIZE(EXCEPINFO, 32, 64, 4, 8);
ZEPRTL_WINDOWS_AT(EXCEPINFO, wCode, 0, 0);
ZEPRTL_WINDOWS_AT(EXCEPINFO, wReserved, 2, 2);
ZEPRTL_WINDOWS_AT(EXCEPINFO, bstrSource, 4, 8);
ZEPRTL_WINDOWS_AT(EXCEPINFO, bstrDescription, 8, 16);
ZEPRTL_WINDOWS_AT(EXCEPINFO, bstrHelpFile, 12, 24);
ZEPRTL_WINDOWS_AT(EXCEPINFO, dwHelpContext, 16, 32);
ZEPRTL_WINDOWS_AT(EXCEPINFO, pvReserved, 20, 40);
ZEPRTL_WINDOWS_AT(EXCEPINFO, pfnDeferredFillIn, 24, 48);
ZEPRTL_WINDOWS_AT(EXCEPINFO, scode, 28, 56);

ZEPRTL_WINDOWS_SIZE(TYPEDESC, 8, 16, 4, 8);
ZEPRTL_WINDOWS_AT(TYPEDESC, lptdesc, 0, 0);
ZEPRTL_WINDOWS_AT(TYPEDESC, hreftype, 0, 0);
ZEPRTL_WINDOWS_AT(TYPEDESC, vt, 4, 8);

ZEPRTL_WINDOWS_SIZE(SAFEARRAYBOUND, 8, 8, 4, 4);
ZEPRTL_WINDOWS_AT(SAFEARRAYBOUND, cElements, 0, 0);
ZEPRTL_WINDOWS_AT(SAFEARRAYBOUND, lLbound, 4, 4);

ZEPRTL_WINDOWS_SIZE(ARRAYDESC, 20, 32, 4, 8);
ZEPRTL_WINDOWS_AT(ARRAYDESC, tdescElem, 0, 0);
ZEPRTL_WINDOWS_AT(ARRAYDESC, cDims, 8, 16);
ZEPRTL_WINDOWS_AT(ARRAYDESC, rgbounds, 12, 20);

ZEPRTL_WINDOWS_SIZE(PARAMDESC, 8, 16, 4, 8);
ZEPRTL_WINDOWS_AT(PARAMDESC, pparamdescex, 0, 0);
ZEPRTL_WINDOWS_AT(PARAMDESC, wParamFlags, 4, 8);

ZEPRTL_WINDOWS_SIZE(IDLDESC, 8, 16, 4, 8);
ZEPRTL_WINDOWS_AT(IDLDESC, dwReserved, 0, 0);
ZEPRTL_WINDOWS_AT(IDLDESC, wIDLFlags, 4, 8);

ZEPRTL_WINDOWS_SIZE(ELEMDESC, 16, 32, 4, 8);
ZEPRTL_WINDOWS_AT(ELEMDESC, tdesc, 0, 0);
ZEPRTL_WINDOWS_AT(ELEMDESC, idldesc, 8, 16);
ZEPRTL_WINDOWS_AT(ELEMDESC, paramdesc, 8, 16);

ZEPRTL_WINDOWS_SIZE(TYPEATTR, 76, 96, 4, 8);
ZEPRTL_WINDOWS_AT(TYPEATTR, guid, 0, 0);
ZEPRTL_WINDOWS_AT(TYPEATTR, lcid, 16, 16);
ZEPRTL_WINDOWS_AT(TYPEATTR, dwReserved, 20, 20);
ZEPRTL_WINDOWS_AT(TYPEATTR, memidConstructor, 24, 24);
ZEPRTL_WINDOWS_AT(TYPEATTR, memidDestructor, 28, 28);
ZEPRTL_WINDOWS_AT(TYPEATTR, lpstrSchema, 32, 32);
ZEPRTL_WINDOWS_AT(TYPEATTR, cbSizeInstance, 36, 40);
ZEPRTL_WINDOWS_AT(TYPEATTR, typekind, 40, 44);
ZEPRTL_WINDOWS_AT(TYPEATTR, cFuncs, 44, 48);
ZEPRTL_WINDOWS_AT(TYPEATTR, cVars, 46, 50);
ZEPRTL_WINDOWS_AT(TYPEATTR, cImplTypes, 48, 52);
ZEPRTL_WINDOWS_AT(TYPEATTR, cbSizeVft, 50, 54);
ZEPRTL_WINDOWS_AT(TYPEATTR, cbAlignment, 52, 56);
ZEPRTL_WINDOWS_AT(TYPEATTR, wTypeFlags, 54, 58);
ZEPRTL_WINDOWS_AT(TYPEATTR, wMajorVerNum, 56, 60);
ZEPRTL_WINDOWS_AT(TYPEATTR, wMinorVerNum, 58, 62);
ZEPRTL_WINDOWS_AT(TYPEATTR, tdescAlias, 60, 64);
ZEPRTL_WINDOWS_AT(TYPEATTR, idldescType, 68, 80);

ZEPRTL_WINDOWS_SIZE(FUNCDESC, 52, 88, 4, 8);
ZEPRTL_WINDOWS_AT(FUNCDESC, memid, 0, 0);
ZEPRTL_WINDOWS_AT(FUNCDESC, lprgscode, 4, 8);
ZEPRTL_WINDOWS_AT(FUNCDESC, lprgelemdescParam, 8, 16);
ZEPRTL_WINDOWS_AT(FUNCDESC, funckind, 12, 24);
ZEPRTL_WINDOWS_AT(FUNCDESC, invkind, 16, 28);
ZEPRTL_WINDOWS_AT(FUNCDESC, callconv, 20, 32);
ZEPRTL_WINDOWS_AT(FUNCDESC, cParams, 24, 36);
ZEPRTL_WINDOWS_AT(FUNCDESC, cParamsOpt, 26, 38);
ZEPRTL_WINDOWS_AT(FUNCDESC, oVft, 28, 40);
ZEPRTL_WINDOWS_AT(FUNCDESC, cScodes, 30, 42);
ZEPRTL_WINDOWS_AT(FUNCDESC, elemdescFunc, 32, 48);
ZEPRTL_WINDOWS_AT(FUNCDESC, wFuncFlags, 48, 80);

ZEPRTL_WINDOWS_SIZE(VARDESC, 36, 64, 4, 8);
ZEPRTL_WINDOWS_AT(VARDESC, memid, 0, 0);
ZEPRTL_WINDOWS_AT(VARDESC, lpstrSchema, 4, 8);
ZEPRTL_WINDOWS_AT(VARDESC, oInst, 8, 16);
ZEPRTL_WINDOWS_AT(VARDESC, lpvarValue, 8, 16);
ZEPRTL_WINDOWS_AT(VARDESC, elemdescVar, 12, 24);
ZEPRTL_WINDOWS_AT(VARDESC, wVarFlags, 28, 56);
ZEPRTL_WINDOWS_AT(VARDESC, varkind, 32, 60);

ZEPRTL_WINDOWS_SIZE(TLIBATTR, 32, 32, 4, 4);
ZEPRTL_WINDOWS_AT(TLIBATTR, guid, 0, 0);
ZEPRTL_WINDOWS_AT(TLIBATTR, lcid, 16, 16);
ZEPRTL_WINDOWS_AT(TLIBATTR, syskind, 20, 20);
ZEPRTL_WINDOWS_AT(TLIBATTR, wMajorVerNum, 24, 24);
ZEPRTL_WINDOWS_AT(TLIBATTR, wMinorVerNum, 26, 26);
ZEPRTL_WINDOWS_AT(TLIBATTR, wLibFlags, 28, 28);

// The kernel and registry records the server hands to the system.
ZEPRTL_WINDOWS_SIZE(GUID, 16, 16, 4, 4);
ZEPRTL_WINDOWS_SIZE(FILETIME, 8, 8, 4, 4);
ZEPRTL_WINDOWS_SIZE(SECURITY_ATTRIBUTES, 12, 24, 4, 8);
ZEPRTL_WINDOWS_AT(SECURITY_ATTRIBUTES, nLength, 0, 0);
ZEPRTL_WINDOWS_AT(SECURITY_ATTRIBUTES, lpSecurityDescriptor, 4, 8);
ZEPRTL_WINDOWS_AT(SECURITY_ATTRIBUTES, bInheritHandle, 8, 16);
