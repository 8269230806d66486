// File paths the tool records or loads.

#include "tools/paths.h"

#include <limits.h>
#include <unistd.h>

#include "platform/platform.h"
#include "tools/input_text.h"
#include "tools/unicode.h"

namespace {

constexpr char kServerFileName[] = "libzeprtl.so";

// The folder of the running tool, with a trailing '/'; "" when unknown.
std::string ToolFolder() {
  char self[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) return "";
  std::string path(self, static_cast<size_t>(length));
  return path.substr(0, path.rfind('/') + 1);
}

// `relative` (a path with leading "../" steps) taken from `folder`, which
// ends in '/'; each step drops one of the folder's names.
std::string Resolve(std::string folder, std::string relative) {
  while (relative.compare(0, 3, "../") == 0 && folder.size() > 1) {
    relative.erase(0, 3);
    folder.pop_back();
    folder.erase(folder.rfind('/') + 1);
  }
  return folder + relative;
}

}  // namespace

std::string AbsolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char folder[PATH_MAX];
  if (getcwd(folder, sizeof(folder)) == nullptr) return "./" + path;
  const std::string base = folder;
  return base + (base.back() == '/' ? "" : "/") + path;
}

std::string DefaultServerPath() {
  const std::string libraryFolder = ZEPRTL_TOOL_TO_LIBDIR;
  const std::string folder = ToolFolder();
  const std::string beside = folder + kServerFileName;
  if (!folder.empty() && access(beside.c_str(), F_OK) == 0) return beside;
  if (libraryFolder[0] == '/') return libraryFolder + "/" + kServerFileName;
  return Resolve(folder, libraryFolder + "/" + kServerFileName);
}

std::string UnnameablePath(const std::string& path) {
  std::u16string text;
  if (AnsiToUtf16Exactly(path, &text)) return "";
  return Printable(path) + ": its bytes are no text in the ANSI code page " +
         std::to_string(GetACP()) +
         " (ZEPRTL_ACP), through which the platform names files; rename it, "
         "or choose another code page";
}

std::u16string PathAsText(const std::string& path) {
  std::u16string text;
  return Utf8ToUtf16(path, &text) ? text : AnsiToUtf16(path);
}
