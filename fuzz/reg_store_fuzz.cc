// Fuzz target of .reg files imported into a real registry: any bytes, in
// UTF-8, ANSI or UTF-16, either import whole or leave the registry as it was.
// What imports keeps every name as written (each value set is listed under
// its own name, each key made is reached by the names of its path); every
// key the registry lists opens, so that every key above it exports; and the
// registry, exported in UTF-16 and in UTF-8 and each imported into an empty
// registry, comes back the same.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_registry.h"
#include "platform/kernel/case_fold.h"
#include "tools/reg/reg_file.h"

namespace {

// Makes the registry empty: the next call opens a new database file.
void EmptyRegistry() {
  ZeprtlRegReset();
  const std::string path = std::getenv("ZEPRTL_REGISTRY");
  for (const char* suffix : {"", "-wal", "-shm"}) {
    (void)unlink((path + suffix).c_str());
  }
}

bool SameFolded(const std::u16string& a, const std::u16string& b) {
  return zeprtl::kernel::CompareFolded(a.data(), a.size(), b.data(),
                                       b.size()) == 0;
}

// True iff `key` lists a sub-key named `name` (in any case).
bool ListsKey(HKEY key, const std::u16string& name) {
  for (DWORD index = 0;; ++index) {
    WCHAR listed[256];
    DWORD chars = 256;
    if (RegEnumKeyExW(key, index, listed, &chars, nullptr, nullptr, nullptr,
                      nullptr) != ERROR_SUCCESS) {
      return false;
    }
    if (SameFolded(std::u16string(listed, chars), name)) return true;
  }
}

// True iff `key` lists a value named `name` with `type` and `data`.
bool ListsValue(HKEY key, const RegFileValue& value) {
  for (DWORD index = 0;; ++index) {
    WCHAR name[16384];
    DWORD chars = 16384;
    DWORD type = 0;
    std::vector<BYTE> data(value.data.size() + 1);
    DWORD bytes = static_cast<DWORD>(data.size());
    const LSTATUS listed = RegEnumValueW(key, index, name, &chars, nullptr,
                                         &type, data.data(), &bytes);
    if (listed == ERROR_NO_MORE_ITEMS) return false;
    if (listed != ERROR_SUCCESS && listed != ERROR_MORE_DATA) return false;
    if (!SameFolded(std::u16string(name, chars), value.name)) continue;
    data.resize(bytes);
    return listed == ERROR_SUCCESS && type == value.type && data == value.data;
  }
}

// Each name of `path`, in order, is listed by the key above it.
bool ReachedByItsNames(HKEY root, const std::u16string& path) {
  HKEY key = root;
  size_t start = 0;
  bool reached = true;
  while (reached && start < path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string::npos) end = path.size();
    const std::u16string name = path.substr(start, end - start);
    HKEY child = nullptr;
    reached =
        ListsKey(key, name) &&
        RegOpenKeyExW(key, name.c_str(), 0, KEY_READ, &child) == ERROR_SUCCESS;
    if (key != root) RegCloseKey(key);
    key = child;
    start = end + 1;
  }
  if (key != nullptr && key != root) RegCloseKey(key);
  return reached;
}

// Applies a file's entries as `zeprtl reg import` does, checking each one
// against what the registry then lists.
class CheckingImporter : public RegFileSink {
 public:
  ~CheckingImporter() { Close(); }

