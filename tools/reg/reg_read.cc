// `zeprtl reg query` and `zeprtl reg export`: reading keys.

#include "tools/reg/reg_subcommands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "platform/kernel/coding.h"
#include "platform/registry_extensions.h"
#include "tools/common/input_text.h"
#include "tools/common/registry_key.h"
#include "tools/common/unicode.h"

namespace reg_tool {
namespace {

const char* TypeName(DWORD type) {
  switch (type) {
    case REG_NONE:
      return "REG_NONE";
    case REG_SZ:
      return "REG_SZ";
    case REG_EXPAND_SZ:
      return "REG_EXPAND_SZ";
    case REG_BINARY:
      return "REG_BINARY";
    case REG_DWORD:
      return "REG_DWORD";
    case REG_DWORD_BIG_ENDIAN:
      return "REG_DWORD_BIG_ENDIAN";
    case REG_LINK:
      return "REG_LINK";
    case REG_MULTI_SZ:
      return "REG_MULTI_SZ";
    case REG_QWORD:
      return "REG_QWORD";
    default:
      return "REG_UNKNOWN";
  }
}

// The data as `reg query` shows it: text, strings of a multi-string joined
// by "\0", numbers in hex, anything else as hex digits.
std::string ShowData(const RegistryValue& value) {
  char number[32];
  if ((value.type == REG_SZ || value.type == REG_EXPAND_SZ ||
       value.type == REG_MULTI_SZ)) {
    std::u16string text = zeprtl::kernel::BytesToUnits(value.data);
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
    for (int i = 7; i >= 0; --i)
      n = (n << 8) | value.data[static_cast<size_t>(i)];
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

// The registry makes no tree deeper than this; a deeper one comes from a
// damaged file, and the walks below stop there instead of running out of
// stack (or writing paths that grow with every level).
constexpr int kMaxTreeLevels = 512;

// Text for standard output: on a terminal, control characters are shown
// escaped (\xNN), so that a name or value cannot steer the terminal; into a
// file or a pipe, text goes as it is stored.
std::string ForOutput(const std::string& text) {
  static const bool terminal = isatty(STDOUT_FILENO) == 1;
  return terminal ? Printable(text) : text;
}

int TooDeep(const std::u16string& fullPath) {
  return Report(
      kFailure,
      Utf16ToPrintable(fullPath) + ": more than " +
          std::to_string(kMaxTreeLevels) +
          " levels of keys beneath it (the registry file is damaged)");
}

// Calls visit(key, fullPath) for `key` and then for every key beneath it,
// depth first in the registry's order, as the enumeration reaches each; the
// first status but kSuccess ends the walk, and is returned. A failure to open
// or enumerate a key is reported here. The keys on the way down are kept in a
// list, not on the stack, so that even the deepest tree a damaged file can
// hold walks within a thread's usual stack.
template <class Visit>
int WalkTree(HKEY key, const std::u16string& fullPath, Visit&& visit) {
  struct Level {
    KeyHandle owned;  // empty for the key the walk starts at
    HKEY key;
    std::u16string path;
    DWORD index;
  };
  int status = visit(key, fullPath);
  std::vector<Level> levels;
  levels.push_back(Level{KeyHandle(), key, fullPath, 0});
  while (status == kSuccess && !levels.empty()) {
    Level& level = levels.back();
    WCHAR name[256];
    DWORD chars = 256;
    const LONG rc = RegEnumKeyExW(level.key, level.index, name, &chars, nullptr,
                                  nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) {
      levels.pop_back();
      continue;
    }
    if (rc != ERROR_SUCCESS)
      return RegistryFailure(Utf16ToPrintable(level.path), rc);
    ++level.index;
    if (levels.size() > static_cast<size_t>(kMaxTreeLevels))
      return TooDeep(level.path);
    std::u16string childPath = level.path + u"\\" + std::u16string(name, chars);
    KeyHandle child;
    const LONG opened =
        RegOpenKeyExW(level.key, name, 0, KEY_READ, child.Out());
    if (opened != ERROR_SUCCESS)
      return RegistryFailure(Utf16ToPrintable(childPath), opened);
    const HKEY handle = child.Get();
    status = visit(handle, childPath);
    levels.push_back(Level{std::move(child), handle, std::move(childPath), 0});
  }
  return status;
}

// Prints one key's block: its path and its values.
int PrintKeyBlock(HKEY key, const std::u16string& fullPath) {
  std::vector<RegistryValue> values;
  LONG rc = ReadAllValues(key, &values);
  if (rc != ERROR_SUCCESS)
    return RegistryFailure(Utf16ToPrintable(fullPath), rc);
  std::cout << ForOutput(Utf16ToUtf8(fullPath)) << "\n";
  for (const RegistryValue& value : values) {
    std::cout << "    "
              << (value.name.empty() ? "(Default)"
                                     : ForOutput(Utf16ToUtf8(value.name)))
              << "    " << TypeName(value.type) << "    "
              << ForOutput(ShowData(value)) << "\n";
  }
  std::cout << "\n";
  return kSuccess;
}

// Prints the key's block; with `recursive` its sub-keys' blocks follow, else
// their names, each as the enumeration reaches it.
int QueryKey(HKEY key, const std::u16string& fullPath, bool recursive) {
  if (recursive) return WalkTree(key, fullPath, PrintKeyBlock);
  const int status = PrintKeyBlock(key, fullPath);
  if (status != kSuccess) return status;
  const LONG rc = EachSubKey(key, [&](const std::u16string& name) {
    std::cout << ForOutput(Utf16ToUtf8(fullPath + u"\\" + name)) << "\n";
    return true;
  });
  if (rc != ERROR_SUCCESS)
    return RegistryFailure(Utf16ToPrintable(fullPath), rc);
  return kSuccess;
}

// Where an export goes: standard output, or a file made beside the one
// named and put in its place once the export is whole, so that a failed
// export leaves the file named as it was. A name that is there and is no
// regular file (a device, a pipe) is written straight. The first bytes are
// held back until there are kHeldBytes of them, so that an export of that
// size that fails writes nothing to standard output either; past them,
// bytes go out as they come, and memory stays the same however large the
// export grows.
class ExportOutput {
 public:
  ExportOutput() = default;
  ~ExportOutput() {
    if (file_ != nullptr && file_ != stdout) std::fclose(file_);
    if (!partial_.empty()) (void)std::remove(partial_.c_str());  // unfinished
  }
  ExportOutput(const ExportOutput&) = delete;
  ExportOutput& operator=(const ExportOutput&) = delete;

  // `name` "" or "-": standard output. Null when open; else the problem.
  const char* Open(const std::string& name) {
    name_ = name;
    if (name.empty() || name == "-") {
      file_ = stdout;
      return nullptr;
    }
    struct stat info;
    if (stat(name.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      file_ = std::fopen(name.c_str(), "wb");
      return file_ == nullptr ? std::strerror(errno) : nullptr;
    }
    for (int attempt = 0; file_ == nullptr && attempt < 100; ++attempt) {
      partial_ = name + ".partial-" + std::to_string(getpid()) + "-" +
                 std::to_string(attempt);
      file_ = std::fopen(partial_.c_str(), "wbx");
      if (file_ == nullptr && errno != EEXIST) break;
    }
    if (file_ == nullptr) {
      const char* problem = std::strerror(errno);
      partial_.clear();
      return problem;
    }
    return nullptr;
  }

  // False when the bytes could not be written (errno says why).
  bool Write(const std::string& bytes) {
    held_ += bytes;
    return held_.size() < kHeldBytes || Flush();
  }

  // Ends the export: everything written, the file in its place. Null when
  // done; else the problem.
  const char* Close() {
    if (!Flush()) return std::strerror(errno);
    FILE* file = file_;
    file_ = nullptr;
    bool written = std::fflush(file) == 0;
    if (file != stdout) written = std::fclose(file) == 0 && written;
    if (!written) return std::strerror(errno);
    if (partial_.empty()) return nullptr;
    if (std::rename(partial_.c_str(), name_.c_str()) != 0)
      return std::strerror(errno);
    partial_.clear();
    return nullptr;
  }

  // The output as messages name it.
  std::string Shown() const {
    return file_ == stdout || name_.empty() || name_ == "-" ? "standard output"
                                                            : name_;
  }

 private:
  static constexpr size_t kHeldBytes = 1 << 20;

  bool Flush() {
    const bool written =
        std::fwrite(held_.data(), 1, held_.size(), file_) == held_.size();
    held_.clear();
    return written;
  }

  std::string name_;
  FILE* file_ = nullptr;
  std::string partial_;  // the file being written, until it is put in place
  std::string held_;     // bytes not written yet
};

// Writes the key's section with its values. A failure is reported here; the
// status is returned.
int ExportKeySection(HKEY key, const std::u16string& fullPath,
                     RegFileWriter* writer, ExportOutput* output) {
  std::vector<RegistryValue> values;
  LONG rc = ReadAllValues(key, &values);
  if (rc != ERROR_SUCCESS)
    return RegistryFailure(Utf16ToPrintable(fullPath), rc);
  const char* problem = writer->BeginKey(fullPath);
  if (problem != nullptr) {
    return Report(kFailure, "cannot export key " + Utf16ToPrintable(fullPath) +
                                ": " + problem);
  }
  for (const RegistryValue& value : values) {
    problem = writer->AddValue(value.name, value.type, value.data);
    if (problem != nullptr) {
      return Report(kFailure, "cannot export value \"" +
                                  Utf16ToPrintable(value.name) + "\" of " +
                                  Utf16ToPrintable(fullPath) + ": " + problem);
    }
  }
  if (!output->Write(writer->TakeBytes())) {
    return Report(kFailure, "cannot write " + output->Shown() + ": " +
                                std::strerror(errno));
  }
  return kSuccess;
}

// Writes the key's section, then its sub-keys' sections, as the enumeration
// reaches each.
int ExportKey(HKEY key, const std::u16string& fullPath, RegFileWriter* writer,
              ExportOutput* output) {
  return WalkTree(key, fullPath, [&](HKEY each, const std::u16string& path) {
    return ExportKeySection(each, path, writer, output);
  });
}

}  // namespace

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
  ExportOutput output;
  const char* problem = nullptr;
  std::u16string full;
  int status = StoredFullName(name, &full);
  if (status == kSuccess && (problem = output.Open(file)) != nullptr)
    status = Report(kFailure, "cannot write " + file + ": " + problem);
  if (status == kSuccess) status = ExportKey(key.Get(), full, &writer, &output);
  (void)ZeprtlRegEndBatch(FALSE);  // nothing was changed
  if (status != kSuccess) return status;
  if (!output.Write(writer.Finish()) || (problem = output.Close()) != nullptr) {
    return Report(kFailure,
                  "cannot write " + output.Shown() + ": " +
                      (problem != nullptr ? problem : std::strerror(errno)));
  }
  return kSuccess;
}

namespace {

// What this user may do with the file at `path`, for `reg where`. A file
// that cannot even be looked at (a folder on its path closed to this user)
// is unreadable, not missing.
const char* FileState(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0)
    return errno == ENOENT ? "; not made yet" : "; unreadable to you";
  if (access(path.c_str(), R_OK) != 0) return "; unreadable to you";
  return access(path.c_str(), W_OK) == 0 ? "" : "; read-only to you";
}

std::string PathFrom(const std::function<DWORD(LPSTR, DWORD)>& function) {
  std::vector<char> text(1024);
  const DWORD length = function(text.data(), static_cast<DWORD>(text.size()));
  if (length >= text.size()) {
    text.resize(static_cast<size_t>(length) + 1);
    (void)function(text.data(),
                   static_cast<DWORD>(text.size()));  // sized to fit now
  }
  return text.data();
}

std::string HivePath(HKEY root) {
  return PathFrom([root](LPSTR buffer, DWORD size) {
    return ZeprtlRegHivePath(root, buffer, size);
  });
}

}  // namespace

int Where() {
  const std::string machine = HivePath(HKEY_LOCAL_MACHINE);
  const std::string user = HivePath(HKEY_CURRENT_USER);
  if (machine == user) {
    std::printf(
        "file     %s  (every root; HKCR is HKLM\\SOFTWARE\\Classes%s)\n",
        Printable(machine).c_str(), FileState(machine));
  } else {
    std::printf("machine  %s  (HKLM, HKU, HKCC%s)\n",
                Printable(machine).c_str(), FileState(machine));
    if (user.empty()) {
      std::printf(
          "user     -  (HKCU; no home folder: set ZEPRTL_USER_REGISTRY)\n");
    } else {
      std::printf("user     %s  (HKCU%s)\n", Printable(user).c_str(),
                  FileState(user));
    }
    std::printf("classes  HKCR is the user's classes over the machine's\n");
  }
  const std::string former = PathFrom(ZeprtlRegFormerPath);
  if (!former.empty() && former != machine && former != user &&
      access(former.c_str(), F_OK) == 0) {
    std::printf(
        "former   %s  (the one-file default before the hives, no longer read; "
        "use it with --registry)\n",
        Printable(former).c_str());
  }
  return kSuccess;
}

}  // namespace reg_tool
