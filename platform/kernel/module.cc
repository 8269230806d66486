// The module table, running modules, and GetModuleFileNameA.

#include "platform/kernel/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <new>
#include <unordered_set>

#include "platform/kernel.h"
#include "platform/kernel/mutex.h"

using zeprtl::kernel::LookupModule;
using zeprtl::kernel::Module;
using zeprtl::kernel::ModuleKind;
using zeprtl::kernel::Mutex;
using zeprtl::kernel::MutexLock;
using zeprtl::kernel::OpenLoadedResources;
using zeprtl::kernel::RegisterModule;
using zeprtl::kernel::UnregisterModule;

namespace {

// Handles are raw Module pointers, valid only while in liveModules; this lock guards that set,
// which is created at the first registration and never freed.
Mutex modulesMutex;
std::unordered_set<Module*>* liveModules ZEPRTL_GUARDED_BY(modulesMutex) =
    nullptr;

// `path` made absolute against the working directory, with "." segments and
// repeated slashes dropped; ".." and symbolic links are kept as they are, so
// the name stays the one the library was loaded by.
std::string AbsolutePath(const char* path) {
  std::string joined;
  if (path[0] != '/') {
    char directory[PATH_MAX];
    // When getcwd fails the directory is left out, so a relative "a.so" still becomes "/a.so"
    // rather than staying relative.
    if (getcwd(directory, sizeof(directory)) != nullptr) joined = directory;
    joined += '/';
  }
  joined += path;
  std::string result;
  size_t i = 0;
  while (i < joined.size()) {
    size_t end = joined.find('/', i);
    if (end == std::string::npos) end = joined.size();
    std::string segment = joined.substr(i, end - i);
    // Empty segments, from a leading or doubled slash, and "." are dropped: with directory
    // "/home/u", "lib//./x.so" gives "/home/u/lib/x.so".
    if (!segment.empty() && segment != ".") result += "/" + segment;
    i = end + 1;
  }
  return result.empty() ? "/" : result;
}

// The program's path in `path`; its length (0 when it cannot be read).
size_t ProgramPath(char (&path)[PATH_MAX]) {
  // readlink writes no terminating NUL and cuts a longer target to the buffer, so callers go by
  // the returned length; an error (-1) becomes 0.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return length > 0 ? static_cast<size_t>(length) : 0;
}

}  // namespace

namespace zeprtl::kernel {

// On bad_alloc the unique_ptr still owns the module and frees it on return; only after insertion
// succeeds is ownership handed to the table as the handle.
HMODULE RegisterModule(std::unique_ptr<Module> module) {
  MutexLock lock(modulesMutex);
  try {
    if (liveModules == nullptr) liveModules = new std::unordered_set<Module*>;
    liveModules->insert(module.get());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return reinterpret_cast<HMODULE>(module.release());
}

Module* LookupModule(HMODULE handle) {
  MutexLock lock(modulesMutex);
  Module* module = reinterpret_cast<Module*>(handle);
  if (liveModules == nullptr || liveModules->count(module) == 0) return nullptr;
  return module;
}

bool UnregisterModule(HMODULE handle) {
  Module* module = reinterpret_cast<Module*>(handle);
  {
    MutexLock lock(modulesMutex);
    // Erasing under the lock and deleting after it means no later lookup can return the module,
    // and a second unregister of the same handle fails.
    if (liveModules == nullptr || liveModules->erase(module) == 0) return false;
  }
  delete module;
  return true;
}

}  // namespace zeprtl::kernel

HINSTANCE ZeprtlAttachModule(const void* address) {
  Dl_info info;
  // dladdr names the loaded object containing `address`; its load base is what GetModuleHandleExA
  // later matches against.
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return nullptr;
  try {
    auto module = std::make_unique<Module>();
    module->kind = ModuleKind::kRunning;
    module->path = AbsolutePath(info.dli_fname);
    module->base = info.dli_fbase;
    module->resources = OpenLoadedResources(address);
    return RegisterModule(std::move(module));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void ZeprtlDetachModule(HINSTANCE instance) {
  if (instance != nullptr) (void)UnregisterModule(instance);
}

BOOL WINAPI GetModuleHandleExA(DWORD flags, LPCSTR name, HMODULE* module) {
  // Only the from-address form is supported: `name` is taken as an address inside a loaded object,
  // and any other flag bit fails.
  if (module == nullptr ||
      (flags & ~static_cast<DWORD>(
                   GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                   GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) != 0 ||
      (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *module = nullptr;
  Dl_info info;
  if (dladdr(name, &info) != 0) {
    MutexLock lock(modulesMutex);
    if (liveModules != nullptr) {
      // A linear scan returns the first running module whose base equals the object's, so modules
      // loaded as data never match.
      for (Module* candidate : *liveModules) {
        if (candidate->kind != ModuleKind::kRunning ||
            candidate->base != info.dli_fbase) {
          continue;
        }
        *module = reinterpret_cast<HMODULE>(candidate);
        return TRUE;
      }
    }
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return FALSE;
}

namespace {

// A handle of a file loaded as data is for resource calls only.
Module* LookupRunningModule(HMODULE handle) {
  Module* module = LookupModule(handle);
  return module != nullptr && module->kind == ModuleKind::kRunning ? module
                                                                   : nullptr;
}

}  // namespace

BOOL WINAPI DisableThreadLibraryCalls(HMODULE module) {
  if (LookupRunningModule(module) == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// Copies the path without an allocation: it cannot fail for want of memory.
DWORD WINAPI GetModuleFileNameA(HMODULE handle, LPSTR buffer, DWORD size) {
  char program[PATH_MAX];
  const char* path = program;
  size_t length = 0;
  // A null handle names the program itself; if its path cannot be read the length is 0 and an
  // empty string is returned with success.
  if (handle == nullptr) {
    length = ProgramPath(program);
  } else {
    Module* module = LookupRunningModule(handle);
    if (module == nullptr) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    path = module->path.data();
    length = module->path.size();
  }
  if (size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // With length 10 and size 11, ten bytes and the NUL fit and 10 is returned; with size 10, nine
  // bytes are copied, the NUL takes the last slot, and 10 comes back with
  // ERROR_INSUFFICIENT_BUFFER.
  if (length < size) {
    std::memcpy(buffer, path, length);
    buffer[length] = '\0';
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(length);
  }
  std::memcpy(buffer, path, size - 1);
  buffer[size - 1] = '\0';
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}
