// The PE/COFF structures the tests' loader reads from a Windows DLL (PE32 and
// PE32+): the headers and section table of the file, and, in the image laid
// out at its relative addresses, the base relocations, the import and export
// directories and the thread-local storage directory. Every reader takes
// untrusted bytes with their size, checks before each read and answers a
// one-line reason instead of reading or writing outside them.
// Thread safety: functions only; any thread may call them on its own bytes.

#ifndef ZEPRTL_TESTS_WINDOWS_PE_FORMAT_H_
#define ZEPRTL_TESTS_WINDOWS_PE_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/types.h"

namespace zeprtl::pe {

inline constexpr WORD kMachineI386 = 0x014C;
inline constexpr WORD kMachineAmd64 = 0x8664;

// The largest image the loader maps: far above any DLL of ours, low enough
// that an absurd SizeOfImage never becomes an allocation.
inline constexpr DWORD kMaxImageSize = 16u << 20;

// Section flags that set a mapped section's protection.
inline constexpr DWORD kSectionExecute = 0x20000000;
inline constexpr DWORD kSectionRead = 0x40000000;
inline constexpr DWORD kSectionWrite = 0x80000000;

// Indexes of the data directories the loader uses.
enum Directory : DWORD {
  kExportDirectory = 0,
  kImportDirectory = 1,
  kResourceDirectory = 2,
  kRelocationDirectory = 5,
  kTlsDirectory = 9,
};

struct Section {
  char name[9];       // NUL-terminated, at most 8 characters
  DWORD rva;          // VirtualAddress
  DWORD virtualSize;  // bytes in memory (0: the raw size)
  DWORD rawOffset;    // PointerToRawData
  DWORD rawSize;      // bytes in the file, never past virtualSize
  DWORD characteristics;
};

struct DataDirectory {
  DWORD rva = 0;
  DWORD size = 0;
};

// What ParseHeaders found. Every section lies inside the image and its raw
// bytes inside the file; the headers lie inside both.
struct Headers {
  WORD machine = 0;
  bool plus = false;  // PE32+ (64-bit addresses)
  uint64_t imageBase = 0;
  DWORD sizeOfImage = 0;
  DWORD sizeOfHeaders = 0;
  DWORD entryPoint = 0;  // an RVA; 0 when the DLL has no entry point
  DWORD sectionAlignment = 0;
  WORD characteristics = 0;
  DataDirectory directories[16];
  std::vector<Section> sections;

  // Bytes of a pointer in the image: 8 for PE32+, else 4.
  DWORD PointerSize() const { return plus ? 8 : 4; }
};

// Reads the headers of the PE file `bytes` of `size` bytes. Empty on success;
// else why the file is refused (not PE, a machine other than i386 or
// x86-64, not a DLL, a header or section outside the file or the image).
std::string ParseHeaders(const BYTE* bytes, size_t size, Headers* headers);

// Copies the headers and each section's raw bytes to their relative
// addresses in `image`, which holds headers.sizeOfImage zeroed bytes.
// REQUIRES: `headers` came from ParseHeaders on these bytes.
void LayOut(const BYTE* bytes, const Headers& headers, BYTE* image);

// Applies the base relocations of the laid-out `image` for a run at `base`.
// Empty on success; else what is damaged (a block or a target outside the
// image, an unknown relocation type). Nothing is written outside the image.
std::string Relocate(BYTE* image, const Headers& headers, uint64_t base);

// One function the image imports, and the slot of its address table.
struct Import {
  std::string dll;
  std::string name;  // empty when imported by ordinal
  WORD ordinal = 0;
  DWORD slot = 0;  // RVA of the address-table entry to bind
};

// The imports of the laid-out `image`, in table order. Empty on success.
std::string ReadImports(const BYTE* image, const Headers& headers,
                        std::vector<Import>* imports);

// Finds the export named `name` (or, for a null name, the one of `ordinal`)
// in the laid-out `image`. Empty and the export's RVA on success; else no
// such export, a damaged directory, or "forwarded to DLL.NAME" for an
// export that names another DLL's function.
std::string FindExport(const BYTE* image, const Headers& headers,
                       const char* name, WORD ordinal, DWORD* rva);

// The thread-local storage directory of the laid-out, relocated `image`.
// Addresses are those the image holds (after relocation, run addresses).
struct Tls {
  bool present = false;
  uint64_t rawStart = 0;  // the template of each thread's block
  uint64_t rawEnd = 0;
  uint64_t indexAddress = 0;      // where the module's TLS index goes
  uint64_t callbacksAddress = 0;  // null-terminated table, or 0
  DWORD zeroFill = 0;             // zero bytes after the template
};

// Reads the TLS directory; `base` is the run address the image was
// relocated for, so that the directory's addresses can be checked against
// the image. Empty on success (tls->present false without a directory).
std::string ReadTls(const BYTE* image, const Headers& headers, uint64_t base,
                    Tls* tls);

// Reads the null-terminated callback table at run address `address` of the
// image run at `base`. Empty on success; the callbacks as run addresses.
std::string ReadTlsCallbacks(const BYTE* image, const Headers& headers,
                             uint64_t base, uint64_t address,
                             std::vector<uint64_t>* callbacks);

}  // namespace zeprtl::pe

#endif  // ZEPRTL_TESTS_WINDOWS_PE_FORMAT_H_
