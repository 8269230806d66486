// Modules loaded as data and the resource services: LoadLibraryExA
// (LOAD_LIBRARY_AS_DATAFILE), FreeLibrary, FindResourceA, LoadResource,
// LockResource, SizeofResource and LoadStringA. A resource handle (HRSRC) is
// the resource's entry inside its module's image, checked anew by every call
// that takes it; the loaded data (HGLOBAL) is the resource's first byte.

#include "platform/kernel/module_resources.h"

#include <memory>
#include <new>
#include <string>

#include "platform/faults.h"
#include "platform/kernel.h"
#include "platform/kernel/ansi_text.h"
#include "platform/kernel/decimal.h"
#include "platform/kernel/module.h"

using zeprtl::kernel::FaultReportedError;
using zeprtl::kernel::FaultStep;
using zeprtl::kernel::FindBlockString;
using zeprtl::kernel::kFaultFileLoad;
using zeprtl::kernel::kFaultResourceFind;
using zeprtl::kernel::kFaultResourceLoad;
using zeprtl::kernel::LookupModule;
using zeprtl::kernel::Module;
using zeprtl::kernel::ModuleKind;
using zeprtl::kernel::ModuleResources;
using zeprtl::kernel::OpenDataFileResources;
using zeprtl::kernel::OpenLoadedResources;
using zeprtl::kernel::RegisterModule;
using zeprtl::kernel::ResourceData;
using zeprtl::kernel::ResourceImage;
using zeprtl::kernel::ResourceName;
using zeprtl::kernel::StringCache;
using zeprtl::kernel::UnregisterModule;

namespace {

// The resources of the program itself (a null module handle), found on first
// use and kept for the life of the process; null when it carries none.
ModuleResources* ProgramResources() {
  static const std::unique_ptr<ModuleResources> program =
      OpenLoadedResources(nullptr);
  return program.get();
}

// The resources of `module` in *resources (null for a module that carries
// none), or false with ERROR_MOD_NOT_FOUND in *error. They live as long as
// the module record.
bool ResourcesOf(HMODULE module, ModuleResources** resources, DWORD* error) {
  if (module == nullptr) {
    *resources = ProgramResources();
    return true;
  }
  Module* record = LookupModule(module);
  if (record == nullptr) {
    *error = ERROR_MOD_NOT_FOUND;
    return false;
  }
  *resources = record->resources.get();
  return true;
}

// The image of `module`, or null with ERROR_MOD_NOT_FOUND in *error. The
// image lives as long as the module record.
const ResourceImage* ImageOf(HMODULE module, DWORD* error) {
  static const ResourceImage none;
  ModuleResources* resources = nullptr;
  if (!ResourcesOf(module, &resources, error)) return nullptr;
  return resources != nullptr ? &resources->image : &none;
}

// A resource type or name as FindResourceA takes it: an integer resource, the
// decimal form "#123", or a name in the ANSI code page. `units` holds the
// converted name while the result is used.
bool ToResourceName(LPCSTR text, std::u16string* units, ResourceName* name) {
  if (IS_INTRESOURCE(text)) {
    name->isInteger = true;
    name->integer = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(text));
    return true;
  }
  if (text[0] == '#') {
    uint32_t value = 0;
    if (zeprtl::kernel::ParseDecimal(text + 1, 0xFFFF, &value)) {
      name->isInteger = true;
      name->integer = static_cast<WORD>(value);
      return true;
    }
  }
  if (!zeprtl::kernel::AnsiToUtf16(text, -1, units)) return false;
  name->isInteger = false;
  name->text = units->data();
  name->units = units->size();
  return true;
}

