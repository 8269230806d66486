// Decoding of PE headers and of the directories of a laid-out image, from the
// published PE/COFF format. Integers are read byte by byte through ByteView;
// a laid-out image is a view of SizeOfImage bytes, so an RVA is an offset
// into it and every read or write is checked against that size.

#include "tests/windows/pe_format.h"

#include <cstring>

#include "platform/kernel/coding.h"

namespace zeprtl::pe {

namespace {

using zeprtl::kernel::ByteView;

// ParseHeaders requires this optional-header magic to go with the i386 machine, and the PE32+ one
// with x86-64.
constexpr WORD kMagicPe32 = 0x10B;
constexpr WORD kMagicPe32Plus = 0x20B;
// The bit of the COFF Characteristics that ParseHeaders requires, refusing any file without it.
constexpr WORD kFileIsDll = 0x2000;
// The optional header begins this many bytes after the COFF header, which begins 4 bytes after the
// offset read at 0x3C.
constexpr size_t kCoffHeaderSize = 20;
constexpr size_t kSectionHeaderSize = 40;
// Caps the section count, so the whole section table is at most 96 * 40 = 3840 bytes.
constexpr DWORD kMaxSections = 96;
// Relocation types that occur in DLLs of both widths.
constexpr WORD kRelocationAbsolute = 0;  // padding, nothing to do
constexpr WORD kRelocationHighLow = 3;   // 32-bit address
constexpr WORD kRelocationDir64 = 10;    // 64-bit address
// Bounds the scan of a name, so a name without a NUL in a large image fails after 4096 bytes
// instead of running on.
constexpr size_t kMaxNameLength = 4096;

// Reads a little-endian 64-bit value as two 32-bit halves, the low one first: low 0x00001000 and
// high 0x00000001 give 0x100001000. It fails, leaving *value untouched, if either half lies
// outside the view.
bool U64(const ByteView& view, size_t offset, uint64_t* value) {
  uint32_t low = 0;
  uint32_t high = 0;
  if (!view.U32(offset, &low) || !view.U32(offset + 4, &high)) return false;
  *value = (static_cast<uint64_t>(high) << 32) | low;
  return true;
}

// A pointer-sized field of the image (4 or 8 bytes).
bool Pointer(const ByteView& view, const Headers& headers, size_t offset,
             uint64_t* value) {
  // PE32+ fields are 8 bytes; a PE32 field is 4 bytes, zero-extended to 64 bits.
  if (headers.plus) return U64(view, offset, value);
  uint32_t narrow = 0;
  if (!view.U32(offset, &narrow)) return false;
  *value = narrow;
  return true;
}

// The NUL-terminated name at `rva`, at most kMaxNameLength bytes.
bool Name(const ByteView& view, DWORD rva, std::string* name) {
  // Cleared first, so a failure leaves the bytes read so far; an rva at or past the view's end
  // fails at once with an empty name.
  name->clear();
  for (size_t i = rva; i < view.size && name->size() < kMaxNameLength; ++i) {
    if (view.data[i] == 0) return true;
    name->push_back(static_cast<char>(view.data[i]));
  }
  return false;
}

// Reads `count` 40-byte entries from `table` onward, appending each section that passes its
// checks, and answers the first reason met. Once Has has covered the whole table, the field reads
// cannot fail, which is why their results are discarded.
std::string ParseSections(const ByteView& file, size_t table, WORD count,
                          Headers* headers) {
  // Zero sections are refused as well as too many.
  if (count == 0 || count > kMaxSections) return "no sections, or too many";
  if (!file.Has(table, count * kSectionHeaderSize)) {
    return "the section table lies outside the file";
  }
  for (WORD i = 0; i < count; ++i) {
    const size_t at = table + i * kSectionHeaderSize;
    Section section{};
    // A section name fills 8 bytes with no NUL when it is exactly 8 long; the ninth byte
    // terminates it.
    std::memcpy(section.name, file.data + at, 8);
    section.name[8] = '\0';
    (void)file.U32(at + 8, &section.virtualSize);
    (void)file.U32(at + 12, &section.rva);
    (void)file.U32(at + 16, &section.rawSize);
    (void)file.U32(at + 20, &section.rawOffset);
    (void)file.U32(at + 36, &section.characteristics);
    // A section that gives no size in memory takes its raw size.
    if (section.virtualSize == 0) section.virtualSize = section.rawSize;
    // Raw bytes past the section's size in memory are not part of it.
    if (section.rawSize > section.virtualSize) {
      section.rawSize = section.virtualSize;
    }
    // The rva is checked against sizeOfImage before the subtraction, so the subtraction cannot
    // wrap. With sizeOfImage 0x5000 and rva 0x4000, a virtualSize of 0x1001 is refused.
    if (section.rva < headers->sizeOfHeaders ||
        section.rva > headers->sizeOfImage ||
        section.virtualSize > headers->sizeOfImage - section.rva) {
      return std::string("section ") + section.name + " lies outside the image";
    }
    // Sections with no raw bytes skip the file check; LayOut skips them too and leaves them zero.
    if (section.rawSize != 0 && !file.Has(section.rawOffset, section.rawSize)) {
      return std::string("section ") + section.name + " lies outside the file";
    }
    headers->sections.push_back(section);
  }
  return "";
}

}  // namespace

// Resets *headers first, so a refused file leaves the defaults plus whatever was filled in before
// the failing check. It checks the DOS signature, follows the offset at 0x3C to the PE signature,
// then reads the COFF header, the optional header, the data directories and the section table, in
// that order.
std::string ParseHeaders(const BYTE* bytes, size_t size, Headers* headers) {
  *headers = Headers();
  const ByteView file{bytes, size};
  uint16_t mz = 0;
  uint32_t peOffset = 0;
  uint32_t signature = 0;
  if (!file.U16(0, &mz) || mz != 0x5A4D || !file.U32(0x3C, &peOffset) ||
      !file.U32(peOffset, &signature) || signature != 0x00004550) {
    return "not a PE file";
  }
  // Computed in size_t, so the 32-bit offset plus 4 cannot wrap.
  const size_t coff = size_t{peOffset} + 4;
  uint16_t sectionCount = 0;
  uint16_t optionalSize = 0;
  // NumberOfSections is at +2, SizeOfOptionalHeader at +16 and Characteristics at +18 of the COFF
  // header.
  if (!file.U16(coff, &headers->machine) ||
      !file.U16(coff + 2, &sectionCount) ||
      !file.U16(coff + 16, &optionalSize) ||
      !file.U16(coff + 18, &headers->characteristics)) {
    return "the file header is cut short";
  }
  if (headers->machine != kMachineI386 && headers->machine != kMachineAmd64) {
    return "a machine other than i386 and x86-64";
  }
  if ((headers->characteristics & kFileIsDll) == 0) return "not a DLL";
  const size_t optional = coff + kCoffHeaderSize;
  uint16_t magic = 0;
  if (!file.U16(optional, &magic) ||
      (magic != kMagicPe32 && magic != kMagicPe32Plus)) {
    return "no PE32 or PE32+ optional header";
  }
  headers->plus = magic == kMagicPe32Plus;
  // Only PE32 with i386 and PE32+ with x86-64 are accepted.
  if (headers->plus != (headers->machine == kMachineAmd64)) {
    return "the optional header does not match the machine";
  }
  // The data directories start 96 bytes into a PE32 optional header and 112 bytes into a PE32+
  // one; their count is the 4 bytes just before them.
  const size_t directoryTable = optional + (headers->plus ? 112 : 96);
  uint32_t directoryCount = 0;
  // The declared size must reach the directory table, and the whole optional header must lie in
  // the file. That makes the ImageBase reads below at offsets 24 or 28 unable to fail.
  if (optionalSize < directoryTable - optional ||
      !file.Has(optional, optionalSize) ||
      !file.U32(optional + 16, &headers->entryPoint) ||
      !file.U32(optional + 32, &headers->sectionAlignment) ||
      !file.U32(optional + 56, &headers->sizeOfImage) ||
      !file.U32(optional + 60, &headers->sizeOfHeaders) ||
      !file.U32(directoryTable - 4, &directoryCount)) {
    return "the optional header is cut short";
  }
  if (headers->plus) {
    (void)U64(file, optional + 24, &headers->imageBase);
  } else {
    uint32_t base = 0;
    (void)file.U32(optional + 28, &base);
    headers->imageBase = base;
  }
  // The cap keeps an absurd size from ever becoming the size of a mapping.
  if (headers->sizeOfImage == 0 || headers->sizeOfImage > kMaxImageSize) {
    return "an absurd SizeOfImage";
  }
  if (headers->sizeOfHeaders > headers->sizeOfImage ||
      headers->sizeOfHeaders > size) {
    return "the headers lie outside the file or the image";
  }
  // The low 16 bits must be zero, so ImageBase is a multiple of 64 KiB.
  if ((headers->imageBase & 0xFFFF) != 0) return "an unaligned ImageBase";
  // Only the 16 entries of headers->directories are kept; any further entries are ignored.
  if (directoryCount > 16) directoryCount = 16;
  // With at most 16 entries this adds at most 128 bytes. A PE32 header of size 224 holds 96 + 16 *
  // 8 = 224, which fits exactly.
  if (directoryTable + directoryCount * 8 > optional + optionalSize) {
    return "the data directories lie outside the optional header";
  }
  for (DWORD i = 0; i < directoryCount; ++i) {
    DataDirectory& entry = headers->directories[i];
    (void)file.U32(directoryTable + i * 8, &entry.rva);
    (void)file.U32(directoryTable + i * 8 + 4, &entry.size);
    // Directories beyond the count stay {0, 0}, which later readers treat as absent.
    if (entry.rva > headers->sizeOfImage ||
        entry.size > headers->sizeOfImage - entry.rva) {
      return "data directory " + std::to_string(i) + " lies outside the image";
    }
  }
  // An entry point of 0 passes here and means the DLL has none.
  if (headers->entryPoint >= headers->sizeOfImage) {
    return "the entry point lies outside the image";
  }
  // The section table follows the optional header at its declared size, not at a fixed offset.
  return ParseSections(file, optional + optionalSize, sectionCount, headers);
}

// Relies on ParseHeaders' checks for every bound: the headers fit both the file and the image, and
// so does each section's raw range. Bytes between rawSize and virtualSize keep the image's zeroes.
void LayOut(const BYTE* bytes, const Headers& headers, BYTE* image) {
  std::memcpy(image, bytes, headers.sizeOfHeaders);
  for (const Section& section : headers.sections) {
    if (section.rawSize == 0) continue;
    std::memcpy(image + section.rva, bytes + section.rawOffset,
                section.rawSize);
  }
}

// delta wraps modulo 2^64 when base lies below imageBase, and adding it wraps back to the right
// address. With imageBase 0x10000000 and base 0x20000000, a HighLow value 0x10001234 becomes
// 0x20001234.
std::string Relocate(BYTE* image, const Headers& headers, uint64_t base) {
  const DataDirectory& directory = headers.directories[kRelocationDirectory];
  const ByteView view{image, headers.sizeOfImage};
  const uint64_t delta = base - headers.imageBase;
  // Each block is a 4-byte page RVA, a 4-byte block size including those 8 bytes, then 2-byte
  // entries.
  size_t block = directory.rva;
  const size_t end = size_t{directory.rva} + directory.size;
  while (block < end) {
    uint32_t page = 0;
    uint32_t blockSize = 0;
    // A size below 8 is refused, which also keeps `block += blockSize` from looping forever on 0.
    // A block running past the directory's end is refused as well.
    if (!view.U32(block, &page) || !view.U32(block + 4, &blockSize) ||
        blockSize < 8 || blockSize > end - block) {
      return "a relocation block lies outside its directory";
    }
    // An entry has its type in the top 4 bits and its offset within the page in the low 12: entry
    // 0x3123 is type 3 at page + 0x123. A trailing odd byte is not read.
    for (size_t at = block + 8; at + 2 <= block + blockSize; at += 2) {
      uint16_t entry = 0;
      (void)view.U16(at, &entry);
      const WORD type = entry >> 12;
      const size_t target = size_t{page} + (entry & 0x0FFF);
      if (type == kRelocationAbsolute) continue;
      if (type == kRelocationHighLow) {
        uint32_t value = 0;
        // The read checks that all 4 target bytes lie in the image before the memcpy writes them.
        if (!view.U32(target, &value)) return "a relocation outside the image";
        // Truncating delta to 32 bits gives the right address modulo 2^32 for a PE32 image.
        const uint32_t moved = value + static_cast<uint32_t>(delta);
        std::memcpy(image + target, &moved, 4);  // both targets little-endian
      } else if (type == kRelocationDir64) {
        uint64_t value = 0;
        if (!U64(view, target, &value)) return "a relocation outside the image";
        const uint64_t moved = value + delta;
        std::memcpy(image + target, &moved, 8);
      } else {
        // Entries applied earlier in the walk stay written when a later one is refused.
        return "relocation type " + std::to_string(type) + " is not handled";
      }
    }
    block += blockSize;
  }
  return "";
}

// Walks 20-byte descriptors: the lookup table RVA at +0, the DLL name at +12 and the address table
// at +16. A descriptor whose name and table are both zero ends the list.
std::string ReadImports(const BYTE* image, const Headers& headers,
                        std::vector<Import>* imports) {
  imports->clear();
  const DataDirectory& directory = headers.directories[kImportDirectory];
  if (directory.size == 0) return "";
  const ByteView view{image, headers.sizeOfImage};
  const DWORD width = headers.PointerSize();
  // The top bit of a pointer-sized entry, bit 31 for PE32 and bit 63 for PE32+, marks an import by
  // ordinal.
  const uint64_t byOrdinal = uint64_t{1} << (width * 8 - 1);
  for (size_t descriptor = directory.rva;; descriptor += 20) {
    uint32_t lookup = 0;
    uint32_t nameRva = 0;
    uint32_t table = 0;
    if (!view.U32(descriptor, &lookup) ||
        !view.U32(descriptor + 12, &nameRva) ||
        !view.U32(descriptor + 16, &table)) {
      return "the import directory runs past the image";
    }
    if (nameRva == 0 && table == 0) return "";
    Import import;
    if (!Name(view, nameRva, &import.dll))
      return "an imported DLL's name lies outside the image";
    // Without a lookup table, the entries are read from the address table itself, which holds them
    // until binding.
    if (lookup == 0) lookup = table;
    for (size_t i = 0;; ++i) {
      uint64_t entry = 0;
      // The address-table slot must also lie in the image, since Bind writes the shim's address
      // there.
      if (!Pointer(view, headers, lookup + i * width, &entry) ||
          !view.Has(table + i * width, width)) {
        return "the imports of " + import.dll + " run past the image";
      }
      // A zero entry ends this DLL's imports.
      if (entry == 0) break;
      import.slot = static_cast<DWORD>(table + i * width);
      import.name.clear();
      import.ordinal = 0;
      // An ordinal is the entry's low 16 bits. Otherwise the entry is the RVA of a 2-byte hint
      // followed by the name, hence the + 2. Checking against sizeOfImage first keeps the DWORD
      // cast from truncating.
      if ((entry & byOrdinal) != 0) {
        import.ordinal = static_cast<WORD>(entry);
      } else if (entry > headers.sizeOfImage ||
                 !Name(view, static_cast<DWORD>(entry) + 2, &import.name)) {
        return "an import name of " + import.dll + " lies outside the image";
      }
      imports->push_back(import);
    }
  }
}

// Reads Base at +16, NumberOfFunctions at +20, NumberOfNames at +24, and the RVAs of the function,
// name and name-ordinal tables at +28, +32 and +36.
std::string FindExport(const BYTE* image, const Headers& headers,
                       const char* name, WORD ordinal, DWORD* rva) {
  *rva = 0;
  const DataDirectory& directory = headers.directories[kExportDirectory];
  if (directory.size == 0) return "the DLL exports nothing";
  const ByteView view{image, headers.sizeOfImage};
  uint32_t ordinalBase = 0;
  uint32_t functionCount = 0;
  uint32_t nameCount = 0;
  uint32_t functions = 0;
  uint32_t names = 0;
  uint32_t ordinals = 0;
  const size_t at = directory.rva;
  if (!view.U32(at + 16, &ordinalBase) || !view.U32(at + 20, &functionCount) ||
      !view.U32(at + 24, &nameCount) || !view.U32(at + 28, &functions) ||
      !view.U32(at + 32, &names) || !view.U32(at + 36, &ordinals)) {
    return "the export directory is cut short";
  }
  // Starts out of range, so a name that is never found fails the index check below.
  uint32_t index = functionCount;
  if (name == nullptr) {
    // Ordinals are biased by Base: with Base 1, ordinal 3 is index 2. An ordinal below Base wraps
    // to a huge index and is refused.
    index = static_cast<uint32_t>(ordinal) - ordinalBase;
  } else {
    // Searches the names linearly and takes the first match. The matching name-ordinal entry is an
    // unbiased index into the function table.
    for (uint32_t i = 0; i < nameCount; ++i) {
      uint32_t nameRva = 0;
      uint16_t nameOrdinal = 0;
      std::string candidate;
      if (!view.U32(size_t{names} + i * 4, &nameRva) ||
          !view.U16(size_t{ordinals} + i * 2, &nameOrdinal) ||
          !Name(view, nameRva, &candidate)) {
        return "the export names lie outside the image";
      }
      if (candidate == name) {
        index = nameOrdinal;
        break;
      }
    }
  }
  const std::string what = name != nullptr
                               ? std::string(name)
                               : "ordinal " + std::to_string(ordinal);
  uint32_t target = 0;
  // A zero entry in the function table is an unused slot.
  if (index >= functionCount ||
      !view.U32(size_t{functions} + size_t{index} * 4, &target) ||
      target == 0) {
    return "no export " + what;
  }
  // An address inside the export directory is the text "DLL.NAME".
  if (target >= directory.rva && target - directory.rva < directory.size) {
    // The forwarder text is returned inside the reason, and no RVA is given.
    std::string forward;
    if (!Name(view, target, &forward)) return "a forwarder outside the image";
    return "export " + what + " is forwarded to " + forward;
  }
  if (target >= headers.sizeOfImage)
    return "export " + what + " lies outside the image";
  *rva = target;
  return "";
}

// The directory holds four pointer-sized addresses (template start, template end, index,
// callbacks), then a 4-byte zero-fill size. They are run addresses once relocated, so they are
// checked against base rather than used as RVAs.
std::string ReadTls(const BYTE* image, const Headers& headers, uint64_t base,
                    Tls* tls) {
  *tls = Tls();
  const DataDirectory& directory = headers.directories[kTlsDirectory];
  if (directory.size == 0) return "";
  const ByteView view{image, headers.sizeOfImage};
  const DWORD width = headers.PointerSize();
  const size_t at = directory.rva;
  if (!Pointer(view, headers, at, &tls->rawStart) ||
      !Pointer(view, headers, at + width, &tls->rawEnd) ||
      !Pointer(view, headers, at + 2 * width, &tls->indexAddress) ||
      !Pointer(view, headers, at + 3 * width, &tls->callbacksAddress) ||
      !view.U32(at + 4 * width, &tls->zeroFill)) {
    return "the TLS directory is cut short";
  }
  const uint64_t end = base + headers.sizeOfImage;
  // The index must have room for its 4 bytes. Only the start of the callback table is checked
  // here; ReadTlsCallbacks checks each entry as it reads.
  const bool inside =
      tls->rawStart >= base && tls->rawStart <= tls->rawEnd &&
      tls->rawEnd <= end && tls->indexAddress >= base &&
      tls->indexAddress + 4 <= end &&
      (tls->callbacksAddress == 0 ||
       (tls->callbacksAddress >= base && tls->callbacksAddress < end)) &&
      tls->zeroFill <= kMaxImageSize;
  if (!inside) return "the TLS directory points outside the image";
  tls->present = true;
  return "";
}

// Relies on address being at least base, as ReadTls checked. Each pointer-sized entry is
// bounds-checked, so a table with no zero terminator fails at the image's end.
std::string ReadTlsCallbacks(const BYTE* image, const Headers& headers,
                             uint64_t base, uint64_t address,
                             std::vector<uint64_t>* callbacks) {
  callbacks->clear();
  if (address == 0) return "";
  const ByteView view{image, headers.sizeOfImage};
  for (size_t at = address - base;; at += headers.PointerSize()) {
    uint64_t callback = 0;
    if (!Pointer(view, headers, at, &callback)) {
      return "the TLS callbacks run past the image";
    }
    if (callback == 0) return "";
    // callback - base is computed only once callback >= base, so it cannot wrap.
    if (callback < base || callback - base >= headers.sizeOfImage) {
      return "a TLS callback lies outside the image";
    }
    callbacks->push_back(callback);
  }
}

}  // namespace zeprtl::pe
