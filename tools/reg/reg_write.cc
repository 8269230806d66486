// `zeprtl reg add`, `delete`, `protect` and `import`: changing keys.

#include "tools/reg/reg_subcommands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/coding.h"
#include "platform/kernel/file_descriptor.h"
#include "tools/common/registry_key.h"
#include "tools/common/unicode.h"

namespace reg_tool {
namespace {

const struct {
  const char* name;
  DWORD type;
} kTypes[] = {
    {"REG_SZ", REG_SZ},
    {"REG_EXPAND_SZ", REG_EXPAND_SZ},
    {"REG_MULTI_SZ", REG_MULTI_SZ},
    {"REG_DWORD", REG_DWORD},
    {"REG_QWORD", REG_QWORD},
    {"REG_BINARY", REG_BINARY},
};

// Reads a number as the help gives it: decimal digits, or 0x and hex digits.
// No sign, no blanks, and a leading 0 is no octal prefix (010 is ten, 09
// nine). False for anything else and for a number above `limit`.
bool ParseNumber(const std::string& text, unsigned long long limit,
                 unsigned long long* value) {
  const bool hex =
      text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const unsigned base = hex ? 16 : 10;
  size_t i = hex ? 2 : 0;
  if (i == text.size()) return false;
  unsigned long long n = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit = 16;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    if (digit >= base || n > (limit - digit) / base) return false;
    n = n * base + digit;
  }
  *value = n;
  return true;
}

// Turns --data into stored bytes: text for string types (a multi-string's
// strings separated by "\0"), a decimal or 0x number for numbers (empty: 0),
// hex digits (optionally separated by commas or spaces) for binary data.
bool EncodeData(DWORD type, const std::string& data, std::vector<BYTE>* bytes,
                std::string* problem) {
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
    std::u16string text;
    if (!Utf8ToUtf16(data, &text)) {
      *problem = "--data is not valid UTF-8";
      return false;
    }
    if (type == REG_MULTI_SZ) {
      std::u16string joined;
      size_t start = 0;
      while (!text.empty()) {
        size_t end = text.find(u"\\0", start);
        joined +=
            text.substr(start, end == std::u16string::npos ? end : end - start);
        joined += u'\0';
        if (end == std::u16string::npos) break;
        start = end + 2;
      }
      text = joined;
    }
    *bytes = zeprtl::kernel::UnitsToBytes(text + u'\0');
    return true;
  }
  if (type == REG_DWORD || type == REG_QWORD) {
    const unsigned long long limit = type == REG_DWORD ? 0xFFFFFFFFull : ~0ull;
    unsigned long long n = 0;
    if (!data.empty() && !ParseNumber(data, limit, &n)) {
      *problem = "--data must be a " +
                 std::string(type == REG_DWORD ? "32" : "64") +
                 "-bit unsigned number (decimal, or hex with 0x)";
      return false;
    }
    bytes->clear();
    for (int i = 0; i < (type == REG_DWORD ? 4 : 8); ++i) {
      bytes->push_back(static_cast<BYTE>(n >> (8 * i)));
    }
    return true;
  }
  std::string digits;
  for (char c : data) {
    if (c == ',' || c == ' ') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      *problem = "--data for REG_BINARY must be hex digits";
      return false;
    }
    digits += c;
  }
  if (digits.size() % 2 != 0) {
    *problem = "--data for REG_BINARY needs an even number of hex digits";
    return false;
  }
  bytes->clear();
  for (size_t i = 0; i < digits.size(); i += 2) {
    bytes->push_back(
        static_cast<BYTE>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return true;
}

// Applies a file's entries as they are read, each key open only while its
// section lasts; stops at the first entry that fails, keeping its line.
class Importer : public RegFileSink {
 public:
  bool OnSection(const RegFileSection& section) override {
    key_.Close();
    line_ = section.line;
    if (!section.remove) {
      rc_ =
          RegCreateKeyExW(section.root.handle, section.path.c_str(), 0, nullptr,
                          0, KEY_ALL_ACCESS, nullptr, key_.Out(), nullptr);
    } else if (section.path.empty()) {
      rc_ = ERROR_ACCESS_DENIED;  // a root stays
    } else {
      rc_ = RegDeleteTreeW(section.root.handle, section.path.c_str());
      if (rc_ == ERROR_FILE_NOT_FOUND) rc_ = ERROR_SUCCESS;
    }
    return rc_ == ERROR_SUCCESS;
  }

  bool OnValue(const RegFileValue& value) override {
    line_ = value.line;
    if (value.remove) {
      rc_ = RegDeleteValueW(key_.Get(), value.name.c_str());
      if (rc_ == ERROR_FILE_NOT_FOUND) rc_ = ERROR_SUCCESS;
    } else {
      rc_ = RegSetValueExW(key_.Get(), value.name.c_str(), 0, value.type,
                           value.data.data(),
                           static_cast<DWORD>(value.data.size()));
    }
    return rc_ == ERROR_SUCCESS;
  }

  LONG error() const { return rc_; }
  int line() const { return line_; }

 private:
  KeyHandle key_;
  LONG rc_ = ERROR_SUCCESS;
  int line_ = 0;
};

typedef std::unique_ptr<std::FILE, int (*)(std::FILE*)> OwnedFile;

// The most a .reg file read from a pipe or a device may hold: it is copied
// first, and endless input such as /dev/zero must not fill the disk.
constexpr size_t kCopyLimit = size_t{256} << 20;

// Copies the rest of `from` into an unnamed temporary file, or null (errno
// EFBIG past kCopyLimit).
OwnedFile CopyToTemporary(std::FILE* from) {
  OwnedFile copy(std::tmpfile(), std::fclose);
  if (!copy) return copy;
  char chunk[65536];
  size_t got;
  size_t copied = 0;
  while ((got = std::fread(chunk, 1, sizeof(chunk), from)) > 0) {
    copied += got;
    if (copied > kCopyLimit) {
      errno = EFBIG;
      return OwnedFile(nullptr, std::fclose);
    }
    if (std::fwrite(chunk, 1, got, copy.get()) != got)
      return OwnedFile(nullptr, std::fclose);
  }
  if (std::ferror(from)) return OwnedFile(nullptr, std::fclose);
  return copy;
}

// The file to import, open for reading. Standard input, and any file that
// is not a regular one (a pipe such as /dev/stdin or a process
// substitution), is copied to an unnamed temporary file first: the reader
// goes through a file twice.
OwnedFile OpenImport(const std::string& file) {
  if (file == "-") return CopyToTemporary(stdin);
  // Opening a pipe without a writer would wait for one: it opens at once,
  // and reads as it is written (without a writer, nothing) once it blocks
  // again.
  const int fd =
      zeprtl::kernel::RobustOpen(file.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return OwnedFile(nullptr, std::fclose);
  OwnedFile in(fdopen(fd, "rb"), std::fclose);
  if (!in) {
    const int error = errno;
    close(fd);
    errno = error;
    return in;
  }
  struct stat info;
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
      fstat(fd, &info) != 0) {
    return OwnedFile(nullptr, std::fclose);
  }
  if (S_ISREG(info.st_mode)) return in;
  if (S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    return OwnedFile(nullptr, std::fclose);
  }
  return CopyToTemporary(in.get());
}

}  // namespace

