// `zeprtl reg` and its subcommands.
//
// Divisions: messages and keys; reading keys (query, export); changing keys
// (add, delete, protect, import); the command line.
//
// The tool goes through the platform's wide registry functions, so names and
// text keep every character whatever the ANSI code page. Errors are one line
// on standard error; the exit status is 0 on success, 1 on failure and 2 for
// a usage error.

#include "tools/reg_command.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/case_fold.h"
#include "platform/platform.h"
#include "tools/input_text.h"
#include "tools/reg_file.h"
#include "tools/registry_key.h"
#include "tools/registry_problem.h"
#include "tools/unicode.h"

namespace {

// ---------------------------------------------------------------------------
// Messages and keys
// ---------------------------------------------------------------------------

constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;

int Report(int status, const std::string& message) {
  std::fprintf(stderr, "zeprtl reg: %s\n", Printable(message).c_str());
  return status;
}

// The reason for a registry error, for a message.
std::string Reason(LONG rc) {
  switch (rc) {
    case ERROR_FILE_NOT_FOUND:
      return "not found";
    case ERROR_ACCESS_DENIED:
      return "access denied (the key is read-only, a key the registry keeps, or in a "
             "file this user may not write)";
    case ERROR_INVALID_PARAMETER:
      return "invalid name (keys: at most 255 characters, values: 16383)";
    case ERROR_BAD_PATHNAME:
      return "malformed key path";
    case ERROR_KEY_DELETED:
      return "the key was deleted meanwhile";
    case ERROR_OUTOFMEMORY:
      return "out of memory";
    case ERROR_REGISTRY_CORRUPT:
    case ERROR_REGISTRY_IO_FAILED:
      return RegistryProblem();
    default:
      return "registry error " + std::to_string(rc);
  }
}

int RegistryFailure(const std::string& what, LONG rc) {
  if (rc == ERROR_REGISTRY_CORRUPT || rc == ERROR_REGISTRY_IO_FAILED) {
    return Report(kFailure, Reason(rc));
  }
  return Report(kFailure, what + ": " + Reason(rc));
}

// A key named on the command line.
struct KeyName {
  RegRoot root;
  std::u16string path;  // below the root
  std::string text;     // the full name, for messages and output

