// The methods of ZepProd and its interface table. The methods keep no state:
// each answer is made afresh from constants, the registry and the module's
// string resources, and GetInfo reaches the other methods only through the
// object's own IProductInfo interface. Both forms of the object (standalone
// and aggregated, in runtime/) carry them.

#ifndef ZEPRTL_PRODUCT_ZEP_PROD_H_
#define ZEPRTL_PRODUCT_ZEP_PROD_H_

#include "platform/platform.h"
#include "product/product_info.h"
#include "runtime/interface_table.h"

// Displacements of the four interface pointers within every ZepProd object:
// IZepProd at the start, then IProductInfo, IProductInfo2, IProductInfo3.
constexpr DWORD kIZepProdOffset = 0;
constexpr DWORD kIProductInfoOffset = sizeof(void*);
constexpr DWORD kIProductInfo2Offset = 2 * sizeof(void*);
constexpr DWORD kIProductInfo3Offset = 3 * sizeof(void*);

// The interface table of ZepProd; its first row, IProductInfo, is the
// object's identity.
extern const InterfaceEntry kZepProdInterfaces[];

// The constants of the product.
constexpr DWORD kProductVersion = 0x00010000;
constexpr DWORD kProductVersionLimit = 0xFFFF0000;
constexpr DWORD kProductKind = 6;
constexpr DWORD kInfoValueSize = 4;
constexpr UINT kLegalNoticeId = 123;

class ZepProd {
 public:
  [[nodiscard]] static HRESULT GetRegistryKey(LPSTR buffer, DWORD* size);
  [[nodiscard]] static BOOL GetServerPath(LPSTR buffer, DWORD* size);
  [[nodiscard]] static HRESULT GetVersion(DWORD* version);
  [[nodiscard]] static HRESULT GetVersionLimit(DWORD* versionLimit);
  [[nodiscard]] static HRESULT GetProductRecord(void* buffer, DWORD* size);
  [[nodiscard]] static HRESULT GetProductKind(DWORD* productKind);
  // `productInfo` is the IProductInfo interface of the object called.
  [[nodiscard]] static HRESULT GetInfo(IProductInfo* productInfo, LONG item,
                                       void* buffer, DWORD* size);

 private:
  [[nodiscard]] static HRESULT GetLegalNotice(void* buffer, DWORD* size);
};

#endif  // ZEPRTL_PRODUCT_ZEP_PROD_H_
