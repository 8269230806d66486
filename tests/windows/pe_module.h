// A Windows DLL loaded by the tests' own loader: mapped at its relative
// addresses with its sections' protections, relocated, its imports bound to
// the shims, its thread-local storage set up and its TLS callbacks and entry
// point run for process attach, as Windows starts a DLL; destroying it runs
// them for process detach and unmaps it. A test harness, not a product
// feature: nothing the tool does loads a Windows DLL.
// Thread safety: load and destroy from one thread; exports may be called
// from any thread that entered its thread block (the bridges do).

#ifndef ZEPRTL_TESTS_WINDOWS_PE_MODULE_H_
#define ZEPRTL_TESTS_WINDOWS_PE_MODULE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/windows/pe_format.h"

namespace zeprtl::pe {

class PeModule {
 public:
  // Loads the DLL at `path`. With `avoidPreferredBase` the image is mapped
  // away from its preferred base even when that is free. Empty on success
  // and the module in *module; else a one-line reason (the file, its
  // headers, an import with no shim named "DLL!function", a failed attach).
  static std::string Load(const std::string& path, bool avoidPreferredBase,
                          std::unique_ptr<PeModule>* module);

  PeModule(const PeModule&) = delete;
  PeModule& operator=(const PeModule&) = delete;
  ~PeModule();

  // The run address of the export `name`, or null with the reason in *why.
  void* Export(const char* name, std::string* why) const;
  void* ExportByOrdinal(WORD ordinal, std::string* why) const;

  // The module handle Windows would give: the run address of the image.
  HMODULE Handle() const { return reinterpret_cast<HMODULE>(base_); }
  uint64_t PreferredBase() const { return headers_.imageBase; }
  // The path the DLL was loaded from, as GetModuleFileNameA shows it.
  const std::string& Path() const { return path_; }
  // The platform's handle of the same file loaded as data, which serves the
  // DLL's resource calls.
  HMODULE Resources() const { return resources_; }

  // The mapped page range holding `address`, and its protection as a
  // Windows PAGE_* value; false when the address is not in the image.
  bool Region(const void* address, uintptr_t* start, size_t* size,
              DWORD* protection) const;
  // Changes the protection of the pages of [address, address + size), as
  // VirtualProtect does, giving the old protection of the first page.
  bool Protect(void* address, size_t size, DWORD protection, DWORD* old);

  // The loaded module whose handle is `handle`, or null.
  static PeModule* FromHandle(const void* handle);
  // The loaded module whose image holds `address`, or null.
  static PeModule* Containing(const void* address);
  // The loaded module named `name` (its file name, any case), or null.
  static PeModule* FromName(const std::string& name);

 private:
  PeModule() = default;
  std::string Map(const std::vector<BYTE>& file, bool avoidPreferredBase);
  std::string Bind();
  std::string StartTls();
  // Gives each section the protection of its flags, the headers read-only.
  std::string ProtectSections();
  bool Notify(DWORD reason);

  std::string path_;
  Headers headers_;
  BYTE* base_ = nullptr;
  std::vector<DWORD> pageProtections_;  // PAGE_* per page of the image
  HMODULE resources_ = nullptr;
  Tls tls_;
  DWORD tlsIndex_ = 0;
  bool tlsRegistered_ = false;
  bool attached_ = false;
};

}  // namespace zeprtl::pe

#endif  // ZEPRTL_TESTS_WINDOWS_PE_MODULE_H_
