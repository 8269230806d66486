// The identities of keys in a registry database.

#ifndef ZEPRTL_PLATFORM_REGISTRY_KEY_ID_H_
#define ZEPRTL_PLATFORM_REGISTRY_KEY_ID_H_

#include <cstdint>

namespace zeprtl {
namespace registry {

// A key's identity in the database. Identities are never reused, so a handle
// that outlives its key can never reach a newer one.
typedef int64_t KeyId;

// The fixed keys every database starts with. kNoKey stands for the two
// predefined roots that hold nothing (performance data, dynamic data).
constexpr KeyId kNoKey = 0;
constexpr KeyId kLocalMachineKey = 1;
constexpr KeyId kCurrentUserKey = 2;
constexpr KeyId kUsersKey = 3;
constexpr KeyId kCurrentConfigKey = 4;
constexpr KeyId kSoftwareKey = 5;  // HKEY_LOCAL_MACHINE\SOFTWARE
constexpr KeyId kClassesKey = 6;   // ...\SOFTWARE\Classes: HKEY_CLASSES_ROOT

}  // namespace registry
}  // namespace zeprtl

#endif  // ZEPRTL_PLATFORM_REGISTRY_KEY_ID_H_
