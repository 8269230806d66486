// Lookup in the shim tables.

#include "tests/windows/shims.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>

namespace zeprtl::pe {

// FindShim searches these tables in this order and returns the first match.
const ShimTable* const kShimTables[] = {&kKernel32Shims, &kAdvapi32Shims,
                                        &kMsvcrtShims,   &kOle32Shims,
                                        &kOleaut32Shims, &kUser32Shims};
const size_t kShimTableCount = sizeof(kShimTables) / sizeof(kShimTables[0]);

// Matches the DLL name without regard to case but the function name exactly, by a linear scan of
// each table whose DLL matches: "KERNEL32.dll" with "HeapAlloc" is found, with "heapalloc" gives
// null.
void* FindShim(const std::string& dll, const std::string& name) {
  for (const ShimTable* table : kShimTables) {
    if (strcasecmp(table->dll, dll.c_str()) != 0) continue;
    for (size_t i = 0; i < table->count; ++i) {
      if (name == table->shims[i].name) return table->shims[i].address;
    }
  }
  return nullptr;
}

// The reason goes to stderr before the abort, so the test log names the shim that was reached.
void ShimNotServed(const char* name, const char* why) {
  std::fprintf(stderr, "the tests' PE loader does not serve %s: %s\n", name,
               why);
  std::abort();
}

}  // namespace zeprtl::pe
