// Server registration and unregistration.

#include "registration/server_registration.h"

#include "module/last_error.h"
#include "module/text_conversion.h"
#include "product/product_info.h"
#include "registration/type_library_registration.h"

namespace {

constexpr char kProductInfoKeyFormat[] = "CLSID\\%s\\ProductInfoCLSID";
constexpr int kFormatBufferSize = 1024;  // wsprintfA's limit

}  // namespace

HRESULT RegisterServer(ServerModule* module) {
  // 1.
  HRESULT result = RegisterClasses(module);
  // 2. Written whatever step 1 gave: registering the script removes the class
  // key with everything beneath it, so this comes after.
  BOOL written = WriteServerProductInfoKey();
  // 3. A host cannot find the product without the key: its failure is
  // reported when the classes succeeded.
  if (SUCCEEDED(result) && !written) return HresultFromLastError();
  return result;
}

HRESULT UnregisterServer(ServerModule* module) {
  (void)UnregisterClasses(module);
  return S_OK;
}

HRESULT RegisterClasses(ServerModule* module) {
  // 1.
  if (module == nullptr) return E_INVALIDARG;
  // 2.
  HRESULT result = S_OK;
  for (ClassEntry* row = module->classTable; row->clsid != nullptr; ++row) {
    if (row->DescribeClass() != nullptr) continue;
    result = row->UpdateClassRegistration(TRUE);
    if (FAILED(result)) return result;
  }
  // 3.
  result = RegisterModuleTypeLibrary(module);
  // 4.
  return result;
}

HRESULT UnregisterClasses(ServerModule* module) {
  // 1.
  if (module == nullptr) return E_INVALIDARG;
  // 2.
  for (ClassEntry* row = module->classTable; row->clsid != nullptr; ++row) {
    if (row->DescribeClass() != nullptr) continue;
    (void)row->UpdateClassRegistration(FALSE);
  }
  // 3.
  return S_OK;
}

BOOL WriteServerProductInfoKey() {
  return WriteProductInfoKey(CLSID_ZepProd, CLSID_ZepProd);
}

BOOL WriteProductInfoKey(REFCLSID clsid, REFCLSID productClass) {
  // 1.
  char classText[kGuidTextSize];
  char productText[kGuidTextSize];
  GuidToText(clsid, classText);
  GuidToText(productClass, productText);
  // 2.
  char keyPath[kFormatBufferSize];
  wsprintfA(keyPath, kProductInfoKeyFormat, classText);
  // 3.
  LONG result = RegSetValueA(HKEY_CLASSES_ROOT, keyPath, REG_SZ, productText,
                             static_cast<DWORD>(lstrlenA(productText)));
  // 4.
  if (result != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(result));
    return FALSE;
  }
  return TRUE;
}
