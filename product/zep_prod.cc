// ZepProd's product-information methods.

#include "product/zep_prod.h"

#include <climits>

#include "module/server_module.h"
#include "module/text_conversion.h"

namespace {

constexpr char kProductSettingsKeyFormat[] =
    "Software\\Ombrix\\Corvexa For Plotwise\\%d.%d";
constexpr char kServerKeyFormat[] = "CLSID\\%s\\InprocServer32";

const ProductRecord kProductRecord = {sizeof(ProductRecord), kProductVersion,
                                      kProductVersionLimit, kProductKind,
                                      CLSID_ZepProd};

}  // namespace

HRESULT ZepProd::GetRegistryKey(LPSTR buffer, DWORD* size) {
  // The path is formed before any argument is checked.
  char path[kFormatBufferSize];
  int length = wsprintfA(path, kProductSettingsKeyFormat, 1, 0);
  if (size == nullptr) return E_POINTER;
  // The buffer must take the path and its terminator.
  if (*size < static_cast<DWORD>(length) + 1) return E_INVALIDARG;
  // A null buffer is refused only after every check above, so that those
  // results stay what hosts know.
  if (buffer == nullptr) return E_POINTER;
  // The size returned counts the characters without the terminator.
  lstrcpyA(buffer, path);
  *size = static_cast<DWORD>(length);
  return S_OK;
}

BOOL ZepProd::GetServerPath(LPSTR buffer, DWORD* size) {
  char clsidText[kGuidTextSize];
  GuidToText(CLSID_ZepProd, clsidText);
  char keyPath[kFormatBufferSize];
  wsprintfA(keyPath, kServerKeyFormat, clsidText);
  // Both pointers go to the registry as they came.
  LONG result = RegQueryValueA(HKEY_CLASSES_ROOT, keyPath, buffer,
                               reinterpret_cast<PLONG>(size));
  return result == ERROR_SUCCESS ? 1 : 0;
}

HRESULT ZepProd::GetVersion(DWORD* version) {
  if (version != nullptr) *version = kProductVersion;
  return S_OK;
}

HRESULT ZepProd::GetVersionLimit(DWORD* versionLimit) {
  if (versionLimit == nullptr) return E_POINTER;
  *versionLimit = kProductVersionLimit;
  return S_OK;
}

HRESULT ZepProd::GetProductRecord(void* buffer, DWORD* size) {
  if (buffer == nullptr || size == nullptr) return E_POINTER;
  if (*size < sizeof(ProductRecord)) return E_INVALIDARG;
  *static_cast<ProductRecord*>(buffer) = kProductRecord;
  return S_OK;
}

HRESULT ZepProd::GetProductKind(DWORD* productKind) {
  if (productKind == nullptr) return E_POINTER;
  *productKind = kProductKind;
  return S_OK;
}

HRESULT ZepProd::GetInfo(IProductInfo* productInfo, LONG item, void* buffer,
                         DWORD* size) {
  switch (item) {
    case ItemRegistryKey:
      return productInfo->GetRegistryKey(static_cast<LPSTR>(buffer), size);
    case ItemServerPath:
      return productInfo->GetServerPath(static_cast<LPSTR>(buffer), size);
    case ItemVersion:
      if (size == nullptr) return E_POINTER;
      *size = kInfoValueSize;
      return productInfo->GetVersion(static_cast<DWORD*>(buffer));
    case ItemVersionLimit:
      if (size == nullptr) return E_POINTER;
      *size = kInfoValueSize;
      return productInfo->GetVersionLimit(static_cast<DWORD*>(buffer));
    case ItemProductRecord:
      return productInfo->GetProductRecord(buffer, size);
    case ItemProductKind:
      if (size == nullptr || buffer == nullptr) return E_POINTER;
      *size = kInfoValueSize;
      *static_cast<DWORD*>(buffer) = kProductKind;
      return S_OK;
    case ItemLegalNotice:
      return GetLegalNotice(buffer, size);
    default:
      return E_INVALIDARG;
  }
}

HRESULT ZepProd::GetLegalNotice(void* buffer, DWORD* size) {
  if (size == nullptr || buffer == nullptr) return E_POINTER;
  char* text = static_cast<char*>(buffer);
  // The capacity counts characters, terminator included.
  int capacity =
      *size > static_cast<DWORD>(INT_MAX) ? INT_MAX : static_cast<int>(*size);
  int loaded =
      LoadStringA(serverModule.moduleInstance, kLegalNoticeId, text, capacity);
  // A notice that cannot be loaded leaves an empty string where one fits.
  if (loaded <= 0) {
    if (capacity >= 1) text[0] = '\0';
    return E_FAIL;
  }
  // The size returned counts the characters without the terminator.
  *size = static_cast<DWORD>(lstrlenA(text));
  return S_OK;
}
