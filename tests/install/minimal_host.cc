// A host built against the installed ZepRtl: finds the product through the
// registry, loads its server and reads the version and the settings key.
// Prints "VERSION KEY" and exits 0, or names the failed step and exits 1.

#include <dlfcn.h>

#include <cstdio>

#include "product/product_info.h"

int main() {
  char clsidText[64];
  LONG size = sizeof(clsidText);
  if (RegQueryValueA(
          HKEY_CLASSES_ROOT,
          "CLSID\\{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}\\ProductInfoCLSID",
          clsidText, &size) != ERROR_SUCCESS) {
    std::fprintf(stderr, "not registered\n");
    return 1;
  }
  char path[1024];
  size = sizeof(path);
  if (RegQueryValueA(
          HKEY_CLASSES_ROOT,
          "CLSID\\{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}\\InprocServer32", path,
          &size) != ERROR_SUCCESS) {
    std::fprintf(stderr, "no server path\n");
    return 1;
  }
  void* library = dlopen(path, RTLD_NOW);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s\n", path);
    return 1;
  }
  auto getClassObject = reinterpret_cast<DllGetClassObjectFunction>(
      dlsym(library, "DllGetClassObject"));
  void* out = nullptr;
  if (getClassObject == nullptr ||
      getClassObject(CLSID_ZepProd, IID_IClassFactory, &out) != S_OK) {
    std::fprintf(stderr, "no class object\n");
    return 1;
  }
  auto* factory = static_cast<IClassFactory*>(out);
  HRESULT hr = factory->CreateInstance(nullptr, IID_IProductInfo3, &out);
  factory->Release();
  if (hr != S_OK) {
    std::fprintf(stderr, "no instance\n");
    return 1;
  }
  auto* info = static_cast<IProductInfo3*>(out);
  DWORD version = 0;
  DWORD versionSize = sizeof(version);
  char key[256];
  DWORD keySize = sizeof(key);
  bool read = info->GetInfo(ItemVersion, &version, &versionSize) == S_OK &&
              info->GetInfo(ItemRegistryKey, key, &keySize) == S_OK;
  info->Release();
  dlclose(library);
  if (!read) return 1;
  std::printf("%08X %s\n", static_cast<unsigned>(version), key);
  return 0;
}