  bool OnSection(const RegFileSection& section) override {
    Close();
    if (section.remove) {
      if (section.path.empty()) return false;
      const LSTATUS rc =
          RegDeleteTreeW(section.root.handle, section.path.c_str());
      // The key was there, so the key above it was, and stays.
      const size_t last = section.path.rfind(u'\\');
      if (rc == ERROR_SUCCESS && last != std::u16string::npos &&
          !ReachedByItsNames(section.root.handle, section.path.substr(0, last)))
        std::abort();
      return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
    }
    if (RegCreateKeyExW(section.root.handle, section.path.c_str(), 0, nullptr,
                        0, KEY_ALL_ACCESS, nullptr, &key_,
                        nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      return false;
    }
    if (!ReachedByItsNames(section.root.handle, section.path)) std::abort();
    return true;
  }

  bool OnValue(const RegFileValue& value) override {
    if (value.remove) {
      const LSTATUS rc = RegDeleteValueW(key_, value.name.c_str());
      return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
    }
    if (RegSetValueExW(
            key_, value.name.c_str(), 0, value.type, value.data.data(),
            static_cast<DWORD>(value.data.size())) != ERROR_SUCCESS) {
      return false;
    }
    if (!ListsValue(key_, value)) std::abort();
    return true;
  }

 private:
  void Close() {
    if (key_ != nullptr) RegCloseKey(key_);
    key_ = nullptr;
  }

  HKEY key_ = nullptr;
};

// Imports `bytes` as one batch; true iff all of it was applied. Unless
// `mayFail`, any failure is a fault.
bool Import(const std::string& bytes, bool mayFail) {
  if (ZeprtlRegBeginBatch() != ERROR_SUCCESS) std::abort();
  // fmemopen only reads the buffer; a zero-length one needs some address.
  char none = '\0';
  void* buffer = bytes.empty() ? &none : const_cast<char*>(bytes.data());
  std::FILE* file = fmemopen(buffer, bytes.size(), "rb");
  if (file == nullptr) std::abort();
  bool done = false;
  {
    CheckingImporter importer;
    std::string error;
    done = ReadRegFile(file, &importer, &error) == RegFileRead::kDone;
    if (!done && !mayFail) std::abort();
  }
  std::fclose(file);
  if (ZeprtlRegEndBatch(done ? TRUE : FALSE) != ERROR_SUCCESS && done)
    std::abort();
  return done;
}

struct Root {
  HKEY key;
  const char16_t* name;
};

// The roots whose keys are their own (HKEY_CLASSES_ROOT lies in
// HKEY_LOCAL_MACHINE).
const Root kRoots[] = {{HKEY_LOCAL_MACHINE, u"HKEY_LOCAL_MACHINE"},
                       {HKEY_CURRENT_USER, u"HKEY_CURRENT_USER"},
                       {HKEY_USERS, u"HKEY_USERS"},
                       {HKEY_CURRENT_CONFIG, u"HKEY_CURRENT_CONFIG"}};

// Writes the values of `key`; false when the writer refuses a name.
bool ExportValues(HKEY key, RegFileWriter* writer) {
  std::vector<WCHAR> name(16384);
  for (DWORD index = 0;; ++index) {
    DWORD chars = static_cast<DWORD>(name.size());
    DWORD type = 0;
    DWORD bytes = 0;
    LSTATUS rc = RegEnumValueW(key, index, name.data(), &chars, nullptr, &type,
                               nullptr, &bytes);
    if (rc == ERROR_NO_MORE_ITEMS) return true;
    if (rc != ERROR_SUCCESS) std::abort();  // every value must be listed
    std::vector<BYTE> data(bytes);
    const std::u16string valueName(name.data(), chars);
    rc = RegQueryValueExW(key, valueName.c_str(), nullptr, &type, data.data(),
                          &bytes);
    if (rc != ERROR_SUCCESS) std::abort();  // a value listed must be read
    if (writer->AddValue(valueName, type, data) != nullptr) return false;
  }
}

// Writes `key` and every key beneath it; false when the writer refuses a
// name that the .reg form cannot carry (a line break, "]").
bool ExportKey(HKEY key, const std::u16string& path, RegFileWriter* writer) {
  if (writer->BeginKey(path) != nullptr || !ExportValues(key, writer))
    return false;
  for (DWORD index = 0;; ++index) {
    WCHAR name[256];
    DWORD chars = 256;
    const LSTATUS rc = RegEnumKeyExW(key, index, name, &chars, nullptr, nullptr,
                                     nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) return true;
    if (rc != ERROR_SUCCESS) std::abort();  // every key must be listed
    HKEY child = nullptr;
    if (RegOpenKeyExW(key, name, 0, KEY_READ, &child) != ERROR_SUCCESS)
      std::abort();  // a key listed must open, or its ancestors cannot export
    const bool written =
        ExportKey(child, path + u"\\" + std::u16string(name, chars), writer);
    RegCloseKey(child);
    if (!written) return false;
  }
}

// The whole registry as a .reg file; false when a name cannot be written.
bool Export(bool windows, std::string* bytes) {
  RegFileWriter writer(windows);
  for (const Root& root : kRoots) {
    if (!ExportKey(root.key, root.name, &writer)) return false;
  }
  *bytes = writer.Finish();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  UsePrivateRegistry();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EmptyRegistry();
  const std::set<std::u16string> empty = RegistryContents();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (!Import(bytes, /*mayFail=*/true)) {
    if (RegistryContents() != empty) std::abort();  // all or nothing
    return 0;
  }
  const std::set<std::u16string> imported = RegistryContents();
  std::string utf16;
  std::string utf8;
  const bool written = Export(true, &utf16);
  // Every stored name is well-formed UTF-16, which UTF-8 carries: the two
  // encodings refuse the same names.
  if (Export(false, &utf8) != written) std::abort();
  if (!written) return 0;
  for (const std::string* file : {&utf16, &utf8}) {
    EmptyRegistry();
    if (!Import(*file, /*mayFail=*/false)) std::abort();
    if (RegistryContents() != imported) std::abort();
  }
  return 0;
}
