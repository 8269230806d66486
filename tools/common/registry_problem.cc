// Reading the registry's own problem from the platform.

#include "tools/common/registry_problem.h"

#include <cstdio>
#include <vector>

#include "platform/platform.h"
#include "tools/common/input_text.h"

std::string RegistryProblem() {
  std::vector<char> text(1024);
  DWORD length =
      ZeprtlRegLastProblem(text.data(), static_cast<DWORD>(text.size()));
  if (length >= text.size()) {
    text.resize(static_cast<size_t>(length) + 1);
    ZeprtlRegLastProblem(text.data(), static_cast<DWORD>(text.size()));
  }
  return std::string(text.data());
}

int FlushRegistry(int status) {
  const std::string before = RegistryProblem();
  const LONG rc = RegFlushKey(HKEY_LOCAL_MACHINE);
  if (rc == ERROR_SUCCESS || status != 0) return status;
  // The registry describes a failed flush as one that leaves the changes
  // committed; a flush that failed for want of memory leaves no description,
  // and an older one would not be about the flush.
  const std::string problem = RegistryProblem();
  if (problem != before) {
    std::fprintf(stderr, "zeprtl: %s\n", Printable(problem).c_str());
  } else {
    std::fprintf(
        stderr,
        "zeprtl: the changes made are committed but may not be on disk yet"
        " (the registry could not be flushed: error %ld)\n",
        static_cast<long>(rc));
  }
  return 1;
}

bool ReportRegistryProblem() {
  const std::string problem = RegistryProblem();
  if (problem.empty()) return false;
  std::fprintf(stderr, "zeprtl: %s\n", Printable(problem).c_str());
  return true;
}