std::vector<std::string> TypeNames() {
  std::vector<std::string> names;
  for (const auto& known : kTypes) names.push_back(known.name);
  return names;
}

int Add(const KeyName& name, const AddOptions& options) {
  DWORD type = REG_NONE;
  for (const auto& known : kTypes) {
    if (options.type == known.name) type = known.type;
  }
  if (type == REG_NONE) {
    std::string names;
    for (const auto& known : kTypes)
      names += (names.empty() ? "" : ", ") + std::string(known.name);
    return Report(kUsage, "unknown --type " + options.type +
                              " (the types: " + names + ")");
  }
  std::u16string valueName;
  if (!Utf8ToUtf16(options.value, &valueName)) {
    return Report(kUsage, "--value is not valid UTF-8");
  }
  std::vector<BYTE> bytes;
  std::string problem;
  if (!EncodeData(type, options.data, &bytes, &problem))
    return Report(kUsage, problem);
  KeyHandle key;
  LONG rc = RegCreateKeyExW(name.root.handle, name.path.c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, key.Out(), nullptr);
  if (rc != ERROR_SUCCESS) return RegistryFailure(name.text, rc);
  if (!options.valueGiven && !options.dataGiven) return kSuccess;
  rc = RegSetValueExW(key.Get(), valueName.c_str(), 0, type, bytes.data(),
                      static_cast<DWORD>(bytes.size()));
  if (rc != ERROR_SUCCESS) {
    return RegistryFailure(
        name.text + " value " +
            (options.value.empty() ? "(Default)" : options.value),
        rc);
  }
  return kSuccess;
}

