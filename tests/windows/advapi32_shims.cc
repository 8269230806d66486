// ADVAPI32: the registry functions, passed to the platform's registry, so a
// DLL's registration lands in the same SQLite store the tool and the .so
// use. Predefined keys have the same values on both sides (sign-extended
// 0x8000000n), and every other parameter has its Windows width.

#include "platform/platform.h"
#include "tests/windows/shims.h"

namespace zeprtl::pe {

namespace advapi32 {

const Shim kShims[] = {
    ZEPRTL_SYSTEM_FORWARD(RegCloseKey),
    ZEPRTL_SYSTEM_FORWARD(RegCreateKeyExA),
    ZEPRTL_SYSTEM_FORWARD(RegDeleteKeyA),
    ZEPRTL_SYSTEM_FORWARD(RegDeleteValueA),
    ZEPRTL_SYSTEM_FORWARD(RegEnumKeyExA),
    ZEPRTL_SYSTEM_FORWARD(RegOpenKeyExA),
    ZEPRTL_SYSTEM_FORWARD(RegQueryInfoKeyA),
    ZEPRTL_SYSTEM_FORWARD(RegQueryValueA),
    ZEPRTL_SYSTEM_FORWARD(RegQueryValueExA),
    ZEPRTL_SYSTEM_FORWARD(RegSetValueA),
    ZEPRTL_SYSTEM_FORWARD(RegSetValueExA),
};

}  // namespace advapi32

const ShimTable kAdvapi32Shims = {
    "ADVAPI32.dll", advapi32::kShims,
    sizeof(advapi32::kShims) / sizeof(advapi32::kShims[0])};

}  // namespace zeprtl::pe
