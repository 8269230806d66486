// Program identifiers: CLSIDFromProgID, which follows CurVer from a
// version-independent identifier, and ProgIDFromCLSID.

#include <cstring>
#include <string>

#include "platform/com.h"
#include "platform/com/class_keys.h"
#include "platform/com/guid_text.h"
#include "platform/kernel.h"
#include "platform/kernel/boundary.h"

namespace {

// The class that HKEY_CLASSES_ROOT\`progId`\CLSID names. S_OK;
// CO_E_CLASSSTRING with *missing true when that key or its value is absent,
// with *missing false when the value is no braced GUID; REGDB_E_READREGDB.
HRESULT ReadProgIdClass(const std::u16string& progId, GUID* clsid,
                        bool* missing) {
  *missing = false;
  std::u16string text;
  const LONG rc = zeprtl::com::ReadClassesDefault(progId + u"\\CLSID", &text);
  if (rc == ERROR_FILE_NOT_FOUND) {
    *missing = true;
    return CO_E_CLASSSTRING;
  }
  if (rc == ERROR_INVALID_DATA) return CO_E_CLASSSTRING;
  if (rc != ERROR_SUCCESS) return REGDB_E_READREGDB;
  return zeprtl::com::ParseGuidText(text, clsid) ? S_OK : CO_E_CLASSSTRING;
}

// The longest key name the registry holds.
constexpr size_t kMaxKeyName = 255;

// A key name that cannot be a program identifier: nothing, a path, or a
// name longer than any key's.
bool IsMalformedProgId(const std::u16string& progId) {
  return progId.empty() || progId.size() > kMaxKeyName ||
         progId.find(u'\\') != std::u16string::npos;
}

HRESULT ClassOfProgId(const std::u16string& progId, GUID* clsid) {
  if (IsMalformedProgId(progId)) return CO_E_CLASSSTRING;
  bool missing = false;
  HRESULT hr = ReadProgIdClass(progId, clsid, &missing);
  if (!missing) return hr;
  // A version-independent identifier: its CurVer names the current version,
  // whose own CLSID key is read; that one's CurVer is not followed.
  std::u16string current;
  const LONG rc =
      zeprtl::com::ReadClassesDefault(progId + u"\\CurVer", &current);
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_INVALID_DATA)
    return CO_E_CLASSSTRING;
  if (rc != ERROR_SUCCESS) return REGDB_E_READREGDB;
  if (IsMalformedProgId(current)) return CO_E_CLASSSTRING;
  return ReadProgIdClass(current, clsid, &missing);
}

HRESULT ProgIdOfClass(REFCLSID clsid, LPOLESTR* progId) {
  const std::string narrow =
      "CLSID\\" + zeprtl::com::GuidText(clsid) + "\\ProgID";
  const std::u16string key(narrow.begin(), narrow.end());  // ASCII only
  std::u16string text;
  const LONG rc = zeprtl::com::ReadClassesDefault(key, &text);
  if (rc == ERROR_FILE_NOT_FOUND) return REGDB_E_CLASSNOTREG;
  if (rc != ERROR_SUCCESS) return REGDB_E_READREGDB;
  if (text.empty()) return REGDB_E_CLASSNOTREG;
  const size_t bytes = (text.size() + 1) * sizeof(OLECHAR);
  auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy, text.c_str(), bytes);
  *progId = copy;
  return S_OK;
}

}  // namespace

HRESULT STDAPICALLTYPE CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid) {
  if (progId == nullptr || clsid == nullptr) return E_INVALIDARG;
  *clsid = GUID_NULL;
  GUID found = GUID_NULL;
  const HRESULT hr = zeprtl::kernel::CatchOutOfMemory(
      E_OUTOFMEMORY, [&] { return ClassOfProgId(progId, &found); });
  if (FAILED(hr)) return hr;
  *clsid = found;
  return S_OK;
}

HRESULT STDAPICALLTYPE ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) {
  if (progId == nullptr) return E_INVALIDARG;
  *progId = nullptr;
  return zeprtl::kernel::CatchOutOfMemory(
      E_OUTOFMEMORY, [&] { return ProgIdOfClass(clsid, progId); });
}
