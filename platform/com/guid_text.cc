// GUID text: StringFromGUID2, StringFromCLSID, IIDFromString and the braced
// form of CLSIDFromString (program identifiers are prog_id.cc's).

#include "platform/com/guid_text.h"

#include <cstdio>
#include <cstring>

#include "platform/com.h"
#include "platform/kernel.h"
#include "platform/kernel/boundary.h"

namespace zeprtl::com {

std::string GuidText(const GUID& guid) {
  char text[kGuidTextLength + 1];
  std::snprintf(text, sizeof(text),
                "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3,
                guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return std::string(text, kGuidTextLength);
}

namespace {

// The value of hex digit `c`, or -1.
int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The number written by the `digits` hex digits at text[at], or false.
bool ReadHex(const std::u16string& text, size_t at, int digits,
             uint32_t* value) {
  uint32_t result = 0;
  for (int i = 0; i < digits; ++i) {
    const int digit = HexValue(text[at + static_cast<size_t>(i)]);
    if (digit < 0) return false;
    result = (result << 4) | static_cast<uint32_t>(digit);
  }
  *value = result;
  return true;
}

}  // namespace

bool ParseGuidText(const std::u16string& text, GUID* guid) {
  if (text.size() != kGuidTextLength || text.front() != u'{' ||
      text.back() != u'}' || text[9] != u'-' || text[14] != u'-' ||
      text[19] != u'-' || text[24] != u'-') {
    return false;
  }
  uint32_t data1 = 0;
  uint32_t data2 = 0;
  uint32_t data3 = 0;
  if (!ReadHex(text, 1, 8, &data1) || !ReadHex(text, 10, 4, &data2) ||
      !ReadHex(text, 15, 4, &data3)) {
    return false;
  }
  // The eight final bytes: two before the last dash, six after it.
  static constexpr size_t kByteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  BYTE data4[8];
  for (int i = 0; i < 8; ++i) {
    uint32_t byte = 0;
    if (!ReadHex(text, kByteAt[i], 2, &byte)) return false;
    data4[i] = static_cast<BYTE>(byte);
  }
  guid->Data1 = data1;
  guid->Data2 = static_cast<WORD>(data2);
  guid->Data3 = static_cast<WORD>(data3);
  std::memcpy(guid->Data4, data4, sizeof(data4));
  return true;
}

}  // namespace zeprtl::com

int STDAPICALLTYPE StringFromGUID2(REFGUID guid, LPOLESTR text, int units) {
  if (text == nullptr || units < zeprtl::com::kGuidTextLength + 1) return 0;
  const std::string narrow = zeprtl::com::GuidText(guid);
  for (int i = 0; i < zeprtl::com::kGuidTextLength; ++i) {
    text[i] = static_cast<OLECHAR>(narrow[static_cast<size_t>(i)]);
  }
  text[zeprtl::com::kGuidTextLength] = u'\0';
  return zeprtl::com::kGuidTextLength + 1;
}

HRESULT STDAPICALLTYPE StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
  if (text == nullptr) return E_INVALIDARG;
  *text = nullptr;
  constexpr int kUnits = zeprtl::com::kGuidTextLength + 1;
  auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(kUnits * sizeof(OLECHAR)));
  if (copy == nullptr) return E_OUTOFMEMORY;
  (void)StringFromGUID2(clsid, copy, kUnits);  // the buffer always fits
  *text = copy;
  return S_OK;
}

namespace {

// `text` (null-terminated) as a string; empty for null. Text longer than a
// GUID is cut one unit past that length, which still reads as malformed, so
// a hostile length costs nothing.
std::u16string BoundedText(LPCOLESTR text) {
  std::u16string result;
  if (text == nullptr) return result;
  for (size_t i = 0; text[i] != u'\0' && i <= zeprtl::com::kGuidTextLength;
       ++i) {
    result += text[i];
  }
  return result;
}

}  // namespace

HRESULT STDAPICALLTYPE IIDFromString(LPCOLESTR text, LPIID iid) {
  if (iid == nullptr) return E_INVALIDARG;
  *iid = GUID_NULL;
  if (text == nullptr) return S_OK;
  return zeprtl::kernel::CatchOutOfMemory(E_OUTOFMEMORY, [&] {
    return zeprtl::com::ParseGuidText(BoundedText(text), iid) ? S_OK
                                                              : E_INVALIDARG;
  });
}

HRESULT STDAPICALLTYPE CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
  if (clsid == nullptr) return E_INVALIDARG;
  *clsid = GUID_NULL;
  if (text == nullptr) return S_OK;
  if (text[0] != u'{') {
    return SUCCEEDED(CLSIDFromProgID(text, clsid)) ? S_OK : CO_E_CLASSSTRING;
  }
  return zeprtl::kernel::CatchOutOfMemory(E_OUTOFMEMORY, [&] {
    return zeprtl::com::ParseGuidText(BoundedText(text), clsid)
               ? S_OK
               : CO_E_CLASSSTRING;
  });
}
