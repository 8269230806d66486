// Object activation of the POSIX platform layer: the COM library's
// initialisation, class objects and instances of in-process servers found
// through the registry, their unloading, program identifiers and the text
// forms of GUIDs.
//
// A class is found under HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32,
// whose default value is the server's absolute path. Each server file is
// loaded once per process and stays loaded until CoFreeUnusedLibraries finds
// that it answers DllCanUnloadNow with S_OK, or the process ends.
//
// Threading models: there are no apartments and no marshalling. An object is
// created on the calling thread and its methods run on whichever thread calls
// them; the class's ThreadingModel value is not consulted. A class registered
// "Apartment" (ZepProd) must therefore be used by one thread at a time, as
// its own contract says.
//
// Thread safety: every function may be called from any thread. Initialisation
// is counted per thread. The table of loaded servers is shared by all threads
// and locked; a server's load-time code and its DllCanUnloadNow run with that
// lock held and must not call these services (as DllMain must not on
// Windows).

#ifndef ZEPRTL_PLATFORM_COM_H_
#define ZEPRTL_PLATFORM_COM_H_

#include "platform/types.h"

extern "C" {

// ---------------------------------------------------------------------------
// Results
// ---------------------------------------------------------------------------

#define RPC_E_CHANGED_MODE ZEPRTL_HR(0x80010106)
#define REGDB_E_READREGDB ZEPRTL_HR(0x80040150)
#define REGDB_E_WRITEREGDB ZEPRTL_HR(0x80040151)
#define REGDB_E_CLASSNOTREG ZEPRTL_HR(0x80040154)
#define CO_E_NOTINITIALIZED ZEPRTL_HR(0x800401F0)
#define CO_E_CLASSSTRING ZEPRTL_HR(0x800401F3)
#define CO_E_DLLNOTFOUND ZEPRTL_HR(0x800401F8)
#define CO_E_ERRORINDLL ZEPRTL_HR(0x800401F9)

// ---------------------------------------------------------------------------
// Initialisation
// ---------------------------------------------------------------------------

#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_DISABLE_OLE1DDE 0x4
#define COINIT_SPEED_OVER_MEMORY 0x8

// Initialises the COM library on the calling thread for the concurrency
// model in `coInit` (COINIT_APARTMENTTHREADED or COINIT_MULTITHREADED, with
// the two hint flags, which change nothing here). S_OK for the thread's
// first initialisation; S_FALSE when it is already initialised for the same
// model; RPC_E_CHANGED_MODE for the other model; E_INVALIDARG for a non-null
// `reserved` or an unknown flag. S_OK and S_FALSE each count one
// initialisation that one CoUninitialize undoes; failures count none.
ZEPRTL_PLATFORM_API HRESULT STDAPICALLTYPE CoInitializeEx(LPVOID reserved,
                                                          DWORD coInit);
// CoInitializeEx(reserved, COINIT_APARTMENTTHREADED).
ZEPRTL_PLATFORM_API HRESULT STDAPICALLTYPE CoInitialize(LPVOID reserved);
// Undoes one initialisation of the calling thread; the last one ends it, and
// the thread's calls that need initialisation fail again. Nothing on a thread
// that is not initialised. Loaded servers stay loaded.
ZEPRTL_PLATFORM_API void STDAPICALLTYPE CoUninitialize();

// ---------------------------------------------------------------------------
// Activation
// ---------------------------------------------------------------------------

#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_REMOTE_SERVER 0x10
#define CLSCTX_SERVER \
  (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_HANDLER | CLSCTX_SERVER)

// Names a remote machine; only in-process servers exist here, so it is
// accepted and never read.
struct COSERVERINFO;

// The two exports the platform calls in a server.
typedef HRESULT(STDAPICALLTYPE* LPFNGETCLASSOBJECT)(REFCLSID clsid, REFIID iid,
                                                    LPVOID* out);
typedef HRESULT(STDAPICALLTYPE* LPFNCANUNLOADNOW)();

// Hands out the class object of `clsid` from its in-process server, asked
// for `iid`: the server named by the registry is loaded (once per process)
// and its DllGetClassObject answers. *out is null first and receives the
// interface, with one reference for the caller, only on S_OK.
// E_INVALIDARG: null `out`. CO_E_NOTINITIALIZED: the thread is not
// initialised. REGDB_E_CLASSNOTREG: `context` lacks CLSCTX_INPROC_SERVER,
// or the class has no InprocServer32 key or an empty default value there.
// REGDB_E_READREGDB: the registry cannot be read, or the value is no text.
// HRESULT_FROM_WIN32 of ERROR_BAD_PATHNAME (a path that is not absolute),
// ERROR_MOD_NOT_FOUND (no such file), ERROR_ACCESS_DENIED, or
// ERROR_BAD_EXE_FORMAT (the loader refused the file). CO_E_ERRORINDLL: the
// file does not export DllGetClassObject. E_OUTOFMEMORY. Otherwise what
// DllGetClassObject returned.
ZEPRTL_PLATFORM_API HRESULT STDAPICALLTYPE
CoGetClassObject(REFCLSID clsid, DWORD context, COSERVERINFO* serverInfo,
                 REFIID iid, LPVOID* out);
// Makes one instance: the class object for IID_IClassFactory, its
// CreateInstance(outer, iid), and the class object released. *out is null
// first and receives the instance only on S_OK. E_POINTER: null `out`.
// Otherwise CoGetClassObject's failures, then CreateInstance's result
// (E_NOINTERFACE, CLASS_E_NOAGGREGATION, ...) unchanged.
ZEPRTL_PLATFORM_API HRESULT STDAPICALLTYPE CoCreateInstance(
    REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* out);
// Unloads each loaded server whose DllCanUnloadNow answers S_OK, and no
// other: a server without that export, or one that an activation on another
// thread is using at the moment, stays. Needs no initialisation.
ZEPRTL_PLATFORM_API void STDAPICALLTYPE CoFreeUnusedLibraries();

// ---------------------------------------------------------------------------
// Program identifiers and GUID text
// ---------------------------------------------------------------------------

// The class of a program identifier: the default value of
// HKEY_CLASSES_ROOT\`progId`\CLSID; when the identifier has no CLSID key,
// that of the identifier its CurVer key names (one step: a
// version-independent identifier names its current version). *clsid is
// GUID_NULL on any failure. E_INVALIDARG: a null argument.
// CO_E_CLASSSTRING: an empty identifier or one holding a backslash, one that
// is not registered, or a registered CLSID that is not a braced GUID.
// REGDB_E_READREGDB: the registry cannot be read. E_OUTOFMEMORY.
ZEPRTL_PLATFORM_API HRESULT STDAPICALLTYPE CLSIDFromProgID(LPCOLESTR progId,
                                                           LPCLSID clsid);
// The default value of HKEY_CLASSES_ROOT\CLSID\{clsid}\ProgID as a string of
// COM task memory, which the caller frees with CoTaskMemFree; *progId is
// null on failure. E_INVALIDARG: null `progId`. REGDB_E_CLASSNOTREG: no such
// key, or an empty value. REGDB_E_READREGDB: the registry cannot be read, or
// the value is no text. E_OUTOFMEMORY.
ZEPRTL_PLATFORM_API HRESULT STDAPICALLTYPE ProgIDFromCLSID(REFCLSID clsid,
                                                           LPOLESTR* progId);
// Reads "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hex digits of either case,
// nothing before or after) or, for text not starting with "{", a program
// identifier (CLSIDFromProgID). A null `text` gives GUID_NULL and S_OK.
// CO_E_CLASSSTRING: malformed text or an identifier that does not resolve,
// with *clsid GUID_NULL. E_INVALIDARG: null `clsid`.
ZEPRTL_PLATFORM_API HRESULT STDAPICALLTYPE CLSIDFromString(LPCOLESTR text,
                                                           LPCLSID clsid);
// Reads a braced GUID as CLSIDFromString does, program identifiers aside.
// A null `text` gives GUID_NULL and S_OK. E_INVALIDARG: malformed text, with
// *iid GUID_NULL, or a null `iid`.
ZEPRTL_PLATFORM_API HRESULT STDAPICALLTYPE IIDFromString(LPCOLESTR text,
                                                         LPIID iid);
// Writes `guid` as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper case) and
// a terminator into `text` of `units` UTF-16 units. Returns the units
// written, terminator included (39), or 0 when they do not fit or `text` is
// null; then nothing is written.
ZEPRTL_PLATFORM_API int STDAPICALLTYPE StringFromGUID2(REFGUID guid,
                                                       LPOLESTR text,
                                                       int units);
// The same text as a string of COM task memory, which the caller frees with
// CoTaskMemFree. E_INVALIDARG: null `text`. E_OUTOFMEMORY, *text null.
ZEPRTL_PLATFORM_API HRESULT STDAPICALLTYPE StringFromCLSID(REFCLSID clsid,
                                                           LPOLESTR* text);

}  // extern "C"

#endif  // ZEPRTL_PLATFORM_COM_H_
