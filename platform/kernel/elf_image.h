// The check a shared library passes before the dynamic loader maps it. The
// C library's loader trusts the file: a library cut short, or one whose
// program headers or dynamic tables point outside it, crashes the process
// (SIGBUS or SIGSEGV) inside dlopen. Windows refuses such an image with
// ERROR_BAD_EXE_FORMAT, and so does this check, by walking every structure
// the loader reads before it runs any of the library's code: the ELF header,
// the program headers, the dynamic section, and the tables it names (strings,
// symbols, hash tables, symbol versions, relocations, initializer arrays).
// Code and the values in initialized data are not checked; no loader can.
// Thread safety: a pure function of its bytes.

#ifndef ZEPRTL_PLATFORM_KERNEL_ELF_IMAGE_H_
#define ZEPRTL_PLATFORM_KERNEL_ELF_IMAGE_H_

#include <cstddef>

#include "platform/types.h"

namespace zeprtl::kernel {

// ERROR_SUCCESS when the `size` bytes at `bytes` are a shared library of this
// process's own class, byte order and machine, whose segments, dynamic
// section and dynamic tables all lie inside the file and inside the
// library's own segments; ERROR_BAD_EXE_FORMAT otherwise.
[[nodiscard]] DWORD CheckLoadableElf(const BYTE* bytes, size_t size);

}  // namespace zeprtl::kernel

#endif  // ZEPRTL_PLATFORM_KERNEL_ELF_IMAGE_H_
