// Modules of the platform: a running shared library registered by its entry
// point, or a file mapped as data. An HMODULE is a pointer to a Module record;
// the table of live records validates every handle before it is followed.
// Thread safety: the table is locked; a record itself is immutable once
// registered, until it is unregistered.

#ifndef ZEPRTL_PLATFORM_KERNEL_MODULE_H_
#define ZEPRTL_PLATFORM_KERNEL_MODULE_H_

#include <memory>
#include <string>

#include "platform/kernel/module_resources.h"
#include "platform/types.h"

namespace zeprtl::kernel {

enum class ModuleKind { kRunning, kDataFile };

struct Module {
  ModuleKind kind = ModuleKind::kRunning;
  std::string path;            // absolute, as loaded; links not resolved
  const void* base = nullptr;  // load address of a running module
  // The module's resources; null when it carries none.
  std::unique_ptr<ModuleResources> resources;
};

// Takes ownership of `module` and returns its handle; null when out of memory.
HMODULE RegisterModule(std::unique_ptr<Module> module);
// The record of `handle`, or null when it is not a live module.
// The record stays valid until UnregisterModule(handle).
Module* LookupModule(HMODULE handle);
// Frees the record of `handle`; false when it is not a live module.
bool UnregisterModule(HMODULE handle);

}  // namespace zeprtl::kernel

#endif  // ZEPRTL_PLATFORM_KERNEL_MODULE_H_
