// OLE Automation services of the POSIX platform layer: BSTR strings, VARIANTs
// and their conversions, compiled type libraries (ITypeLib, ITypeInfo) with
// late-bound calls, their registration, and per-thread error information.
//
// Records keep the field names, order and widths of their Windows
// counterparts, pointer-sized where Windows has pointers. Interfaces are
// structs of pure virtual methods in slot order with no destructor.
// Thread safety: every function may be called from any thread. Type library
// and type information objects are immutable after loading and may be used
// from several threads at once. Error information is per thread.

#ifndef ZEPRTL_PLATFORM_AUTOMATION_H_
#define ZEPRTL_PLATFORM_AUTOMATION_H_

#include "platform/types.h"

// ---------------------------------------------------------------------------
// Basic automation types
// ---------------------------------------------------------------------------

typedef OLECHAR* BSTR;
typedef BSTR* LPBSTR;
typedef short VARIANT_BOOL;
typedef float FLOAT;
typedef double DOUBLE;
typedef double DATE;
typedef LONG SCODE;
typedef LONG DISPID;
typedef DISPID MEMBERID;
typedef DWORD HREFTYPE;
typedef unsigned short VARTYPE;

#define VARIANT_TRUE (static_cast<VARIANT_BOOL>(-1))
#define VARIANT_FALSE (static_cast<VARIANT_BOOL>(0))

// A currency amount: a 64-bit integer scaled by 10,000. Like every record
// holding a 64-bit integer or a double, it aligns to 8 as on Windows, also
// in the 32-bit build, whose System V ABI would align it to 4.
union alignas(8) CY {
  struct {
    ULONG Lo;
    LONG Hi;
  };
  LONGLONG int64;
};

enum VARENUM {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_PTR = 26,
  VT_SAFEARRAY = 27,
  VT_CARRAY = 28,
  VT_USERDEFINED = 29,
  VT_LPSTR = 30,
  VT_LPWSTR = 31,
  VT_RECORD = 36,
  VT_INT_PTR = 37,
  VT_UINT_PTR = 38,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_RESERVED = 0x8000,
  VT_TYPEMASK = 0x0FFF,
};

// ---------------------------------------------------------------------------
// Interfaces declared further down, used by records
// ---------------------------------------------------------------------------

struct IDispatch;
struct ITypeInfo;
struct ITypeLib;
struct ITypeComp;
struct IErrorInfo;
struct IRecordInfo;
struct SAFEARRAY;

// ---------------------------------------------------------------------------
// VARIANT
// ---------------------------------------------------------------------------

// The type tag, three reserved words and a value whose member `vt` selects.
// With VT_BYREF the value is a pointer to storage of the tagged type.
// Aligned to 8 on both widths, for its 64-bit members, as on Windows: a
// record that holds one (PARAMDESCEX) keeps the Windows layout.
struct alignas(8) VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    CY cyVal;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    BYTE* pbVal;
    SHORT* piVal;
    LONG* plVal;
    LONGLONG* pllVal;
    FLOAT* pfltVal;
    DOUBLE* pdblVal;
    VARIANT_BOOL* pboolVal;
    SCODE* pscode;
    CY* pcyVal;
    DATE* pdate;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    SAFEARRAY** pparray;
    VARIANT* pvarVal;
    PVOID byref;
    CHAR cVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
    CHAR* pcVal;
    USHORT* puiVal;
    ULONG* pulVal;
    ULONGLONG* pullVal;
    INT* pintVal;
    UINT* puintVal;
    struct {
      PVOID pvRecord;
      IRecordInfo* pRecInfo;
    } brecVal;
  };
};
typedef VARIANT VARIANTARG;
typedef VARIANT* LPVARIANT;
typedef VARIANT* LPVARIANTARG;
static_assert(sizeof(VARIANT) == 8 + 2 * sizeof(void*) ||
                  (sizeof(void*) == 4 && sizeof(VARIANT) == 16),
              "VARIANT has the Windows layout");

