// LoadTypeLib: a compiled type library from a file, from the "TYPELIB"
// resource 1 of a module, or the OLE Automation library that the platform
// carries; loaded libraries are shared per path while referenced.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "platform/automation.h"
#include "platform/automation/type_lib.h"
#include "platform/kernel.h"
#include "platform/kernel/ansi_text.h"
#include "platform/kernel/boundary.h"
#include "platform/kernel/file_descriptor.h"

// The bytes of StdOle2.tlb, put into the library by stdole2_data.S.
extern "C" const BYTE zeprtl_stdole2_tlb_start[];
extern "C" const BYTE zeprtl_stdole2_tlb_end[];

namespace zeprtl::automation {
namespace {

// The cache key of the built-in library: no absolute path looks like it.
constexpr char kStdOleKey[] = "<built-in>stdole2.tlb";

// The file-system bytes of a UTF-16 path, through the ANSI code page.
// False for an empty path too.
bool PathBytes(LPCOLESTR path, std::string* out) {
  return Utf16ToAnsi(path, -1, out) && !out->empty();
}

bool IsStdOleName(const std::string& path) {
  static const char kName[] = "stdole2.tlb";
  if (path.size() != sizeof(kName) - 1) return false;
  for (size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kName[i]) return false;
  }
  return true;
}

// Reads the whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<BYTE>* out) {
  const FileDescriptor file(RobustOpen(path.c_str(), O_RDONLY));
  if (file.get() < 0) return false;
  const int fd = file.get();
  struct stat info;
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (ok) {
    out->resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (ok && done < out->size()) {
      const ssize_t n = read(fd, out->data() + done, out->size() - done);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) done += static_cast<size_t>(n);
    }
  }
  return ok;
}

// The library in resource "TYPELIB" 1 of the module file at `path`.
HRESULT LoadFromModule(const std::string& path, const std::string& key,
                       ITypeLib** out) {
  HMODULE module =
      LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) return TYPE_E_CANTLOADLIBRARY;
  ScopeExit freeModule([module] { FreeLibrary(module); });
  HRESULT hr = TYPE_E_CANTLOADLIBRARY;
  HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(1), "TYPELIB");
  HGLOBAL loaded =
      resource != nullptr ? LoadResource(module, resource) : nullptr;
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes != nullptr) {
    hr = LoadTypeLibFromBytes(static_cast<const BYTE*>(bytes),
                              SizeofResource(module, resource), key, out);
  }
  return hr;
}

}  // namespace

HRESULT LoadBuiltinStdOle(ITypeLib** out) {
  if (TypeLib* cached = TypeLib::FindCached(kStdOleKey)) {
    *out = cached;
    return S_OK;
  }
  return LoadTypeLibFromBytes(
      zeprtl_stdole2_tlb_start,
      static_cast<size_t>(zeprtl_stdole2_tlb_end - zeprtl_stdole2_tlb_start),
      kStdOleKey, out);
}

}  // namespace zeprtl::automation

extern "C" ZEPRTL_PLATFORM_API HRESULT STDAPICALLTYPE
LoadTypeLib(LPCOLESTR file, ITypeLib** out) {
  using namespace zeprtl::automation;
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (file == nullptr) return E_INVALIDARG;
  return zeprtl::CatchOutOfMemory(E_OUTOFMEMORY, [&]() -> HRESULT {
    std::string path;
    if (!PathBytes(file, &path)) return TYPE_E_CANTLOADLIBRARY;
    if (IsStdOleName(path)) return LoadBuiltinStdOle(out);
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr)
      return TYPE_E_CANTLOADLIBRARY;
    const std::string key = resolved;
    if (TypeLib* cached = TypeLib::FindCached(key)) {
      *out = cached;
      return S_OK;
    }
    std::vector<BYTE> bytes;
    if (!ReadWholeFile(key, &bytes)) return TYPE_E_CANTLOADLIBRARY;
    static const BYTE kMagic[4] = {'M', 'S', 'F', 'T'};
    if (bytes.size() >= 4 && std::equal(kMagic, kMagic + 4, bytes.begin())) {
      return LoadTypeLibFromBytes(bytes.data(), bytes.size(), key, out);
    }
    return LoadFromModule(key, key, out);
  });
}
