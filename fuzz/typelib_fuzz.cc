// Fuzz target of the compiled type-library reader: the input is decoded as a
// library, and when it loads, every type is walked through ITypeLib and
// ITypeInfo as a client would (attributes, functions, variables, names,
// references, name lookup). Every read must stay inside the input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/automation/type_lib.h"
#include "platform/platform.h"
#include "tests/support/type_lib_walk.h"

namespace {

// The folder of this run's registry, removed when the run ends.
char registryFolder[] = "/tmp/zeprtl-typelib-fuzz-XXXXXX";

void RemoveRegistryFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(registryFolder, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Imports that name other libraries are looked up in a registry: one of
  // the run's own, empty, so that runs side by side never share one.
  if (mkdtemp(registryFolder) == nullptr) {
    std::perror("typelib_fuzz: cannot make a registry folder in /tmp");
    std::exit(1);
  }
  std::atexit(RemoveRegistryFolder);
  const std::string registry = std::string(registryFolder) + "/registry.db";
  setenv("ZEPRTL_REGISTRY", registry.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ITypeLib* library = nullptr;
  if (FAILED(
          zeprtl::automation::LoadTypeLibFromBytes(data, size, "", &library)))
    return 0;
  WalkTypeLibrary(library);
  library->Release();
  return 0;
}