#define V_VT(v) ((v)->vt)
#define V_I1(v) ((v)->cVal)
#define V_UI1(v) ((v)->bVal)
#define V_I2(v) ((v)->iVal)
#define V_UI2(v) ((v)->uiVal)
#define V_I4(v) ((v)->lVal)
#define V_UI4(v) ((v)->ulVal)
#define V_I8(v) ((v)->llVal)
#define V_UI8(v) ((v)->ullVal)
#define V_INT(v) ((v)->intVal)
#define V_UINT(v) ((v)->uintVal)
#define V_R4(v) ((v)->fltVal)
#define V_R8(v) ((v)->dblVal)
#define V_BOOL(v) ((v)->boolVal)
#define V_BSTR(v) ((v)->bstrVal)
#define V_ERROR(v) ((v)->scode)
#define V_UNKNOWN(v) ((v)->punkVal)
#define V_DISPATCH(v) ((v)->pdispVal)
#define V_BYREF(v) ((v)->byref)

// VariantChangeType flags.
#define VARIANT_NOVALUEPROP 0x01
#define VARIANT_ALPHABOOL 0x02
#define VARIANT_NOUSEROVERRIDE 0x04
#define VARIANT_LOCALBOOL 0x10

// ---------------------------------------------------------------------------
// Dispatch records and constants
// ---------------------------------------------------------------------------

#define DISPID_UNKNOWN (-1)
#define DISPID_VALUE 0
#define DISPID_PROPERTYPUT (-3)
#define DISPID_NEWENUM (-4)
#define DISPID_EVALUATE (-5)
#define DISPID_CONSTRUCTOR (-6)
#define DISPID_DESTRUCTOR (-7)
#define DISPID_COLLECT (-8)
#define MEMBERID_NIL DISPID_UNKNOWN

#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8

// Arguments of a late-bound call. `rgvarg` holds them in reverse order: the
// last argument first. The first `cNamedArgs` entries are the named ones, whose
// DISPIDs stand in `rgdispidNamedArgs`.
struct DISPPARAMS {
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  PVOID pvReserved;
  HRESULT(STDAPICALLTYPE* pfnDeferredFillIn)(EXCEPINFO* info);
  SCODE scode;
};
typedef EXCEPINFO* LPEXCEPINFO;

// ---------------------------------------------------------------------------
// Type descriptions
// ---------------------------------------------------------------------------

enum TYPEKIND {
  TKIND_ENUM = 0,
  TKIND_RECORD,
  TKIND_MODULE,
  TKIND_INTERFACE,
  TKIND_DISPATCH,
  TKIND_COCLASS,
  TKIND_ALIAS,
  TKIND_UNION,
  TKIND_MAX
};

enum SYSKIND { SYS_WIN16 = 0, SYS_WIN32, SYS_MAC, SYS_WIN64 };

enum FUNCKIND {
  FUNC_VIRTUAL = 0,
  FUNC_PUREVIRTUAL,
  FUNC_NONVIRTUAL,
  FUNC_STATIC,
  FUNC_DISPATCH
};

enum INVOKEKIND {
  INVOKE_FUNC = 1,
  INVOKE_PROPERTYGET = 2,
  INVOKE_PROPERTYPUT = 4,
  INVOKE_PROPERTYPUTREF = 8
};

enum CALLCONV {
  CC_FASTCALL = 0,
  CC_CDECL = 1,
  CC_MSCPASCAL,
  CC_PASCAL = CC_MSCPASCAL,
  CC_MACPASCAL,
  CC_STDCALL,
  CC_FPFASTCALL,
  CC_SYSCALL,
  CC_MPWCDECL,
  CC_MPWPASCAL,
  CC_MAX
};

enum VARKIND { VAR_PERINSTANCE = 0, VAR_STATIC, VAR_CONST, VAR_DISPATCH };

enum LIBFLAGS {
  LIBFLAG_FRESTRICTED = 0x1,
  LIBFLAG_FCONTROL = 0x2,
  LIBFLAG_FHIDDEN = 0x4,
  LIBFLAG_FHASDISKIMAGE = 0x8
};

