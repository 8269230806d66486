// A small program for the crash and concurrency tests: loads the server
// library as a registration tool does and calls its registration exports,
// printing each result as "register 0xXXXXXXXX" or "unregister 0xXXXXXXXX".
// Linked with tests/support/registry_call_kill.cc, it ends itself with
// SIGKILL at the registry call that ZEPRTL_TEST_KILL_AT_REGISTRY_CALL names.
//
//   registering_child LIBRARY register       one DllRegisterServer
//   registering_child LIBRARY cycle COUNT    waits for the end of standard
//       input, then COUNT times DllRegisterServer and DllUnregisterServer
//
// Exit status: 0 when every call was made, 2 for a usage error, 3 when the
// library or its exports cannot be found.

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "product/product_info.h"

namespace {

void Print(const char* what, HRESULT result) {
  std::printf("%s 0x%08X\n", what, static_cast<unsigned>(result));
  std::fflush(stdout);
}

// Returns once standard input is at its end: the parent starts every child
// at the same moment by closing the pipe they read.
void AwaitStart() {
  char byte;
  while (read(0, &byte, 1) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    return 3;
  }
  auto registerServer = reinterpret_cast<DllRegisterServerFunction>(
      dlsym(library, "DllRegisterServer"));
  auto unregisterServer = reinterpret_cast<DllUnregisterServerFunction>(
      dlsym(library, "DllUnregisterServer"));
  if (registerServer == nullptr || unregisterServer == nullptr) return 3;
  if (std::strcmp(argv[2], "register") == 0) {
    Print("register", registerServer());
    return 0;
  }
  if (std::strcmp(argv[2], "cycle") != 0 || argc < 4) return 2;
  const int count = std::atoi(argv[3]);
  AwaitStart();
  for (int i = 0; i < count; ++i) {
    Print("register", registerServer());
    Print("unregister", unregisterServer());
  }
  return 0;
}
