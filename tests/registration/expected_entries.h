// What registering the server writes beneath its class key, written out
// apart from the product's own tables, so that the registration tests compare
// the registry against an independent copy.

#ifndef ZEPRTL_TESTS_REGISTRATION_EXPECTED_ENTRIES_H_
#define ZEPRTL_TESTS_REGISTRATION_EXPECTED_ENTRIES_H_

#include <string>
#include <vector>

// The class identifier as text, and its key beneath HKEY_CLASSES_ROOT.
constexpr char kClassText[] = "{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}";
constexpr char kClassPath[] = "CLSID\\{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}";

// The sorted dump lines of the registered class key, the server found at
// `serverPath`.
inline std::vector<std::string> ExpectedClassEntries(
    const std::string& serverPath) {
  const std::string key = std::string("HKCR\\") + kClassPath;
  return {
      key,
      key + " @ = S'ZepProd Class'",
      key + "\\InprocServer32",
      key + "\\InprocServer32 @ = S'" + serverPath + "'",
      key + "\\InprocServer32 [ThreadingModel] = S'Apartment'",
      key + "\\ProductInfoCLSID",
      key + "\\ProductInfoCLSID @ = S'" + kClassText + "'",
      key + "\\ProgID",
      key + "\\ProgID @ = S'ZepProd.ZepProd.1'",
      key + "\\Programmable",
      key + "\\VersionIndependentProgID",
      key + "\\VersionIndependentProgID @ = S'ZepProd.ZepProd'",
  };
}

#endif  // ZEPRTL_TESTS_REGISTRATION_EXPECTED_ENTRIES_H_