enum TYPEFLAGS {
  TYPEFLAG_FAPPOBJECT = 0x1,
  TYPEFLAG_FCANCREATE = 0x2,
  TYPEFLAG_FLICENSED = 0x4,
  TYPEFLAG_FPREDECLID = 0x8,
  TYPEFLAG_FHIDDEN = 0x10,
  TYPEFLAG_FCONTROL = 0x20,
  TYPEFLAG_FDUAL = 0x40,
  TYPEFLAG_FNONEXTENSIBLE = 0x80,
  TYPEFLAG_FOLEAUTOMATION = 0x100,
  TYPEFLAG_FRESTRICTED = 0x200,
  TYPEFLAG_FAGGREGATABLE = 0x400,
  TYPEFLAG_FREPLACEABLE = 0x800,
  TYPEFLAG_FDISPATCHABLE = 0x1000,
  TYPEFLAG_FREVERSEBIND = 0x2000,
  TYPEFLAG_FPROXY = 0x4000
};

enum FUNCFLAGS {
  FUNCFLAG_FRESTRICTED = 0x1,
  FUNCFLAG_FSOURCE = 0x2,
  FUNCFLAG_FBINDABLE = 0x4,
  FUNCFLAG_FREQUESTEDIT = 0x8,
  FUNCFLAG_FDISPLAYBIND = 0x10,
  FUNCFLAG_FDEFAULTBIND = 0x20,
  FUNCFLAG_FHIDDEN = 0x40,
  FUNCFLAG_FUSESGETLASTERROR = 0x80,
  FUNCFLAG_FDEFAULTCOLLELEM = 0x100,
  FUNCFLAG_FUIDEFAULT = 0x200,
  FUNCFLAG_FNONBROWSABLE = 0x400,
  FUNCFLAG_FREPLACEABLE = 0x800,
  FUNCFLAG_FIMMEDIATEBIND = 0x1000
};

enum VARFLAGS {
  VARFLAG_FREADONLY = 0x1,
  VARFLAG_FSOURCE = 0x2,
  VARFLAG_FBINDABLE = 0x4,
  VARFLAG_FREQUESTEDIT = 0x8,
  VARFLAG_FDISPLAYBIND = 0x10,
  VARFLAG_FDEFAULTBIND = 0x20,
  VARFLAG_FHIDDEN = 0x40,
  VARFLAG_FRESTRICTED = 0x80
};

#define IMPLTYPEFLAG_FDEFAULT 0x1
#define IMPLTYPEFLAG_FSOURCE 0x2
#define IMPLTYPEFLAG_FRESTRICTED 0x4
#define IMPLTYPEFLAG_FDEFAULTVTABLE 0x8

#define PARAMFLAG_NONE 0x00
#define PARAMFLAG_FIN 0x01
#define PARAMFLAG_FOUT 0x02
#define PARAMFLAG_FLCID 0x04
#define PARAMFLAG_FRETVAL 0x08
#define PARAMFLAG_FOPT 0x10
#define PARAMFLAG_FHASDEFAULT 0x20
#define PARAMFLAG_FHASCUSTDATA 0x40

#define IDLFLAG_NONE PARAMFLAG_NONE
#define IDLFLAG_FIN PARAMFLAG_FIN
#define IDLFLAG_FOUT PARAMFLAG_FOUT
#define IDLFLAG_FLCID PARAMFLAG_FLCID
#define IDLFLAG_FRETVAL PARAMFLAG_FRETVAL

struct ARRAYDESC;

// A type: `vt`, and for VT_PTR and VT_SAFEARRAY the pointee or element
// (`lptdesc`), for VT_CARRAY the array (`lpadesc`), for VT_USERDEFINED the
// reference to the type information (`hreftype`).
struct TYPEDESC {
  union {
    TYPEDESC* lptdesc;
    ARRAYDESC* lpadesc;
    HREFTYPE hreftype;
  };
  VARTYPE vt;
};

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

struct ARRAYDESC {
  TYPEDESC tdescElem;
  USHORT cDims;
  SAFEARRAYBOUND rgbounds[1];
};

struct PARAMDESCEX {
  ULONG cBytes;
  VARIANTARG varDefaultValue;
};
typedef PARAMDESCEX* LPPARAMDESCEX;