int Delete(const KeyName& name, const std::string& value, bool valueGiven) {
  if (valueGiven) {
    std::u16string valueName;
    if (!Utf8ToUtf16(value, &valueName))
      return Report(kUsage, "--value is not valid UTF-8");
    KeyHandle key;
    LONG rc = RegOpenKeyExW(name.root.handle, name.path.c_str(), 0,
                            KEY_SET_VALUE, key.Out());
    if (rc == ERROR_SUCCESS) rc = RegDeleteValueW(key.Get(), valueName.c_str());
    if (rc != ERROR_SUCCESS) {
      return RegistryFailure(
          name.text + " value " + (value.empty() ? "(Default)" : value), rc);
    }
    return kSuccess;
  }
  if (name.path.empty())
    return Report(kFailure, "cannot delete a root key: " + name.text);
  LONG rc = RegDeleteTreeW(name.root.handle, name.path.c_str());
  if (rc != ERROR_SUCCESS) return RegistryFailure(name.text, rc);
  return kSuccess;
}

int Protect(const KeyName& name, bool off) {
  KeyHandle key;
  LONG rc = RegOpenKeyExW(name.root.handle, name.path.c_str(), 0, KEY_READ,
                          key.Out());
  if (rc == ERROR_SUCCESS)
    rc = ZeprtlRegSetReadOnly(key.Get(), off ? FALSE : TRUE);
  if (rc != ERROR_SUCCESS) return RegistryFailure(name.text, rc);
  return kSuccess;
}

int Import(const std::string& file) {
  const bool fromInput = file == "-";
  const std::string label = fromInput ? "standard input" : file;
  OwnedFile in = OpenImport(file);
  if (!in && errno == EFBIG) {
    return Report(kFailure, "cannot read " + label +
                                ": more than 256 MiB from a pipe or a device; "
                                "import it from a file");
  }
  if (!in)
    return Report(kFailure,
                  "cannot read " + label + ": " + std::strerror(errno));
  LONG rc = ZeprtlRegBeginBatch();
  if (rc != ERROR_SUCCESS) return RegistryFailure(label, rc);
  // Rolled back unless committed, also when running out of memory unwinds
  // the import.
  struct Batch {
    ~Batch() {
      if (open)
        (void)ZeprtlRegEndBatch(FALSE);  // rolling back cannot make it worse
    }
    bool open = true;
  } batch;
  Importer importer;
  std::string error;
  const RegFileRead read = ReadRegFile(in.get(), &importer, &error);
  if (read == RegFileRead::kDone) {
    batch.open = false;
    rc = ZeprtlRegEndBatch(TRUE);
    return rc == ERROR_SUCCESS ? kSuccess : RegistryFailure(label, rc);
  }
  if (read == RegFileRead::kMalformed) {
    return Report(kFailure, label + ": " + error + " (nothing imported)");
  }
  rc = importer.error();
  if (rc == ERROR_REGISTRY_CORRUPT || rc == ERROR_REGISTRY_IO_FAILED) {
    return Report(kFailure, Reason(rc));
  }
  return Report(kFailure, label + ": line " + std::to_string(importer.line()) +
                              ": " + Reason(rc) + " (nothing imported)");
}

}  // namespace reg_tool
