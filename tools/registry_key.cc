// Reading every value of a key.

#include "tools/registry_key.h"

#include "platform/kernel/coding.h"

std::u16string DataText(const std::vector<BYTE>& data) {
  std::u16string text = zeprtl::kernel::BytesToUnits(data);
  size_t end = text.find(u'\0');
  return end == std::u16string::npos ? text : text.substr(0, end);
}

LONG ReadAllValues(HKEY key, std::vector<RegistryValue>* values) {
  // Room for the longest value name and its terminator, made once per
  // thread: a walk reads the values of every key.
  thread_local std::u16string name(16384, u'\0');
  std::vector<BYTE> data(256);
  for (DWORD index = 0;;) {
    DWORD chars = static_cast<DWORD>(name.size());
    DWORD bytes = static_cast<DWORD>(data.size());
    DWORD type = 0;
    LONG rc = RegEnumValueW(key, index, &name[0], &chars, nullptr, &type,
                            data.data(), &bytes);
    if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (rc == ERROR_MORE_DATA && bytes > data.size()) {
      data.resize(bytes);
      continue;  // the same index again, with room for the data
    }
    if (rc != ERROR_SUCCESS) return rc;
    values->push_back(
        RegistryValue{name.substr(0, chars), type,
                      std::vector<BYTE>(data.begin(), data.begin() + bytes)});
    ++index;
  }
}