struct PARAMDESC {
  LPPARAMDESCEX pparamdescex;
  USHORT wParamFlags;
};

struct IDLDESC {
  ULONG_PTR dwReserved;
  USHORT wIDLFlags;
};

struct ELEMDESC {
  TYPEDESC tdesc;
  union {
    IDLDESC idldesc;
    PARAMDESC paramdesc;
  };
};

struct TYPEATTR {
  GUID guid;
  LCID lcid;
  DWORD dwReserved;
  MEMBERID memidConstructor;
  MEMBERID memidDestructor;
  LPOLESTR lpstrSchema;
  ULONG cbSizeInstance;
  TYPEKIND typekind;
  WORD cFuncs;
  WORD cVars;
  WORD cImplTypes;
  WORD cbSizeVft;
  WORD cbAlignment;
  WORD wTypeFlags;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  TYPEDESC tdescAlias;
  IDLDESC idldescType;
};
typedef TYPEATTR* LPTYPEATTR;

// One function. `oVft` is the byte offset of its slot in the process's own
// table of slots (the slot index times the pointer size of this process).
struct FUNCDESC {
  MEMBERID memid;
  SCODE* lprgscode;
  ELEMDESC* lprgelemdescParam;
  FUNCKIND funckind;
  INVOKEKIND invkind;
  CALLCONV callconv;
  SHORT cParams;
  SHORT cParamsOpt;
  SHORT oVft;
  SHORT cScodes;
  ELEMDESC elemdescFunc;
  WORD wFuncFlags;
};
typedef FUNCDESC* LPFUNCDESC;

struct VARDESC {
  MEMBERID memid;
  LPOLESTR lpstrSchema;
  union {
    ULONG oInst;
    VARIANT* lpvarValue;
  };
  ELEMDESC elemdescVar;
  WORD wVarFlags;
  VARKIND varkind;
};
typedef VARDESC* LPVARDESC;

struct TLIBATTR {
  GUID guid;
  LCID lcid;
  SYSKIND syskind;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
};
typedef TLIBATTR* LPTLIBATTR;

// ---------------------------------------------------------------------------
// Results
// ---------------------------------------------------------------------------

#define DISP_E_UNKNOWNINTERFACE ZEPRTL_HR(0x80020001)
#define DISP_E_MEMBERNOTFOUND ZEPRTL_HR(0x80020003)
#define DISP_E_PARAMNOTFOUND ZEPRTL_HR(0x80020004)
#define DISP_E_TYPEMISMATCH ZEPRTL_HR(0x80020005)
#define DISP_E_UNKNOWNNAME ZEPRTL_HR(0x80020006)
#define DISP_E_NONAMEDARGS ZEPRTL_HR(0x80020007)
#define DISP_E_BADVARTYPE ZEPRTL_HR(0x80020008)
#define DISP_E_EXCEPTION ZEPRTL_HR(0x80020009)
#define DISP_E_OVERFLOW ZEPRTL_HR(0x8002000A)
#define DISP_E_BADINDEX ZEPRTL_HR(0x8002000B)
#define DISP_E_UNKNOWNLCID ZEPRTL_HR(0x8002000C)
#define DISP_E_ARRAYISLOCKED ZEPRTL_HR(0x8002000D)
#define DISP_E_BADPARAMCOUNT ZEPRTL_HR(0x8002000E)
#define DISP_E_PARAMNOTOPTIONAL ZEPRTL_HR(0x8002000F)
#define DISP_E_BADCALLEE ZEPRTL_HR(0x80020010)
#define DISP_E_NOTACOLLECTION ZEPRTL_HR(0x80020011)

