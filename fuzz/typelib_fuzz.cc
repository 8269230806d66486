// Fuzz target of the compiled type-library reader: the input is decoded as a
// library, and when it loads, every type is walked through ITypeLib and
// ITypeInfo as a client would (attributes, functions, variables, names,
// references, name lookup). Every read must stay inside the input.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_registry.h"
#include "platform/automation/type_lib.h"
#include "platform/platform.h"
#include "tests/support/type_lib_walk.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Imports that name other libraries are looked up in a registry: one of
  // the fuzzer's own, empty.
  UsePrivateRegistry();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ITypeLib* library = nullptr;
  if (FAILED(zeprtl::automation::LoadTypeLibFromBytes(data, size, "", "",
                                                      &library)))
    return 0;
  WalkTypeLibrary(library);
  library->Release();
  return 0;
}
