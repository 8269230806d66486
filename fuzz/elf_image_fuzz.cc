// Fuzz target of the check a shared library passes before the dynamic loader
// maps it. Seeded with the server library's own bytes, so that mutations
// reach every structure the check walks. Every read must stay inside the
// input, and no input may take more than a walk over its bytes.

#include <cstddef>
#include <cstdint>

#include "platform/kernel/elf_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)zeprtl::kernel::CheckLoadableElf(data, size);
  return 0;
}