// Finds a resource: what FindResourceA and LoadStringA share.
HRSRC FindIn(HMODULE module, LPCSTR name, LPCSTR type) {
  DWORD error = FaultStep(kFaultResourceFind);
  if (error != ERROR_SUCCESS) {
    SetLastError(FaultReportedError(error));
    return nullptr;
  }
  if (name == nullptr || type == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const ResourceImage* image = ImageOf(module, &error);
  if (image == nullptr) {
    SetLastError(error);
    return nullptr;
  }
  try {
    std::u16string nameUnits;
    std::u16string typeUnits;
    ResourceName wantedName;
    ResourceName wantedType;
    if (!ToResourceName(name, &nameUnits, &wantedName)) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    if (!ToResourceName(type, &typeUnits, &wantedType)) {
      SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
      return nullptr;
    }
    const BYTE* entry = nullptr;
    error = image->Find(wantedType, wantedName, &entry);
    if (error != ERROR_SUCCESS) {
      SetLastError(error);
      return nullptr;
    }
    return reinterpret_cast<HRSRC>(const_cast<BYTE*>(entry));
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

// The bytes of `resource` in `module`, or false with the last error set.
bool ReadIn(HMODULE module, HRSRC resource, ResourceData* data) {
  DWORD error = ERROR_SUCCESS;
  const ResourceImage* image = ImageOf(module, &error);
  if (image == nullptr) {
    SetLastError(error);
    return false;
  }
  error = image->Read(reinterpret_cast<const BYTE*>(resource), data);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return false;
  }
  return true;
}

// String `id` of `image` in the ANSI code page, whole: ERROR_SUCCESS, or
// the error of finding it. May throw std::bad_alloc.
DWORD AnsiString(const ResourceImage& image, UINT id, std::string* ansi) {
  // String `id` is entry id % 16 of the block named id / 16 + 1.
  ResourceName type;
  type.isInteger = true;
  type.integer = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(RT_STRING));
  ResourceName name;
  name.isInteger = true;
  name.integer = static_cast<WORD>((id >> 4) + 1);
  const BYTE* entry = nullptr;
  DWORD error = image.Find(type, name, &entry);
  ResourceData block;
  if (error == ERROR_SUCCESS) error = image.Read(entry, &block);
  const BYTE* text = nullptr;
  size_t units = 0;
  if (error == ERROR_SUCCESS)
    error = FindBlockString(block, id & 15, &text, &units);
  if (error != ERROR_SUCCESS) return error;
  std::u16string wide(units, u'\0');
  for (size_t i = 0; i < units; ++i) {
    wide[i] = static_cast<char16_t>(text[2 * i] | (text[2 * i + 1] << 8));
  }
  int needed =
      WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(units),
                          nullptr, 0, nullptr, nullptr);
  ansi->assign(needed > 0 ? static_cast<size_t>(needed) : 0, '\0');
  if (needed > 0) {
    (void)WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(units),
                              &(*ansi)[0], needed, nullptr, nullptr);  // sized
  }
  return ERROR_SUCCESS;
}

// Copies `ansi` into `buffer` of `size` bytes: at most size - 1 bytes, never
// half a double-byte character, and a terminator. Returns the bytes copied.
int CopyAnsi(const std::string& ansi, LPSTR buffer, int size) {
  const size_t room = static_cast<size_t>(size) - 1;
  size_t copied = ansi.size();
  if (copied > room) {
    copied = 0;
    while (copied < ansi.size()) {
      size_t step = IsDBCSLeadByte(static_cast<BYTE>(ansi[copied])) &&
                            copied + 1 < ansi.size()
                        ? 2
                        : 1;
      if (copied + step > room) break;
      copied += step;
    }
  }
  ansi.copy(buffer, copied);
  buffer[copied] = '\0';
  return static_cast<int>(copied);
}

}  // namespace

HMODULE WINAPI LoadLibraryExA(LPCSTR path, HANDLE file, DWORD flags) {
  DWORD error = FaultStep(kFaultFileLoad);
  if (error != ERROR_SUCCESS) {
    SetLastError(FaultReportedError(error));
    return nullptr;
  }
  if (path == nullptr || file != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Only data loads exist here: code is loaded by the host's own dlopen.
  if ((flags & LOAD_LIBRARY_AS_DATAFILE) == 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  try {
    auto module = std::make_unique<Module>();
    module->kind = ModuleKind::kDataFile;
    module->path = path;
    error = OpenDataFileResources(path, &module->resources);
    if (error != ERROR_SUCCESS) {
      SetLastError(error);
      return nullptr;
    }
    HMODULE handle = RegisterModule(std::move(module));
    if (handle == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return handle;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

BOOL WINAPI FreeLibrary(HMODULE module) {
  // Running modules come and go with the host's dlopen and dlclose; only
  // loads made by LoadLibraryExA are released here.
  Module* record = LookupModule(module);
  if (record == nullptr || record->kind != ModuleKind::kDataFile ||
      !UnregisterModule(module)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
  return FindIn(module, name, type);
}

HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC resource) {
  DWORD error = FaultStep(kFaultResourceLoad);
  if (error != ERROR_SUCCESS) {
    SetLastError(FaultReportedError(error));
    return nullptr;
  }
  ResourceData data;
  if (!ReadIn(module, resource, &data)) return nullptr;
  return const_cast<BYTE*>(data.data);
}

LPVOID WINAPI LockResource(HGLOBAL data) { return data; }

DWORD WINAPI SizeofResource(HMODULE module, HRSRC resource) {
  ResourceData data;
  if (!ReadIn(module, resource, &data)) return 0;
  return data.size;
}

int WINAPI LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size) {
  if (buffer == nullptr || size <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  buffer[0] = '\0';
  if (id > 0xFFFF) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  DWORD error = FaultStep(kFaultResourceFind);
  if (error != ERROR_SUCCESS) {
    SetLastError(FaultReportedError(error));
    return 0;
  }
  ModuleResources* resources = nullptr;
  if (!ResourcesOf(instance, &resources, &error)) {
    SetLastError(error);
    return 0;
  }
  try {
    if (resources == nullptr) {
      std::string none;  // a module without resources has no strings
      SetLastError(AnsiString(ResourceImage(), id, &none));
      return 0;
    }
    const StringCache::Entry* entry =
        &resources->strings.Find(id, [&](StringCache::Entry* made) {
          made->error = AnsiString(resources->image, id, &made->text);
        });
    if (entry->error != ERROR_SUCCESS) {
      SetLastError(entry->error);
      return 0;
    }
    return CopyAnsi(entry->text, buffer, size);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}
