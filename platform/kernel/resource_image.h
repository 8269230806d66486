// Decoders of the containers that hold a module's resources, over untrusted
// bytes: the .res image that windres writes (and that our ELF libraries carry
// in the section kResourceSectionName), the resource directory of a Windows
// PE file (PE32 and PE32+), the ELF section table that locates our section,
// and the blocks of a string table. Every decoder takes a pointer and a limit,
// checks before each read, assembles little-endian integers byte by byte and
// fails rather than read outside its bytes.
// Thread safety: images are immutable after construction; any thread may use
// one while its bytes live.

#ifndef ZEPRTL_PLATFORM_KERNEL_RESOURCE_IMAGE_H_
#define ZEPRTL_PLATFORM_KERNEL_RESOURCE_IMAGE_H_

#include <cstddef>

#include "platform/types.h"

namespace zeprtl::kernel {

// The ELF section that carries a module's .res image.
inline constexpr char kResourceSectionName[] = ".zeprtl.rsrc";

// The language preferred where a resource exists in several: US English, the
// language of this platform's user interface.
inline constexpr WORD kPreferredLanguage = 0x0409;

// A resource type or name as a caller asks for it: an integer identifier, or
// a UTF-16 name compared without regard to case. A name's units are borrowed.
struct ResourceName {
  bool isInteger = true;
  WORD integer = 0;
  const char16_t* text = nullptr;  // isInteger false: `units` UTF-16 units
  size_t units = 0;
};

// The bytes of one resource, inside the image's bytes.
struct ResourceData {
  const BYTE* data = nullptr;
  DWORD size = 0;
};

// A module's resources: an empty image, a .res image or a PE file. Lookups
// return an entry pointer (inside the bytes) that identifies the resource, and
// Read turns such a pointer back into the resource's bytes, checking it anew.
class ResourceImage {
 public:
  enum class Format { kNone, kRes, kPe };

  // An image without resources.
  ResourceImage() = default;

  // A .res image of `size` bytes: the leading empty entry of the 32-bit form,
  // then entries that each fit in the bytes (all are checked here). `bytes`
  // must outlive the image. ERROR_SUCCESS, or ERROR_BAD_EXE_FORMAT.
  [[nodiscard]] static DWORD FromRes(const BYTE* bytes, size_t size,
                                     ResourceImage* image);
  // A whole PE file of `size` bytes: checks the headers and locates the
  // resource directory (a file without one gives an image with no resources).
  // The directory itself is checked as lookups walk it. `bytes` must outlive
  // the image. ERROR_SUCCESS, or ERROR_BAD_EXE_FORMAT.
  [[nodiscard]] static DWORD FromPe(const BYTE* bytes, size_t size,
                                    ResourceImage* image);

  Format format() const { return format_; }

  // Finds the resource of `type` and `name`, in kPreferredLanguage, else
  // language neutral, else the first language present. ERROR_SUCCESS and the
  // entry in *entry; else ERROR_RESOURCE_DATA_NOT_FOUND (no resources at all),
  // ERROR_RESOURCE_TYPE_NOT_FOUND, ERROR_RESOURCE_NAME_NOT_FOUND,
  // ERROR_RESOURCE_LANG_NOT_FOUND, or ERROR_BAD_EXE_FORMAT for a damaged
  // directory. *entry is null on failure.
  [[nodiscard]] DWORD Find(const ResourceName& type, const ResourceName& name,
                           const BYTE** entry) const;

  // The bytes of the resource whose entry Find returned. ERROR_SUCCESS, or
  // ERROR_INVALID_HANDLE for a pointer that is no entry of this image,
  // ERROR_BAD_EXE_FORMAT when the entry's data lies outside the bytes.
  [[nodiscard]] DWORD Read(const BYTE* entry, ResourceData* data) const;

 private:
  DWORD FindRes(const ResourceName& type, const ResourceName& name,
                const BYTE** entry) const;
  DWORD FindPe(const ResourceName& type, const ResourceName& name,
               const BYTE** entry) const;
  DWORD ReadPe(const BYTE* entry, ResourceData* data) const;
  // The entries of the directory at `directory` (an offset from the
  // directory's start): their file offset and number, all inside the bytes.
  bool DirectoryEntries(size_t directory, size_t* entries, size_t* count) const;
  DWORD FindInDirectory(size_t directory, const ResourceName& id,
                        bool wantDirectory, DWORD* target) const;
  DWORD PickLanguage(size_t directory, DWORD* target) const;
  // The file bytes [*start, *end) from `rva` to the end of its section's raw
  // data (cut at the end of the file); false when no section holds `rva`.
  bool SectionOf(DWORD rva, size_t* start, size_t* end) const;
  // The file offset of `size` bytes at `rva`, all inside one section.
  bool RvaToFile(DWORD rva, DWORD size, size_t* offset) const;

  Format format_ = Format::kNone;
  const BYTE* bytes_ = nullptr;
  size_t size_ = 0;
  // kPe: the resource directory is the file's bytes [directory_,
  // directoryEnd_); its offsets count from directory_.
  size_t directory_ = 0;
  size_t directoryEnd_ = 0;
  size_t sectionTable_ = 0;  // file offset of the first section header
  WORD sectionCount_ = 0;
};

// What kind of file the bytes start like.
enum class FileKind { kUnknown, kElf, kPe };
FileKind IdentifyFile(const BYTE* bytes, size_t size);

// A section of an ELF file: where its bytes are in the file and the address
// it is loaded at (relative to the load base of a shared library).
struct ElfSection {
  size_t offset = 0;
  size_t size = 0;
  ULONG_PTR address = 0;
};

// Finds the section called `name` in the ELF file of `size` bytes (32- or
// 64-bit, little-endian), with its bytes inside the file. ERROR_SUCCESS;
// ERROR_RESOURCE_DATA_NOT_FOUND when the file has no such section;
// ERROR_BAD_EXE_FORMAT for bytes that are no such ELF file or a damaged one.
[[nodiscard]] DWORD FindElfSection(const BYTE* bytes, size_t size,
                                   const char* name, ElfSection* section);

// String `index` (0 to 15) of a string-table block (sixteen strings, each a
// 16-bit length and that many UTF-16 units). ERROR_SUCCESS with the text's
// bytes (UTF-16LE, not necessarily aligned) and its length in units;
// ERROR_RESOURCE_NAME_NOT_FOUND for an empty or missing string;
// ERROR_BAD_EXE_FORMAT for a block that ends inside a string.
[[nodiscard]] DWORD FindBlockString(const ResourceData& block, UINT index,
                                    const BYTE** text, size_t* units);

}  // namespace zeprtl::kernel

#endif  // ZEPRTL_PLATFORM_KERNEL_RESOURCE_IMAGE_H_
