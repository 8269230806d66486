// The tool's own reading of the registry: a key handle that closes itself,
// and every value of a key, whatever its size.

#ifndef ZEPRTL_TOOLS_COMMON_REGISTRY_KEY_H_
#define ZEPRTL_TOOLS_COMMON_REGISTRY_KEY_H_

#include <string>
#include <vector>

#include "platform/platform.h"

// An open key, closed on every way out. Not copyable.
class KeyHandle {
 public:
  KeyHandle() = default;
  ~KeyHandle() { Close(); }
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;
  KeyHandle(KeyHandle&& other) noexcept : key_(other.key_) {
    other.key_ = nullptr;
  }
  KeyHandle& operator=(KeyHandle&&) = delete;

  // For the open or create call to fill in; the key must not be open yet.
  HKEY* Out() { return &key_; }
  HKEY Get() const { return key_; }
  void Close() {
    // Closing a handle that reads or writes nothing more cannot fail in a way
    // that matters here.
    if (key_ != nullptr) (void)RegCloseKey(key_);
    key_ = nullptr;
  }

 private:
  HKEY key_ = nullptr;
};

// One value of a key as the registry holds it.
struct RegistryValue {
  std::u16string name;  // empty: the default value
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// The text of string data: the UTF-16 units up to the terminator.
std::u16string DataText(const std::vector<BYTE>& data);

// Appends every value of `key`, in the registry's order, to `*values`. The
// registry's error, or ERROR_SUCCESS.
[[nodiscard]] LONG ReadAllValues(HKEY key, std::vector<RegistryValue>* values);

#endif  // ZEPRTL_TOOLS_COMMON_REGISTRY_KEY_H_
