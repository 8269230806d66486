// ole32 and OLEAUT32: task memory, error information and type libraries,
// passed to the platform's COM and automation. Type libraries and their type
// information are the platform's objects, which the DLL calls through
// Windows-convention views (interface_bridge.h).

#include "platform/platform.h"
#include "tests/windows/interface_bridge.h"
#include "tests/windows/shims.h"

namespace zeprtl::pe {

namespace ole32 {

// The server only ever clears the thread's error information.
HRESULT ZEPRTL_PE_SYSTEM SetErrorInfo(ULONG reserved, void* errorInfo) {
  if (errorInfo != nullptr) {
    ShimNotServed("SetErrorInfo", "an error object of the DLL's own");
  }
  return ::SetErrorInfo(reserved, nullptr);
}

const Shim kShims[] = {
    ZEPRTL_SYSTEM_FORWARD(CoTaskMemAlloc),
    ZEPRTL_SYSTEM_FORWARD(CoTaskMemFree),
    ZEPRTL_SYSTEM_FORWARD(CoTaskMemRealloc),
    ZEPRTL_SHIM(SetErrorInfo),
};

}  // namespace ole32

namespace oleaut32 {

HRESULT ZEPRTL_PE_SYSTEM LoadTypeLib(LPCOLESTR file, void** library) {
  ITypeLib* loaded = nullptr;
  const HRESULT result =
      ::LoadTypeLib(file, library != nullptr ? &loaded : nullptr);
  if (library != nullptr) *library = WindowsView(loaded, Face::kTypeLib);
  return result;
}

HRESULT ZEPRTL_PE_SYSTEM LoadRegTypeLib(const GUID* libraryId, WORD major,
                                        WORD minor, LCID locale,
                                        void** library) {
  ITypeLib* loaded = nullptr;
  const HRESULT result = ::LoadRegTypeLib(
      *libraryId, major, minor, locale, library != nullptr ? &loaded : nullptr);
  if (library != nullptr) *library = WindowsView(loaded, Face::kTypeLib);
  return result;
}

// The library is one the DLL had from LoadTypeLib: its view's object.
HRESULT ZEPRTL_PE_SYSTEM RegisterTypeLib(void* library, LPCOLESTR path,
                                         LPCOLESTR helpDirectory) {
  return ::RegisterTypeLib(
      static_cast<ITypeLib*>(PosixView(library, Face::kTypeLib)), path,
      helpDirectory);
}

const Shim kShims[] = {
    ZEPRTL_SHIM(LoadRegTypeLib),
    ZEPRTL_SHIM(LoadTypeLib),
    ZEPRTL_SHIM(RegisterTypeLib),
    ZEPRTL_SYSTEM_FORWARD(VarI4FromStr),
};

}  // namespace oleaut32

const ShimTable kOle32Shims = {
    "ole32.dll", ole32::kShims,
    sizeof(ole32::kShims) / sizeof(ole32::kShims[0])};
const ShimTable kOleaut32Shims = {
    "OLEAUT32.dll", oleaut32::kShims,
    sizeof(oleaut32::kShims) / sizeof(oleaut32::kShims[0])};

}  // namespace zeprtl::pe
