// ZepRtl's public interface for hosts: the identifiers of the ZepProd class and
// its interfaces, the interfaces in slot order, the GetInfo item numbers and
// the product record. A host includes this header, loads the server library,
// and reaches ZepProd through DllGetClassObject.
//
// Conventions: every method returns a 32-bit result (GetServerPath a truth
// value, all others an HRESULT). Text is NUL-terminated ANSI text. A size
// argument points at an unsigned 32-bit capacity in bytes that some methods
// overwrite, as each says. Calls on one instance come from one thread (the
// class is registered for the apartment threading model).

#ifndef ZEPRTL_PRODUCT_PRODUCT_INFO_H_
#define ZEPRTL_PRODUCT_PRODUCT_INFO_H_

#include "platform/platform.h"

// ---------------------------------------------------------------------------
// Identifiers
// ---------------------------------------------------------------------------

// {7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}
inline constexpr CLSID CLSID_ZepProd = {
    0x7C4E2A91,
    0x3D5B,
    0x4F68,
    {0xB1, 0xA2, 0x5E, 0x9D, 0x0C, 0x3F, 0x4A, 0x17}};
// {7C4E2A90-3D5B-4F68-B1A2-5E9D0C3F4A17}
inline constexpr IID IID_IZepProd = {
    0x7C4E2A90,
    0x3D5B,
    0x4F68,
    {0xB1, 0xA2, 0x5E, 0x9D, 0x0C, 0x3F, 0x4A, 0x17}};
// {A4D71C62-8E05-4B39-9F7A-1C2B3D4E5F60}
inline constexpr IID IID_IProductInfo = {
    0xA4D71C62,
    0x8E05,
    0x4B39,
    {0x9F, 0x7A, 0x1C, 0x2B, 0x3D, 0x4E, 0x5F, 0x60}};
// {5E93B0C4-71A2-4D8E-A6F1-0B7C2D9E3A55}
inline constexpr IID IID_IProductInfo2 = {
    0x5E93B0C4,
    0x71A2,
    0x4D8E,
    {0xA6, 0xF1, 0x0B, 0x7C, 0x2D, 0x9E, 0x3A, 0x55}};
// {C18A4F27-5B6D-4E90-8C3A-D2E1F0A9B876}
inline constexpr IID IID_IProductInfo3 = {
    0xC18A4F27,
    0x5B6D,
    0x4E90,
    {0x8C, 0x3A, 0xD2, 0xE1, 0xF0, 0xA9, 0xB8, 0x76}};
// The type library ZEPRTLLib, version 1.0:
// {2B8F6D13-3D5B-4F68-B1A2-5E9D0C3F4A17}
inline constexpr GUID LIBID_ZEPRTLLib = {
    0x2B8F6D13,
    0x3D5B,
    0x4F68,
    {0xB1, 0xA2, 0x5E, 0x9D, 0x0C, 0x3F, 0x4A, 0x17}};

// ---------------------------------------------------------------------------
// The product record
// ---------------------------------------------------------------------------

// What GetProductRecord copies: a fixed layout that starts with its own size.
struct ProductRecord {
  DWORD recordSize;    // sizeof(ProductRecord)
  DWORD version;       // as GetVersion: 0x00010000
  DWORD versionLimit;  // as GetVersionLimit: 0xFFFF0000
  DWORD productKind;   // as GetProductKind: 6
  CLSID productClass;  // CLSID_ZepProd
};
static_assert(sizeof(ProductRecord) == 32, "the product record is 32 bytes");

// ---------------------------------------------------------------------------
// Interfaces, in slot order
// ---------------------------------------------------------------------------

struct IProductInfo : public IUnknown {
  // Copies the registry path of the product's settings (no root key) with
  // its terminator and sets *size to its length without the terminator.
  // E_POINTER: null size or buffer; E_INVALIDARG: *size below the length + 1.
  virtual HRESULT STDMETHODCALLTYPE GetRegistryKey(LPSTR buffer,
                                                   DWORD* size) = 0;
  // Reads the server's registered path (the default value of its
  // InprocServer32 key). 1 when read, with *size the bytes stored, terminator
  // included; 0 when not (not registered, buffer too small).
  virtual BOOL STDMETHODCALLTYPE GetServerPath(LPSTR buffer, DWORD* size) = 0;
  // Stores 0x00010000 when `version` is not null; S_OK in every case.
  virtual HRESULT STDMETHODCALLTYPE GetVersion(DWORD* version) = 0;
  // Stores 0xFFFF0000; E_POINTER for a null pointer.
  virtual HRESULT STDMETHODCALLTYPE GetVersionLimit(DWORD* versionLimit) = 0;
  // Copies the ProductRecord. E_POINTER: null buffer or size; E_INVALIDARG:
  // *size below sizeof(ProductRecord). *size is never written.
  virtual HRESULT STDMETHODCALLTYPE GetProductRecord(void* buffer,
                                                     DWORD* size) = 0;
};

// Slots 3 to 7 are those of IProductInfo, then GetProductKind.
struct IProductInfo2 : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetRegistryKey(LPSTR buffer,
                                                   DWORD* size) = 0;
  virtual BOOL STDMETHODCALLTYPE GetServerPath(LPSTR buffer, DWORD* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVersion(DWORD* version) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVersionLimit(DWORD* versionLimit) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProductRecord(void* buffer,
                                                     DWORD* size) = 0;
  // Stores 6; E_POINTER for a null pointer.
  virtual HRESULT STDMETHODCALLTYPE GetProductKind(DWORD* productKind) = 0;
};

// The items of IProductInfo3::GetInfo.
enum ProductInfoItem : LONG {
  ItemRegistryKey = 0,    // as GetRegistryKey
  ItemServerPath = 1,     // as GetServerPath (the result is 1 or 0)
  ItemVersion = 2,        // *size = 4, then as GetVersion
  ItemVersionLimit = 3,   // *size = 4, then as GetVersionLimit
  ItemProductRecord = 4,  // as GetProductRecord
  ItemProductKind = 5,    // *size = 4 and the value 6
  ItemLegalNotice = 6,    // the legal notice, cut to *size - 1 characters
};

struct IProductInfo3 : public IUnknown {
  // Answers `item` (a ProductInfoItem); E_INVALIDARG for any other number.
  // Items 2, 3 and 5 write a 32-bit value whatever capacity *size holds
  // (hosts may pass 0) and set *size to 4. Item 6 sets *size to the length
  // delivered, or returns E_FAIL when no character fits or the notice is
  // missing, leaving an empty string when the capacity is at least 1.
  // A null size (items 2, 3, 5, 6) or buffer (items 5, 6) gives E_POINTER.
  virtual HRESULT STDMETHODCALLTYPE GetInfo(LONG item, void* buffer,
                                            DWORD* size) = 0;
};

// The dual automation interface; it adds nothing to IDispatch.
struct IZepProd : public IDispatch {};

// ---------------------------------------------------------------------------
// The server library's exports
// ---------------------------------------------------------------------------

typedef HRESULT(STDAPICALLTYPE* DllGetClassObjectFunction)(REFCLSID clsid,
                                                           REFIID iid,
                                                           void** out);
typedef HRESULT(STDAPICALLTYPE* DllCanUnloadNowFunction)();
typedef HRESULT(STDAPICALLTYPE* DllRegisterServerFunction)();
typedef HRESULT(STDAPICALLTYPE* DllUnregisterServerFunction)();

#endif  // ZEPRTL_PRODUCT_PRODUCT_INFO_H_