  std::u16string Full() const {
    return path.empty() ? std::u16string(root.fullName)
                        : root.fullName + (u"\\" + path);
  }
};

bool ParseKeyName(const std::string& argument, KeyName* key) {
  std::u16string wide;
  if (!Utf8ToUtf16(argument, &wide) || !ParseKeyPath(wide, &key->root, &key->path)) {
    return false;
  }
  key->text = Utf16ToUtf8(key->Full());
  return true;
}

// The names of a key's sub-keys, in the registry's order.
LONG SubKeyNames(HKEY key, std::vector<std::u16string>* names) {
  names->clear();
  for (DWORD index = 0;; ++index) {
    WCHAR name[256];
    DWORD chars = 256;
    LONG rc = RegEnumKeyExW(key, index, name, &chars, nullptr, nullptr, nullptr,
                            nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
    names->emplace_back(name, chars);
  }
}

// The full name of the key `name` names, each name below the root in the
// spelling the registry keeps: names ignore case, so the command line's may
// differ. A failure is reported; the status is returned.
int StoredFullName(const KeyName& name, std::u16string* full) {
  std::u16string stored;  // below the root
  size_t start = 0;
  while (start < name.path.size()) {
    size_t end = name.path.find(u'\\', start);
    if (end == std::u16string::npos) end = name.path.size();
    const std::u16string typed = name.path.substr(start, end - start);
    KeyHandle parent;
    std::vector<std::u16string> names;
    LONG rc = RegOpenKeyExW(name.root.handle, stored.c_str(), 0, KEY_READ,
                            parent.Out());
    if (rc == ERROR_SUCCESS) rc = SubKeyNames(parent.Get(), &names);
    if (rc != ERROR_SUCCESS) return RegistryFailure(name.text, rc);
    std::u16string spelled = typed;
    for (const std::u16string& candidate : names) {
      if (CompareFolded(candidate.data(), candidate.size(), typed.data(),
                        typed.size()) == 0) {
        spelled = candidate;
      }
    }
    stored += (stored.empty() ? u"" : u"\\") + spelled;
    start = end + 1;
  }
  *full = stored.empty() ? std::u16string(name.root.fullName)
                         : name.root.fullName + (u"\\" + stored);
  return kSuccess;
}

// ---------------------------------------------------------------------------
// Reading keys
// ---------------------------------------------------------------------------

const char* TypeName(DWORD type) {
  switch (type) {
    case REG_NONE: return "REG_NONE";
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_DWORD_BIG_ENDIAN: return "REG_DWORD_BIG_ENDIAN";
    case REG_LINK: return "REG_LINK";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    case REG_QWORD: return "REG_QWORD";
    default: return "REG_UNKNOWN";
  }
}

std::u16string BytesToUnits(const std::vector<BYTE>& data) {
  std::u16string units;
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  return units;
}

// The data as `reg query` shows it: text, strings of a multi-string joined
// by "\0", numbers in hex, anything else as hex digits.
std::string ShowData(const RegistryValue& value) {
  char number[32];
  if ((value.type == REG_SZ || value.type == REG_EXPAND_SZ ||
       value.type == REG_MULTI_SZ)) {
    std::u16string text = BytesToUnits(value.data);
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    std::string shown;
    for (char16_t c : text) {
      if (c == u'\0') {
        shown += "\\0";
      } else {
        shown += Utf16ToUtf8(std::u16string(1, c));
      }
    }
    return shown;
  }
  if (value.type == REG_DWORD && value.data.size() == 4) {
    uint32_t n = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                 (static_cast<uint32_t>(value.data[3]) << 24);
    std::snprintf(number, sizeof(number), "0x%x", n);
    return number;
  }
  if (value.type == REG_QWORD && value.data.size() == 8) {
    uint64_t n = 0;
    for (int i = 7; i >= 0; --i) n = (n << 8) | value.data[static_cast<size_t>(i)];
    std::snprintf(number, sizeof(number), "0x%llx",
                  static_cast<unsigned long long>(n));
    return number;
  }
  std::string shown;
  for (BYTE b : value.data) {
    std::snprintf(number, sizeof(number), "%02X", b);
    shown += number;
  }
  return shown;
}

// Prints one key's block; with `recursive` its sub-keys' blocks follow,
// else their names.
int QueryKey(HKEY key, const std::u16string& fullPath, bool recursive) {
  std::vector<RegistryValue> values;
  LONG rc = ReadAllValues(key, &values);
  if (rc != ERROR_SUCCESS) return RegistryFailure(Utf16ToPrintable(fullPath), rc);
  std::vector<std::u16string> names;
  rc = SubKeyNames(key, &names);
  if (rc != ERROR_SUCCESS) return RegistryFailure(Utf16ToPrintable(fullPath), rc);
  std::cout << Utf16ToUtf8(fullPath) << "\n";
  for (const RegistryValue& value : values) {
    std::cout << "    " << (value.name.empty() ? "(Default)" : Utf16ToUtf8(value.name))
              << "    " << TypeName(value.type) << "    " << ShowData(value) << "\n";
  }
  std::cout << "\n";
  for (const std::u16string& name : names) {
    const std::u16string childPath = fullPath + u"\\" + name;
    if (!recursive) {
      std::cout << Utf16ToUtf8(childPath) << "\n";
      continue;
    }
    KeyHandle child;
    rc = RegOpenKeyExW(key, name.c_str(), 0, KEY_READ, child.Out());
    if (rc != ERROR_SUCCESS) return RegistryFailure(Utf16ToPrintable(childPath), rc);
    int status = QueryKey(child.Get(), childPath, true);
    if (status != kSuccess) return status;
  }
  return kSuccess;
}

int Query(const KeyName& name, bool recursive) {
  KeyHandle key;
  LONG rc = RegOpenKeyExW(name.root.handle, name.path.c_str(), 0, KEY_READ,
                          key.Out());
  if (rc != ERROR_SUCCESS) return RegistryFailure(name.text, rc);
  std::u16string full;
  const int status = StoredFullName(name, &full);
  if (status != kSuccess) return status;
  return QueryKey(key.Get(), full, recursive);
}

// Writes the key's section with its values, then its sub-keys' sections.
// A failure is reported here; the status is returned.
int ExportKey(HKEY key, const std::u16string& fullPath, RegFileWriter* writer) {
  const std::string shownPath = Utf16ToPrintable(fullPath);
  std::vector<RegistryValue> values;
  std::vector<std::u16string> names;
  LONG rc = ReadAllValues(key, &values);
  if (rc == ERROR_SUCCESS) rc = SubKeyNames(key, &names);
  if (rc != ERROR_SUCCESS) return RegistryFailure(shownPath, rc);
  const char* problem = writer->BeginKey(fullPath);
  if (problem != nullptr) {
    return Report(kFailure, "cannot export key " + shownPath + ": " + problem);
  }
  for (const RegistryValue& value : values) {
    problem = writer->AddValue(value.name, value.type, value.data);
    if (problem != nullptr) {
      return Report(kFailure, "cannot export value \"" + Utf16ToPrintable(value.name) +
                                  "\" of " + shownPath + ": " + problem);
    }
  }
  for (const std::u16string& name : names) {
    KeyHandle child;
    const std::u16string childPath = fullPath + u"\\" + name;
    rc = RegOpenKeyExW(key, name.c_str(), 0, KEY_READ, child.Out());
    if (rc != ERROR_SUCCESS) return RegistryFailure(Utf16ToPrintable(childPath), rc);
    const int status = ExportKey(child.Get(), childPath, writer);
    if (status != kSuccess) return status;
  }
  return kSuccess;
}

int Export(const KeyName& name, const std::string& file, bool windows) {
  KeyHandle key;
  LONG rc = RegOpenKeyExW(name.root.handle, name.path.c_str(), 0, KEY_READ,
                          key.Out());
  if (rc != ERROR_SUCCESS) return RegistryFailure(name.text, rc);
  // The whole export is one snapshot of the registry, read without the
  // write lock: writers elsewhere go on meanwhile.
  rc = ZeprtlRegBeginSnapshot();
  if (rc != ERROR_SUCCESS) return RegistryFailure(name.text, rc);
  RegFileWriter writer(windows);
  std::u16string full;
  int status = StoredFullName(name, &full);
  if (status == kSuccess) status = ExportKey(key.Get(), full, &writer);
  (void)ZeprtlRegEndBatch(FALSE);  // nothing was changed
  if (status != kSuccess) return status;
  const std::string bytes = writer.Finish();
  if (file.empty() || file == "-") {
    std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::cout.flush();
    return std::cout ? kSuccess : Report(kFailure, "cannot write standard output");
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return Report(kFailure, "cannot write " + file + ": " + std::strerror(errno));
  return kSuccess;
}

// ---------------------------------------------------------------------------
// Changing keys
// ---------------------------------------------------------------------------

const struct {
  const char* name;
  DWORD type;
} kTypes[] = {
    {"REG_SZ", REG_SZ},       {"REG_EXPAND_SZ", REG_EXPAND_SZ},
    {"REG_MULTI_SZ", REG_MULTI_SZ}, {"REG_DWORD", REG_DWORD},
    {"REG_QWORD", REG_QWORD}, {"REG_BINARY", REG_BINARY},
};

std::vector<BYTE> UnitsToBytes(const std::u16string& units) {
  std::vector<BYTE> bytes;
  for (char16_t unit : units) {
    bytes.push_back(static_cast<BYTE>(unit & 0xFF));
    bytes.push_back(static_cast<BYTE>(unit >> 8));
  }
  return bytes;
}

// Reads a number as the help gives it: decimal digits, or 0x and hex digits.
// No sign, no blanks, and a leading 0 is no octal prefix (010 is ten, 09
// nine). False for anything else and for a number above `limit`.
bool ParseNumber(const std::string& text, unsigned long long limit,
                 unsigned long long* value) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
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
        joined += text.substr(start, end == std::u16string::npos ? end : end - start);
        joined += u'\0';
        if (end == std::u16string::npos) break;
        start = end + 2;
      }
      text = joined;
    }
    *bytes = UnitsToBytes(text + u'\0');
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
    bytes->push_back(static_cast<BYTE>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return true;
}

struct AddOptions {
  std::string key;
  std::string value;
  bool valueGiven = false;
  std::string type = "REG_SZ";
  std::string data;
  bool dataGiven = false;
};

int Add(const KeyName& name, const AddOptions& options) {
  DWORD type = REG_NONE;
  for (const auto& known : kTypes) {
    if (options.type == known.name) type = known.type;
  }
  if (type == REG_NONE) return Report(kUsage, "unknown --type " + options.type);
  std::u16string valueName;
  if (!Utf8ToUtf16(options.value, &valueName)) {
    return Report(kUsage, "--value is not valid UTF-8");
  }
  std::vector<BYTE> bytes;
  std::string problem;
  if (!EncodeData(type, options.data, &bytes, &problem)) return Report(kUsage, problem);
  KeyHandle key;
  LONG rc = RegCreateKeyExW(name.root.handle, name.path.c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, key.Out(), nullptr);
  if (rc != ERROR_SUCCESS) return RegistryFailure(name.text, rc);
  if (!options.valueGiven && !options.dataGiven) return kSuccess;
  rc = RegSetValueExW(key.Get(), valueName.c_str(), 0, type, bytes.data(),
                      static_cast<DWORD>(bytes.size()));
  if (rc != ERROR_SUCCESS) {
    return RegistryFailure(name.text + " value " + (options.value.empty() ? "(Default)" : options.value), rc);
  }
  return kSuccess;
}

int Delete(const KeyName& name, const std::string& value, bool valueGiven) {
  if (valueGiven) {
    std::u16string valueName;
    if (!Utf8ToUtf16(value, &valueName)) return Report(kUsage, "--value is not valid UTF-8");
    KeyHandle key;
    LONG rc = RegOpenKeyExW(name.root.handle, name.path.c_str(), 0, KEY_SET_VALUE,
                            key.Out());
    if (rc == ERROR_SUCCESS) rc = RegDeleteValueW(key.Get(), valueName.c_str());
    if (rc != ERROR_SUCCESS) {
      return RegistryFailure(name.text + " value " + (value.empty() ? "(Default)" : value), rc);
    }
    return kSuccess;
  }
  if (name.path.empty()) return Report(kFailure, "cannot delete a root key: " + name.text);
  LONG rc = RegDeleteTreeW(name.root.handle, name.path.c_str());
  if (rc != ERROR_SUCCESS) return RegistryFailure(name.text, rc);
  return kSuccess;
}

int Protect(const KeyName& name, bool off) {
  KeyHandle key;
  LONG rc = RegOpenKeyExW(name.root.handle, name.path.c_str(), 0, KEY_READ,
                          key.Out());
  if (rc == ERROR_SUCCESS) rc = ZeprtlRegSetReadOnly(key.Get(), off ? FALSE : TRUE);
  if (rc != ERROR_SUCCESS) return RegistryFailure(name.text, rc);
  return kSuccess;
}

// Applies a file's entries as they are read, each key open only while its
// section lasts; stops at the first entry that fails, keeping its line.
class Importer : public RegFileSink {
 public:
  bool OnSection(const RegFileSection& section) override {
    key_.Close();
    line_ = section.line;
    if (!section.remove) {
      rc_ = RegCreateKeyExW(section.root.handle, section.path.c_str(), 0, nullptr,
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
                           value.data.data(), static_cast<DWORD>(value.data.size()));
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

// The file to import, open for reading. Standard input is copied to an
// unnamed temporary file first: the reader may go through a file twice.
OwnedFile OpenImport(const std::string& file) {
  if (file != "-") return OwnedFile(std::fopen(file.c_str(), "rb"), std::fclose);
  OwnedFile copy(std::tmpfile(), std::fclose);
  if (!copy) return copy;
  char chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof(chunk), stdin)) > 0) {
    if (std::fwrite(chunk, 1, got, copy.get()) != got) return OwnedFile(nullptr, std::fclose);
  }
  if (std::ferror(stdin)) return OwnedFile(nullptr, std::fclose);
  return copy;
}

int Import(const std::string& file) {
  const bool fromInput = file == "-";
  const std::string label = fromInput ? "standard input" : file;
  OwnedFile in = OpenImport(file);
  if (!in) return Report(kFailure, "cannot read " + label + ": " + std::strerror(errno));
  LONG rc = ZeprtlRegBeginBatch();
  if (rc != ERROR_SUCCESS) return RegistryFailure(label, rc);
  Importer importer;
  std::string error;
  const RegFileRead read = ReadRegFile(in.get(), &importer, &error);
  if (read == RegFileRead::kDone) {
    rc = ZeprtlRegEndBatch(TRUE);
    return rc == ERROR_SUCCESS ? kSuccess : RegistryFailure(label, rc);
  }
  (void)ZeprtlRegEndBatch(FALSE);  // rolling back cannot make it worse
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

// ---------------------------------------------------------------------------
// Where the registry is
// ---------------------------------------------------------------------------

using PathFunction = std::function<DWORD(LPSTR, DWORD)>;

std::string PathFrom(const PathFunction& function) {
  std::vector<char> text(1024);
  const DWORD length = function(text.data(), static_cast<DWORD>(text.size()));
  if (length >= text.size()) {
    text.resize(static_cast<size_t>(length) + 1);
    (void)function(text.data(), static_cast<DWORD>(text.size()));
  }
  return text.data();
}

std::string HivePath(HKEY root) {
  return PathFrom([root](LPSTR buffer, DWORD size) { return ZeprtlRegHivePath(root, buffer, size); });
}

// What this user may do with the file at `path`, for `reg where`.
const char* FileState(const std::string& path) {
  if (access(path.c_str(), F_OK) != 0) return "; not made yet";
  return access(path.c_str(), W_OK) == 0 ? "" : "; read-only to you";
}

// Prints the files in use, the roots each holds, and the former default
// file when it is still there: the registry no longer reads it.
int Where() {
  const std::string machine = HivePath(HKEY_LOCAL_MACHINE);
  const std::string user = HivePath(HKEY_CURRENT_USER);
  if (machine == user) {
    std::printf("file     %s  (every root; HKCR is HKLM\\SOFTWARE\\Classes%s)\n",
                Printable(machine).c_str(), FileState(machine));
  } else {
    std::printf("machine  %s  (HKLM, HKU, HKCC%s)\n", Printable(machine).c_str(),
                FileState(machine));
    if (user.empty()) {
      std::printf("user     -  (HKCU; no home folder: set ZEPRTL_USER_REGISTRY)\n");
    } else {
      std::printf("user     %s  (HKCU%s)\n", Printable(user).c_str(), FileState(user));
    }
    std::printf("classes  HKCR is the user's classes over the machine's\n");
  }
  const std::string former = PathFrom(ZeprtlRegFormerPath);
  if (!former.empty() && former != machine && former != user &&
      access(former.c_str(), F_OK) == 0) {
    std::printf("former   %s  (the one-file default before the hives, no longer read; "
                "use it with --registry)\n",
                Printable(former).c_str());
  }
  return kSuccess;
}

// ---------------------------------------------------------------------------
// The command line
// ---------------------------------------------------------------------------

struct RegOptions {
  std::string key;
  bool recursive = false;
  AddOptions add;
  std::string deleteValue;
  std::string file;
  bool windows = false;
  bool off = false;
};

constexpr char kKeyHelp[] =
    "key: a root (HKCR, HKCU, HKLM, HKU, HKCC, HKPD, HKDD or its full name "
    "HKEY_...), then \\path\\to\\key";

// Runs `work` on the parsed KEY.
void Run(CommandContext& context, const RegOptions& options, bool needsKey,
         const std::function<int(const KeyName&)>& work) {
  KeyName name;
  if (needsKey && !ParseKeyName(options.key, &name)) {
    context.exitCode = Report(kUsage, "not a key: " + options.key + " (" + kKeyHelp + ")");
    return;
  }
  context.exitCode = work(name);
}

}  // namespace

void AddRegCommand(CLI::App& app, CommandContext& context) {
  auto options = std::make_shared<RegOptions>();
  CLI::App* reg = app.add_subcommand("reg", "see and change the registry");
  reg->require_subcommand(1);
  reg->fallthrough();

  CLI::App* query = reg->add_subcommand("query", "show a key's values and sub-keys");
  query->add_option("KEY", options->key, kKeyHelp)->required();
  query->add_flag("--recursive,-r", options->recursive, "show every key beneath too");
  query->callback([&context, options] {
    Run(context, *options, true, [&](const KeyName& name) {
      return Query(name, options->recursive);
    });
  });

  CLI::App* add = reg->add_subcommand("add", "create a key and optionally set a value");
  add->add_option("KEY", options->key, kKeyHelp)->required();
  add->add_option("--value", options->add.value, "value name (omitted: the default value)");
  add->add_option("--type", options->add.type, "REG_SZ (default), REG_EXPAND_SZ, "
                  "REG_MULTI_SZ, REG_DWORD, REG_QWORD or REG_BINARY");
  add->add_option("--data", options->add.data,
                  "data: text (REG_MULTI_SZ: strings separated by \\0), a number "
                  "(decimal, or hexadecimal after 0x; a leading 0 is no octal "
                  "prefix; out of range is refused), or hex digits for REG_BINARY");
  add->callback([&context, options, add] {
    options->add.valueGiven = add->count("--value") > 0;
    options->add.dataGiven = add->count("--data") > 0;
    Run(context, *options, true,
        [&](const KeyName& name) { return FlushRegistry(Add(name, options->add)); });
  });

  CLI::App* remove = reg->add_subcommand("delete", "delete a key with everything beneath it, or one value");
  remove->add_option("KEY", options->key, kKeyHelp)->required();
  remove->add_option("--value", options->deleteValue,
                     "delete only this value (\"\": the default value)");
  remove->callback([&context, options, remove] {
    const bool valueGiven = remove->count("--value") > 0;
    Run(context, *options, true, [&](const KeyName& name) {
      return FlushRegistry(Delete(name, options->deleteValue, valueGiven));
    });
  });

  CLI::App* exportCommand = reg->add_subcommand("export", "write a key and everything beneath it as a .reg file");
  exportCommand->add_option("KEY", options->key, kKeyHelp)->required();
  exportCommand->add_option("FILE", options->file, "output file; omitted or -: standard output");
  exportCommand->footer(
      std::string("Names that a .reg file cannot carry so that they read back as "
                  "themselves are refused, and nothing is written: a key or value "
                  "name holding a line break (it would end its line early), a key "
                  "name holding ']' (a key path has no escapes, and a reader may "
                  "end it at the first ']'), and in UTF-8 a name holding a lone "
                  "UTF-16 surrogate (use --windows). Text that cannot be quoted "
                  "exactly is written as hex(1).\n") +
      kExitStatusHelp);
  exportCommand->add_flag("--windows", options->windows,
                          "UTF-16LE with byte-order mark and CRLF line ends, as the "
                          "Windows registry editor writes");
  exportCommand->callback([&context, options] {
    Run(context, *options, true, [&](const KeyName& name) {
      return Export(name, options->file, options->windows);
    });
  });

  CLI::App* import = reg->add_subcommand("import", "apply a .reg file (all of it or nothing)");
  import->footer(
      std::string("A malformed line is an error naming its line, and nothing is "
                  "imported. Only hex data continues on the next line after a "
                  "trailing backslash; a carriage return inside a line is an "
                  "error.\n") +
      kExitStatusHelp);
  import->add_option("FILE", options->file, ".reg file; -: standard input")->required();
  import->callback([&context, options] {
    Run(context, *options, false, [&](const KeyName&) { return FlushRegistry(Import(options->file)); });
  });

  CLI::App* where = reg->add_subcommand(
      "where", "print the registry files in use and the roots each holds");
  where->callback([&context] { context.exitCode = Where(); });

  CLI::App* protect = reg->add_subcommand("protect", "make a key read-only (or writable again with --off)");
  protect->add_option("KEY", options->key, kKeyHelp)->required();
  protect->add_flag("--off", options->off, "make the key writable again");
  protect->callback([&context, options] {
    Run(context, *options, true,
        [&](const KeyName& name) { return FlushRegistry(Protect(name, options->off)); });
  });
}