#define TYPE_E_BUFFERTOOSMALL ZEPRTL_HR(0x80028016)
#define TYPE_E_FIELDNOTFOUND ZEPRTL_HR(0x80028017)
#define TYPE_E_INVDATAREAD ZEPRTL_HR(0x80028018)
#define TYPE_E_UNSUPFORMAT ZEPRTL_HR(0x80028019)
#define TYPE_E_REGISTRYACCESS ZEPRTL_HR(0x8002801C)
#define TYPE_E_LIBNOTREGISTERED ZEPRTL_HR(0x8002801D)
#define TYPE_E_UNDEFINEDTYPE ZEPRTL_HR(0x80028027)
#define TYPE_E_QUALIFIEDNAMEDISALLOWED ZEPRTL_HR(0x80028028)
#define TYPE_E_INVALIDSTATE ZEPRTL_HR(0x80028029)
#define TYPE_E_WRONGTYPEKIND ZEPRTL_HR(0x8002802A)
#define TYPE_E_ELEMENTNOTFOUND ZEPRTL_HR(0x8002802B)
#define TYPE_E_AMBIGUOUSNAME ZEPRTL_HR(0x8002802C)
#define TYPE_E_NAMECONFLICT ZEPRTL_HR(0x8002802D)
#define TYPE_E_UNKNOWNLCID ZEPRTL_HR(0x8002802E)
#define TYPE_E_DLLFUNCTIONNOTFOUND ZEPRTL_HR(0x8002802F)
#define TYPE_E_BADMODULEKIND ZEPRTL_HR(0x800288BD)
#define TYPE_E_SIZETOOBIG ZEPRTL_HR(0x800288C5)
#define TYPE_E_DUPLICATEID ZEPRTL_HR(0x800288C6)
#define TYPE_E_INVALIDID ZEPRTL_HR(0x800288CF)
#define TYPE_E_TYPEMISMATCH ZEPRTL_HR(0x80028CA0)
#define TYPE_E_OUTOFBOUNDS ZEPRTL_HR(0x80028CA1)
#define TYPE_E_IOERROR ZEPRTL_HR(0x80028CA2)
#define TYPE_E_CANTCREATETMPFILE ZEPRTL_HR(0x80028CA3)
#define TYPE_E_CANTLOADLIBRARY ZEPRTL_HR(0x80029C4A)
#define TYPE_E_INCONSISTENTPROPFUNCS ZEPRTL_HR(0x80029C83)
#define TYPE_E_CIRCULARTYPE ZEPRTL_HR(0x80029C84)

// ---------------------------------------------------------------------------
// Locales
// ---------------------------------------------------------------------------

#define LANG_NEUTRAL 0x00
#define LANG_ENGLISH 0x09
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(p, s) ((static_cast<WORD>(s) << 10) | static_cast<WORD>(p))
#define PRIMARYLANGID(l) (static_cast<WORD>(l) & 0x3FF)
#define SUBLANGID(l) (static_cast<WORD>(l) >> 10)
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_NEUTRAL 0x0000

// ---------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------

extern "C" {
extern ZEPRTL_PLATFORM_API const IID IID_ITypeInfo;
extern ZEPRTL_PLATFORM_API const IID IID_ITypeLib;
extern ZEPRTL_PLATFORM_API const IID IID_ITypeComp;
extern ZEPRTL_PLATFORM_API const IID IID_IErrorInfo;
}

struct IDispatch : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale,
                                                ITypeInfo** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names,
                                                  UINT count, LCID locale,
                                                  DISPID* ids) = 0;
  virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID iid,
                                           LCID locale, WORD flags,
                                           DISPPARAMS* params, VARIANT* result,
                                           EXCEPINFO* exception,
                                           UINT* argumentError) = 0;
};
typedef IDispatch* LPDISPATCH;

// Our type information implements every slot; GetTypeComp, AddressOfMember,
// CreateInstance, GetMops and GetDllEntry answer E_NOTIMPL or the documented
// "not applicable" error, since nothing here binds that way.
struct ITypeInfo : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVarDesc(UINT index, VARDESC** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNames(MEMBERID member, BSTR* names,
                                             UINT maxNames, UINT* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index,
                                                         HREFTYPE* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index,
                                                     INT* flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* names, UINT count,
                                                  MEMBERID* ids) = 0;
  virtual HRESULT STDMETHODCALLTYPE Invoke(PVOID instance, MEMBERID member,
                                           WORD flags, DISPPARAMS* params,
                                           VARIANT* result,
                                           EXCEPINFO* exception,
                                           UINT* argumentError) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID member,
                                                     BSTR* name,
                                                     BSTR* docString,
                                                     DWORD* helpContext,
                                                     BSTR* helpFile) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID member,
                                                INVOKEKIND kind, BSTR* dll,
                                                BSTR* name, WORD* ordinal) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE reference,
                                                   ITypeInfo** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID member,
                                                    INVOKEKIND kind,
                                                    PVOID* address) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid,
                                                   PVOID* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMops(MEMBERID member, BSTR* mops) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** library,
                                                         UINT* index) = 0;
  virtual void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* attributes) = 0;
  virtual void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* function) = 0;
  virtual void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC* variable) = 0;
};
typedef ITypeInfo* LPTYPEINFO;

