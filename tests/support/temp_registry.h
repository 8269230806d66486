// A registry of its own for one test: the tool's throw-away registry
// (tools/common/scratch_registry.h), a fresh folder with ZEPRTL_REGISTRY
// pointing at a database file inside it; the platform's registry is reset on
// entry and on exit, the fault hooks too on exit, and the folder removed.
//
// The folder is always one this helper made itself: when it cannot make one,
// the process stops with a message instead of falling back to a shared folder
// whose contents the clean-up would then remove.

#ifndef ZEPRTL_TESTS_SUPPORT_TEMP_REGISTRY_H_
#define ZEPRTL_TESTS_SUPPORT_TEMP_REGISTRY_H_

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/faults.h"
#include "tools/common/scratch_registry.h"

class TempRegistry {
 public:
  // Makes a new folder inside `base`; aborts the process when it cannot.
  explicit TempRegistry(const std::string& base = ScratchBase())
      : registry_(base, "zeprtl-registry-test") {
    if (!registry_.made()) {
      fprintf(stderr,
              "TempRegistry: cannot make a temporary folder in %s: %s\n",
              base.c_str(), strerror(errno));
      abort();
    }
  }
  ~TempRegistry() { zeprtl::kernel::FaultReset(); }
  TempRegistry(const TempRegistry&) = delete;
  TempRegistry& operator=(const TempRegistry&) = delete;

  const std::string& folder() const { return registry_.folder(); }
  const std::string& path() const { return registry_.path(); }

 private:
  ThrowAwayRegistry registry_;
};

#endif  // ZEPRTL_TESTS_SUPPORT_TEMP_REGISTRY_H_
