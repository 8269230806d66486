// Base types of the POSIX platform layer: Windows integer widths, results,
// GUIDs and the two COM interfaces every other declaration builds on.
//
// Widths are those of 32-bit Windows whatever the host: LONG, ULONG, DWORD,
// HRESULT, BOOL and LCID are 32-bit, WCHAR is a 16-bit UTF-16 unit, and
// pointer-sized types stay pointer-sized. Interfaces are structs of pure
// virtual methods in slot order with no destructor, so each is one pointer to a
// table of slots, as COM lays them out.

#ifndef ZEPRTL_PLATFORM_TYPES_H_
#define ZEPRTL_PLATFORM_TYPES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

// ---------------------------------------------------------------------------
// Calling conventions and linkage
// ---------------------------------------------------------------------------

// Calling conventions are those of the host ABI on POSIX.
#define WINAPI
#define WINAPIV
#define STDMETHODCALLTYPE
#define STDAPICALLTYPE
#define STDAPI extern "C" HRESULT STDAPICALLTYPE

// Symbols of the platform library that other modules call.
#define ZEPRTL_PLATFORM_API __attribute__((visibility("default")))

// UTF-16 literals: u"..." on POSIX, where WCHAR is char16_t.
#define ZEPRTL_WTEXT(s) u##s

// ---------------------------------------------------------------------------
// Integer types
// ---------------------------------------------------------------------------

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int32_t BOOL;
typedef uint8_t BOOLEAN;
typedef char CHAR;
typedef char16_t WCHAR;
typedef WCHAR OLECHAR;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef DWORD LCID;
typedef LONG HRESULT;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef ULONG_PTR DWORD_PTR;
typedef ULONG_PTR SIZE_T;

typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BYTE* LPBYTE;
typedef const BYTE* LPCBYTE;
typedef DWORD* LPDWORD;
typedef LONG* PLONG;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;

#define TRUE 1
#define FALSE 0

// An opaque handle. Each kind is a distinct pointer type, as with STRICT.
#define ZEPRTL_DECLARE_HANDLE(name) \
  struct name##__;                  \
  typedef struct name##__* name
typedef void* HANDLE;
ZEPRTL_DECLARE_HANDLE(HINSTANCE);
typedef HINSTANCE HMODULE;
ZEPRTL_DECLARE_HANDLE(HRSRC);
typedef HANDLE HGLOBAL;
ZEPRTL_DECLARE_HANDLE(HKEY);
typedef HKEY* PHKEY;

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
typedef FILETIME* PFILETIME;

// ---------------------------------------------------------------------------
// Results
// ---------------------------------------------------------------------------

#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#define MAKE_HRESULT(sev, fac, code)                     \
  static_cast<HRESULT>((static_cast<ULONG>(sev) << 31) | \
                       (static_cast<ULONG>(fac) << 16) | \
                       static_cast<ULONG>(code))
#define FACILITY_WIN32 7
#define FACILITY_ITF 4
#define FACILITY_DISPATCH 2
#define HRESULT_CODE(hr) ((hr)&0xFFFF)

// The HRESULT of a Win32 error code: 0 stays 0, others become 0x8007xxxx.
inline HRESULT HRESULT_FROM_WIN32(DWORD error) {
  return static_cast<LONG>(error) <= 0
             ? static_cast<HRESULT>(error)
             : static_cast<HRESULT>((error & 0x0000FFFFu) | 0x80070000u);
}

#define ZEPRTL_HR(v) static_cast<HRESULT>(static_cast<ULONG>(v))

#define S_OK ZEPRTL_HR(0x00000000)
#define S_FALSE ZEPRTL_HR(0x00000001)
#define E_NOTIMPL ZEPRTL_HR(0x80004001)
#define E_NOINTERFACE ZEPRTL_HR(0x80004002)
#define E_POINTER ZEPRTL_HR(0x80004003)
#define E_ABORT ZEPRTL_HR(0x80004004)
#define E_FAIL ZEPRTL_HR(0x80004005)
#define E_UNEXPECTED ZEPRTL_HR(0x8000FFFF)
#define E_ACCESSDENIED ZEPRTL_HR(0x80070005)
#define E_HANDLE ZEPRTL_HR(0x80070006)
#define E_OUTOFMEMORY ZEPRTL_HR(0x8007000E)
#define E_INVALIDARG ZEPRTL_HR(0x80070057)
#define CLASS_E_NOAGGREGATION ZEPRTL_HR(0x80040110)
#define CLASS_E_CLASSNOTAVAILABLE ZEPRTL_HR(0x80040111)

// Win32 error codes used by the platform and the server.
#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_BAD_FORMAT 11L
#define ERROR_INVALID_DATA 13L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_WRITE_FAULT 29L
#define ERROR_READ_FAULT 30L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_CALL_NOT_IMPLEMENTED 120L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_BAD_EXE_FORMAT 193L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_NOACCESS 998L
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#define ERROR_RESOURCE_LANG_NOT_FOUND 1815L
#define ERROR_BADDB 1009L
#define ERROR_BADKEY 1010L
#define ERROR_CANTOPEN 1011L
#define ERROR_CANTREAD 1012L
#define ERROR_CANTWRITE 1013L
#define ERROR_REGISTRY_CORRUPT 1015L
#define ERROR_REGISTRY_IO_FAILED 1016L
#define ERROR_KEY_DELETED 1018L
#define ERROR_CHILD_MUST_BE_VOLATILE 1021L

// ---------------------------------------------------------------------------
// GUIDs
// ---------------------------------------------------------------------------

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
static_assert(sizeof(GUID) == 16, "a GUID is 16 bytes");
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef IID* LPIID;
typedef CLSID* LPCLSID;

// Two GUIDs are equal when all 16 bytes are equal. A comparison of a fixed
// 16 bytes, which compilers turn into two word comparisons: interface tables
// and class tables compare GUIDs on every request.
inline BOOL IsEqualGUID(REFGUID a, REFGUID b) {
  return std::memcmp(&a, &b, sizeof(GUID)) == 0 ? TRUE : FALSE;
}
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b) != 0; }
inline bool operator!=(REFGUID a, REFGUID b) { return !(a == b); }

extern "C" {
extern ZEPRTL_PLATFORM_API const IID IID_IUnknown;
extern ZEPRTL_PLATFORM_API const IID IID_IClassFactory;
extern ZEPRTL_PLATFORM_API const IID IID_IDispatch;
extern ZEPRTL_PLATFORM_API const GUID GUID_NULL;
}

// ---------------------------------------------------------------------------
// COM base interfaces
// ---------------------------------------------------------------------------

struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
typedef IUnknown* LPUNKNOWN;

struct IClassFactory : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid,
                                                   void** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;
};

#endif  // ZEPRTL_PLATFORM_TYPES_H_