// GetTypeComp answers E_NOTIMPL. IsName and FindName ignore the hash value.
struct ITypeLib : public IUnknown {
  virtual UINT STDMETHODCALLTYPE GetTypeInfoCount() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index,
                                                ITypeInfo** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index,
                                                    TYPEKIND* kind) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid,
                                                      ITypeInfo** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* name,
                                                     BSTR* docString,
                                                     DWORD* helpContext,
                                                     BSTR* helpFile) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsName(LPOLESTR name, ULONG hash,
                                           BOOL* found) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindName(LPOLESTR name, ULONG hash,
                                             ITypeInfo** infos,
                                             MEMBERID* members,
                                             USHORT* found) = 0;
  virtual void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* attributes) = 0;
};
typedef ITypeLib* LPTYPELIB;

struct IErrorInfo : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* helpFile) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* helpContext) = 0;
};

// ---------------------------------------------------------------------------
// Functions
// ---------------------------------------------------------------------------

extern "C" {

// BSTR: UTF-16 text preceded by its length in bytes (32-bit) and followed by
// a NUL unit; the pointer addresses the first unit. A null BSTR is the empty
// string. Null on allocation failure.
ZEPRTL_PLATFORM_API BSTR STDAPICALLTYPE SysAllocString(const OLECHAR* text);
// `units` units of `text` (or of zeros when `text` is null) and a NUL.
ZEPRTL_PLATFORM_API BSTR STDAPICALLTYPE SysAllocStringLen(const OLECHAR* text,
                                                          UINT units);
ZEPRTL_PLATFORM_API void STDAPICALLTYPE SysFreeString(BSTR text);
// Length in UTF-16 units; 0 for null.
ZEPRTL_PLATFORM_API UINT STDAPICALLTYPE SysStringLen(BSTR text);
ZEPRTL_PLATFORM_API UINT STDAPICALLTYPE SysStringByteLen(BSTR text);

// VARIANTs. VariantClear frees what the variant owns (a BSTR, a reference on
// an interface) and leaves it VT_EMPTY; DISP_E_BADVARTYPE for a type it does
// not know. VariantCopy clears `destination` and copies `source` deeply.
ZEPRTL_PLATFORM_API void STDAPICALLTYPE VariantInit(VARIANTARG* variant);
ZEPRTL_PLATFORM_API HRESULT STDAPICALLTYPE VariantClear(VARIANTARG* variant);
ZEPRTL_PLATFORM_API HRESULT STDAPICALLTYPE
VariantCopy(VARIANTARG* destination, const VARIANTARG* source);
// Converts between VT_EMPTY, the integer types, VT_R4, VT_R8, VT_BOOL,
// VT_BSTR and VT_ERROR (a VT_BYREF source is read through); the interface
// types convert among themselves by QueryInterface. `destination` may be
// `source`. DISP_E_OVERFLOW when the value does not fit, DISP_E_TYPEMISMATCH
// for text that is no number and for pairs that do not convert; on failure
// `destination` is unchanged.
ZEPRTL_PLATFORM_API HRESULT STDAPICALLTYPE
VariantChangeType(VARIANTARG* destination, const VARIANTARG* source,
                  USHORT flags, VARTYPE type);
ZEPRTL_PLATFORM_API HRESULT STDAPICALLTYPE
VariantChangeTypeEx(VARIANTARG* destination, const VARIANTARG* source,
                    LCID locale, USHORT flags, VARTYPE type);

// Parses a whole number: leading and trailing blanks, a sign, decimal digits
// with an optional fraction (rounded half to even), or "&H" hexadecimal or
// "&O" octal digits (two's complement: "&HFFFFFFFF" is -1). S_OK;
// DISP_E_OVERFLOW outside the signed 32-bit range; DISP_E_TYPEMISMATCH for
// text that is no number; E_INVALIDARG for a null pointer. `*out` is written
// only on success.
ZEPRTL_PLATFORM_API HRESULT STDAPICALLTYPE VarI4FromStr(const OLECHAR* text,
                                                        LCID locale,
                                                        ULONG flags, LONG* out);

// Loads a type library from `file`: a compiled type library, or a module
// (ELF or PE) whose "TYPELIB" resource 1 holds one. The name "stdole2.tlb"
// without a directory is the OLE Automation library that the platform carries.
// Libraries are shared per path while referenced. TYPE_E_CANTLOADLIBRARY when
// the file does not exist or holds no type library; TYPE_E_INVDATAREAD or
// TYPE_E_UNSUPFORMAT for a damaged one. The library is not registered.
ZEPRTL_PLATFORM_API HRESULT STDAPICALLTYPE LoadTypeLib(LPCOLESTR file,
                                                       ITypeLib** out);
// Finds a registered library: the given major version with the highest minor
// version at least `minor`, the locale exact, else its primary language, else
// neutral (LOCALE_USER_DEFAULT and LOCALE_SYSTEM_DEFAULT stand for 0x0409),
// the path of this process's system kind first, then "win32".
// TYPE_E_LIBNOTREGISTERED when none is registered.
ZEPRTL_PLATFORM_API HRESULT STDAPICALLTYPE QueryPathOfRegTypeLib(
    REFGUID library, WORD major, WORD minor, LCID locale, BSTR* path);
ZEPRTL_PLATFORM_API HRESULT STDAPICALLTYPE LoadRegTypeLib(
    REFGUID library, WORD major, WORD minor, LCID locale, ITypeLib** out);
// Records the library under HKEY_CLASSES_ROOT\TypeLib and its automation
// interfaces under HKEY_CLASSES_ROOT\Interface. `helpDirectory` may be null.
// TYPE_E_REGISTRYACCESS when the registry refuses a write.
ZEPRTL_PLATFORM_API HRESULT STDAPICALLTYPE
RegisterTypeLib(ITypeLib* library, LPCOLESTR fullPath, LPCOLESTR helpDirectory);
// Removes what RegisterTypeLib wrote for this version, locale and system
// kind. TYPE_E_LIBNOTREGISTERED when that is not registered.
ZEPRTL_PLATFORM_API HRESULT STDAPICALLTYPE UnRegisterTypeLib(
    REFGUID library, WORD major, WORD minor, LCID locale, SYSKIND kind);

// Describes import `index` of a library that this platform loaded (through
// LoadTypeLib or LoadRegTypeLib): the identifier, version and file name that
// its import record holds, the name as stored (e.g. "StdOle2.tlb", read in
// the ANSI code page). `fileName` receives a BSTR for the caller to free.
// S_OK; TYPE_E_ELEMENTNOTFOUND past the last import; E_INVALIDARG for a null
// pointer or a library of another maker; E_OUTOFMEMORY.
ZEPRTL_PLATFORM_API HRESULT STDAPICALLTYPE
ZeprtlGetTypeLibImport(ITypeLib* library, UINT index, GUID* libid, WORD* major,
                       WORD* minor, BSTR* fileName);

// The calling thread's error information. SetErrorInfo(0, null) clears it;
// GetErrorInfo hands it to the caller (S_OK) and clears it, or answers S_FALSE
// with a null pointer when there is none.
ZEPRTL_PLATFORM_API HRESULT STDAPICALLTYPE SetErrorInfo(ULONG reserved,
                                                        IErrorInfo* info);
ZEPRTL_PLATFORM_API HRESULT STDAPICALLTYPE GetErrorInfo(ULONG reserved,
                                                        IErrorInfo** out);

}  // extern "C"

#endif  // ZEPRTL_PLATFORM_AUTOMATION_H_
