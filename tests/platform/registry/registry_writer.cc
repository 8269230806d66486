// A helper process for the registry's crash and concurrency tests. Writes
// COUNT entries under HKEY_CURRENT_USER\Software\Burst\TAG, each with two
// calls: RegSetValueA creates key kI with default value "textI", then
// RegSetValueExA sets DWORD value vI = I on the TAG key. After both calls of
// an entry succeed it writes "I\n" to standard output, unbuffered, so that a
// parent that kills it knows which entries were complete.
//
// Usage: registry_writer TAG COUNT   (exit 0, or 1 with a message on stderr)

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: registry_writer TAG COUNT\n");
    return 1;
  }
  const std::string base = std::string("Software\\Burst\\") + argv[1];
  const int count = std::atoi(argv[2]);
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExA(HKEY_CURRENT_USER, base.c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr);
  for (int i = 0; rc == ERROR_SUCCESS && i < count; ++i) {
    const std::string index = std::to_string(i);
    const std::string text = "text" + index;
    rc = RegSetValueA(key, ("k" + index).c_str(), REG_SZ, text.c_str(), 0);
    if (rc != ERROR_SUCCESS) break;
    DWORD value = static_cast<DWORD>(i);
    rc = RegSetValueExA(key, ("v" + index).c_str(), 0, REG_DWORD,
                        reinterpret_cast<const BYTE*>(&value), sizeof(value));
    if (rc != ERROR_SUCCESS) break;
    const std::string line = index + "\n";
    if (write(1, line.data(), line.size()) !=
        static_cast<ssize_t>(line.size())) {
      return 1;
    }
  }
  if (rc != ERROR_SUCCESS) {
    char problem[512];
    ZeprtlRegLastProblem(problem, sizeof(problem));
    std::fprintf(stderr, "registry_writer: error %d %s\n", static_cast<int>(rc),
                 problem);
    return 1;
  }
  return RegCloseKey(key) == ERROR_SUCCESS ? 0 : 1;
}
