// Default values under HKEY_CLASSES_ROOT, in both character widths.

#include "platform/com/class_keys.h"

#include "platform/registry.h"

namespace zeprtl::com {

namespace {

// The two widths' registry functions, so that one reader serves both.
LONG OpenKey(const char* path, HKEY* key) {
  return RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_QUERY_VALUE, key);
}
LONG OpenKey(const char16_t* path, HKEY* key) {
  return RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_QUERY_VALUE, key);
}
LONG QueryDefault(HKEY key, char*, DWORD* type, BYTE* data, DWORD* bytes) {
  return RegQueryValueExA(key, nullptr, nullptr, type, data, bytes);
}
LONG QueryDefault(HKEY key, char16_t*, DWORD* type, BYTE* data, DWORD* bytes) {
  return RegQueryValueExW(key, nullptr, nullptr, type, data, bytes);
}

// Reads the default value of the open `key`; a value that grows between
// asking its size and reading it is asked again.
template <typename Char>
LONG ReadDefault(HKEY key, std::basic_string<Char>* text) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD type = REG_NONE;
    DWORD bytes = 0;
    LONG rc =
        QueryDefault(key, static_cast<Char*>(nullptr), &type, nullptr, &bytes);
    if (rc != ERROR_SUCCESS) return rc;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
    std::basic_string<Char> value(bytes / sizeof(Char) + 1, Char());
    bytes = static_cast<DWORD>(value.size() * sizeof(Char));
    rc = QueryDefault(key, static_cast<Char*>(nullptr), &type,
                      reinterpret_cast<BYTE*>(&value[0]), &bytes);
    if (rc == ERROR_MORE_DATA) continue;
    if (rc != ERROR_SUCCESS) return rc;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
    value.resize(bytes / sizeof(Char));
    while (!value.empty() && value.back() == Char()) value.pop_back();
    if (value.find(Char()) != std::basic_string<Char>::npos)
      return ERROR_INVALID_DATA;
    *text = std::move(value);
    return ERROR_SUCCESS;
  }
  return ERROR_MORE_DATA;
}

// Closes a key on every return.
class ClassesKey {
 public:
  ClassesKey() = default;
  ~ClassesKey() {
    if (key_ != nullptr) (void)RegCloseKey(key_);  // a read-only handle
  }
  ClassesKey(const ClassesKey&) = delete;
  ClassesKey& operator=(const ClassesKey&) = delete;
  HKEY* Out() { return &key_; }
  HKEY Get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

template <typename Char>
LONG ReadDefaultAt(const std::basic_string<Char>& path,
                   std::basic_string<Char>* text) {
  ClassesKey key;
  LONG rc = OpenKey(path.c_str(), key.Out());
  if (rc != ERROR_SUCCESS) return rc;
  return ReadDefault(key.Get(), text);
}

}  // namespace

LONG ReadClassesDefault(const std::string& path, std::string* text) {
  return ReadDefaultAt(path, text);
}

LONG ReadClassesDefault(const std::u16string& path, std::u16string* text) {
  return ReadDefaultAt(path, text);
}

}  // namespace zeprtl::com
