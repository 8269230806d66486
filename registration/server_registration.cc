// Server registration and unregistration.

#include "registration/server_registration.h"

#include "module/last_error.h"
#include "module/text_conversion.h"
#include "product/product_info.h"
#include "registration/type_library_registration.h"

namespace {

constexpr char kProductInfoKeyFormat[] = "CLSID\\%s\\ProductInfoCLSID";

}  // namespace

HRESULT RegisterServer(ServerModule* module) {
  HRESULT result = RegisterClasses(module);
  // Written whatever the classes gave: registering the script removes the
  // class key with everything beneath it, so this comes after.
  BOOL written = WriteServerProductInfoKey();
  // A host cannot find the product without the key: its failure is
  // reported when the classes succeeded.
  if (SUCCEEDED(result) && !written) return HresultFromLastError();
  return result;
}

HRESULT UnregisterServer(ServerModule* module) {
  // DllUnregisterServer reports success whatever happened; each class's
  // failure is passed over inside UnregisterClasses already.
  (void)UnregisterClasses(module);
  return S_OK;
}

HRESULT RegisterClasses(ServerModule* module) {
  if (module == nullptr) return E_INVALIDARG;
  // Each class's script in turn; the first failure ends the registration.
  HRESULT result = S_OK;
  for (ClassEntry* row = module->classTable; row->clsid != nullptr; ++row) {
    if (row->DescribeClass() != nullptr) continue;
    result = row->UpdateClassRegistration(TRUE);
    if (FAILED(result)) return result;
  }
  // The type library only once every class is registered.
  result = RegisterModuleTypeLibrary(module);
  return result;
}

HRESULT UnregisterClasses(ServerModule* module) {
  if (module == nullptr) return E_INVALIDARG;
  // Every class's script runs in reverse, whatever the others gave: a
  // failure of one must not leave the rest registered.
  for (ClassEntry* row = module->classTable; row->clsid != nullptr; ++row) {
    if (row->DescribeClass() != nullptr) continue;
    (void)row->UpdateClassRegistration(FALSE);
  }
  return S_OK;
}

BOOL WriteServerProductInfoKey() {
  return WriteProductInfoKey(CLSID_ZepProd, CLSID_ZepProd);
}

BOOL WriteProductInfoKey(REFCLSID clsid, REFCLSID productClass) {
  char classText[kGuidTextSize];
  char productText[kGuidTextSize];
  GuidToText(clsid, classText);
  GuidToText(productClass, productText);
  char keyPath[kFormatBufferSize];
  wsprintfA(keyPath, kProductInfoKeyFormat, classText);
  // The default value of CLSID\{clsid}\ProductInfoCLSID, made when missing.
  LONG result = RegSetValueA(HKEY_CLASSES_ROOT, keyPath, REG_SZ, productText,
                             static_cast<DWORD>(lstrlenA(productText)));
  if (result != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(result));
    return FALSE;
  }
  return TRUE;
}
