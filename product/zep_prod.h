// The methods of ZepProd. They keep no state: each answer is made afresh from
// constants, the registry and the module's string resources, and GetInfo
// reaches the other methods only through the object's own IProductInfo
// interface. Both forms of the object (object_wrappers.h, with the
// object's layout and interface table) carry them.

#ifndef ZEPRTL_PRODUCT_ZEP_PROD_H_
#define ZEPRTL_PRODUCT_ZEP_PROD_H_

#include "platform/platform.h"
#include "product/product_info.h"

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
