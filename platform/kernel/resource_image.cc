// Decoders of .res images, PE resource directories, ELF section tables and
// string-table blocks. Divisions, in order:
//   1. Bounded reads
//   2. Names: matching a ResourceName against a stored name
//   3. .res images
//   4. PE files and their resource directory
//   5. Lookups whatever the format, and telling files apart
//   6. ELF section tables
//   7. String-table blocks

#include "platform/kernel/resource_image.h"

#include <cstring>

#include "platform/kernel/case_fold.h"
#include "platform/kernel/coding.h"

namespace zeprtl::kernel {

namespace {

// ---------------------------------------------------------------------------
// 1. Bounded reads
// ---------------------------------------------------------------------------

size_t AlignUp4(size_t value) { return (value + 3) & ~static_cast<size_t>(3); }

// ---------------------------------------------------------------------------
// 2. Names
// ---------------------------------------------------------------------------

// A name as stored: an integer, or UTF-16LE units in the image's bytes.
struct StoredName {
  bool isInteger;
  WORD integer;
  const BYTE* text;
  size_t units;
};

// Whether `wanted` names the stored name: the same integer, or the same text
// without regard to case.
bool NameMatches(const ResourceName& wanted, const StoredName& stored) {
  if (wanted.isInteger != stored.isInteger) return false;
  if (wanted.isInteger) return wanted.integer == stored.integer;
  if (wanted.units != stored.units) return false;
  for (size_t i = 0; i < stored.units; ++i) {
    char16_t unit = static_cast<char16_t>(DecodeFixed16(stored.text + 2 * i));
    if (FoldCaseUnit(unit) != FoldCaseUnit(wanted.text[i])) return false;
  }
  return true;
}

// How well a language suits a lookup that names none: lower is better.
int LanguageRank(WORD language) {
  if (language == kPreferredLanguage) return 0;
  if (language == 0) return 1;
  return 2;
}

// ---------------------------------------------------------------------------
// 3. .res images
// ---------------------------------------------------------------------------

// The fixed part of a .res entry header after the type and name.
constexpr size_t kResHeaderTail = 16;
constexpr size_t kResMinimumHeader = 8 + 4 + 4 + kResHeaderTail;

// One decoded .res entry.
struct ResEntry {
  StoredName type;
  StoredName name;
  WORD language;
  size_t dataOffset;
  DWORD dataSize;
  size_t next;  // offset of the following entry (may lie past the end)
};

// Reads a type or name field at `offset`, no further than `limit`: FFFF and an
// ordinal, or UTF-16 text up to its NUL. Sets *end past the field.
bool ReadResName(const ByteView& bytes, size_t offset, size_t limit,
                 StoredName* name, size_t* end) {
  WORD first = 0;
  if (offset + 2 > limit || !bytes.U16(offset, &first)) return false;
  if (first == 0xFFFF) {
    WORD ordinal = 0;
    if (offset + 4 > limit || !bytes.U16(offset + 2, &ordinal)) return false;
    *name = StoredName{true, ordinal, nullptr, 0};
    *end = offset + 4;
    return true;
  }
  size_t units = 0;
  for (size_t at = offset;; at += 2) {
    WORD unit = 0;
    if (at + 2 > limit || !bytes.U16(at, &unit)) return false;
    if (unit == 0) break;
    ++units;
  }
  *name = StoredName{false, 0, bytes.data + offset, units};
  *end = offset + 2 * units + 2;
  return true;
}

// Decodes the entry at `offset`, which must lie inside the bytes with its
// whole header and data.
bool ReadResEntry(const ByteView& bytes, size_t offset, ResEntry* entry) {
  DWORD dataSize = 0;
  DWORD headerSize = 0;
  if (offset % 4 != 0 || !bytes.U32(offset, &dataSize) ||
      !bytes.U32(offset + 4, &headerSize)) {
    return false;
  }
  if (headerSize < kResMinimumHeader || !bytes.Has(offset, headerSize)) {
    return false;
  }
  size_t headerEnd = offset + headerSize;
  if (!bytes.Has(headerEnd, dataSize)) return false;
  size_t at = offset + 8;
  if (!ReadResName(bytes, at, headerEnd, &entry->type, &at) ||
      !ReadResName(bytes, at, headerEnd, &entry->name, &at)) {
    return false;
  }
  size_t tail = offset + AlignUp4(at - offset);
  if (tail > headerEnd || headerEnd - tail < kResHeaderTail) return false;
  if (!bytes.U16(tail + 6, &entry->language)) return false;
  entry->dataOffset = headerEnd;
  entry->dataSize = dataSize;
  entry->next = AlignUp4(headerEnd + dataSize);
  return true;
}

// The entry that marks a 32-bit .res file: no data, a 32-byte header, type
// and name both ordinal 0, every other field 0.
bool IsResMarker(const ByteView& bytes) {
  static const BYTE kMarker[32] = {0,    0,    0, 0, 0x20, 0,    0, 0,
                                   0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0};
  return bytes.Has(0, sizeof(kMarker)) &&
         std::memcmp(bytes.data, kMarker, sizeof(kMarker)) == 0;
}

}  // namespace

DWORD ResourceImage::FromRes(const BYTE* bytes, size_t size,
                             ResourceImage* image) {
  ByteView view{bytes, size};
  if (bytes == nullptr || !IsResMarker(view)) return ERROR_BAD_EXE_FORMAT;
  // Every entry must decode; each advances by at least its minimum header,
  // so the walk ends.
  for (size_t offset = 0; offset < size;) {
    ResEntry entry;
    if (!ReadResEntry(view, offset, &entry)) return ERROR_BAD_EXE_FORMAT;
    offset = entry.next;
  }
  *image = ResourceImage();
  image->format_ = Format::kRes;
  image->bytes_ = bytes;
  image->size_ = size;
  return ERROR_SUCCESS;
}

DWORD ResourceImage::FindRes(const ResourceName& type, const ResourceName& name,
                             const BYTE** entry) const {
  ByteView view{bytes_, size_};
  bool typeSeen = false;
  int bestRank = 3;
  for (size_t offset = 0; offset < size_;) {
    ResEntry decoded;
    if (!ReadResEntry(view, offset, &decoded)) return ERROR_BAD_EXE_FORMAT;
    if (offset != 0 && NameMatches(type, decoded.type)) {
      typeSeen = true;
      int rank = LanguageRank(decoded.language);
      if (NameMatches(name, decoded.name) && rank < bestRank) {
        bestRank = rank;
        *entry = bytes_ + offset;
      }
    }
    offset = decoded.next;
  }
  if (bestRank < 3) return ERROR_SUCCESS;
  return typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND
                  : ERROR_RESOURCE_TYPE_NOT_FOUND;
}

// ---------------------------------------------------------------------------
// 4. PE files and their resource directory
// ---------------------------------------------------------------------------

namespace {

constexpr DWORD kPeSignature = 0x00004550;  // "PE\0\0"
constexpr WORD kPe32Magic = 0x10B;
constexpr WORD kPe32PlusMagic = 0x20B;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kDirectoryHeaderSize = 16;
constexpr size_t kDirectoryEntrySize = 8;
constexpr size_t kDataEntrySize = 16;
constexpr DWORD kHighBit = 0x80000000u;
constexpr DWORD kResourceTableIndex = 2;

// What the PE headers say about the sections and the resource table.
struct PeHeaders {
  size_t sectionTable;  // file offset of the first section header
  WORD sectionCount;
  DWORD resourceRva;  // 0 when the file has no resource table
  DWORD resourceSize;
};

// Reads the headers of a PE32 or PE32+ file; false when they do not fit in
// the file or are of neither kind.
bool ReadPeHeaders(const ByteView& view, PeHeaders* headers) {
  DWORD peOffset = 0;
  DWORD signature = 0;
  if (!view.U32(0x3C, &peOffset) || !view.U32(peOffset, &signature) ||
      signature != kPeSignature) {
    return false;
  }
  size_t coff = static_cast<size_t>(peOffset) + 4;
  WORD optionalSize = 0;
  WORD magic = 0;
  size_t optional = coff + 20;
  if (!view.U16(coff + 2, &headers->sectionCount) ||
      !view.U16(coff + 16, &optionalSize) ||
      !view.Has(optional, optionalSize) || !view.U16(optional, &magic)) {
    return false;
  }
  if (magic != kPe32Magic && magic != kPe32PlusMagic) return false;
  headers->sectionTable = optional + optionalSize;
  if (!view.Has(headers->sectionTable,
                headers->sectionCount * kSectionHeaderSize)) {
    return false;
  }
  // The resource table's entry, when the optional header is long enough to
  // hold it and its count of entries includes it.
  headers->resourceRva = 0;
  headers->resourceSize = 0;
  size_t countField = optional + (magic == kPe32Magic ? 92 : 108);
  size_t entry = countField + 4 + 8 * kResourceTableIndex;
  DWORD count = 0;
  if (entry + 8 <= headers->sectionTable && view.U32(countField, &count) &&
      count > kResourceTableIndex) {
    return view.U32(entry, &headers->resourceRva) &&
           view.U32(entry + 4, &headers->resourceSize);
  }
  return true;
}

}  // namespace

DWORD ResourceImage::FromPe(const BYTE* bytes, size_t size,
                            ResourceImage* image) {
  PeHeaders headers;
  if (bytes == nullptr || IdentifyFile(bytes, size) != FileKind::kPe ||
      !ReadPeHeaders(ByteView{bytes, size}, &headers)) {
    return ERROR_BAD_EXE_FORMAT;
  }
  ResourceImage decoded;
  decoded.format_ = Format::kPe;
  decoded.bytes_ = bytes;
  decoded.size_ = size;
  decoded.sectionTable_ = headers.sectionTable;
  decoded.sectionCount_ = headers.sectionCount;
  if (headers.resourceRva != 0 && headers.resourceSize != 0) {
    // Offsets inside the directory may reach anywhere in its section's bytes.
    size_t rawStart = 0;
    size_t rawEnd = 0;
    if (!decoded.SectionOf(headers.resourceRva, &rawStart, &rawEnd) ||
        rawEnd - rawStart < kDirectoryHeaderSize) {
      return ERROR_BAD_EXE_FORMAT;
    }
    decoded.directory_ = rawStart;
    decoded.directoryEnd_ = rawEnd;
  }
  *image = decoded;
  return ERROR_SUCCESS;
}

bool ResourceImage::SectionOf(DWORD rva, size_t* start, size_t* end) const {
  ByteView view{bytes_, size_};
  for (WORD i = 0; i < sectionCount_; ++i) {
    size_t header = sectionTable_ + i * kSectionHeaderSize;
    DWORD virtualSize = 0;
    DWORD virtualAddress = 0;
    DWORD rawSize = 0;
    DWORD rawOffset = 0;
    if (!view.U32(header + 8, &virtualSize) ||
        !view.U32(header + 12, &virtualAddress) ||
        !view.U32(header + 16, &rawSize) ||
        !view.U32(header + 20, &rawOffset)) {
      return false;
    }
    if (rva < virtualAddress) continue;
    ULONGLONG within = rva - virtualAddress;
    if (within >= (virtualSize > rawSize ? virtualSize : rawSize)) continue;
    // Bytes past the raw data exist only in memory, not in a data file; raw
    // data past the end of the file does not exist at all.
    ULONGLONG rawEnd = static_cast<ULONGLONG>(rawOffset) + rawSize;
    if (rawEnd > size_) rawEnd = size_;
    ULONGLONG first = static_cast<ULONGLONG>(rawOffset) + within;
    if (first >= rawEnd) return false;
    *start = static_cast<size_t>(first);
    *end = static_cast<size_t>(rawEnd);
    return true;
  }
  return false;
}

bool ResourceImage::RvaToFile(DWORD rva, DWORD size, size_t* offset) const {
  size_t start = 0;
  size_t end = 0;
  if (!SectionOf(rva, &start, &end) || size > end - start) return false;
  *offset = start;
  return true;
}

bool ResourceImage::DirectoryEntries(size_t directory, size_t* entries,
                                     size_t* count) const {
  ByteView view{bytes_, directoryEnd_};
  size_t at = directory_ + directory;
  WORD named = 0;
  WORD numbered = 0;
  if (directory > directoryEnd_ - directory_ ||
      !view.Has(at, kDirectoryHeaderSize) || !view.U16(at + 12, &named) ||
      !view.U16(at + 14, &numbered)) {
    return false;
  }
  *count = static_cast<size_t>(named) + numbered;
  *entries = at + kDirectoryHeaderSize;
  return view.Has(*entries, *count * kDirectoryEntrySize);
}

DWORD ResourceImage::FindInDirectory(size_t directory, const ResourceName& id,
                                     bool wantDirectory, DWORD* target) const {
  size_t entries = 0;
  size_t count = 0;
  if (!DirectoryEntries(directory, &entries, &count)) {
    return ERROR_BAD_EXE_FORMAT;
  }
  ByteView view{bytes_, directoryEnd_};
  for (size_t i = 0; i < count; ++i) {
    DWORD nameField = 0;
    DWORD offsetField = 0;
    (void)view.U32(entries + i * kDirectoryEntrySize, &nameField);  // checked
    (void)view.U32(entries + i * kDirectoryEntrySize + 4, &offsetField);
    StoredName stored{true, static_cast<WORD>(nameField), nullptr, 0};
    if (nameField & kHighBit) {
      size_t text = directory_ + (nameField & ~kHighBit);
      WORD units = 0;
      if ((nameField & ~kHighBit) > directoryEnd_ - directory_ ||
          !view.U16(text, &units) || !view.Has(text + 2, 2u * units)) {
        return ERROR_BAD_EXE_FORMAT;
      }
      stored = StoredName{false, 0, bytes_ + text + 2, units};
    }
    if (!NameMatches(id, stored)) continue;
    if (((offsetField & kHighBit) != 0) != wantDirectory) {
      return ERROR_BAD_EXE_FORMAT;
    }
    *target = offsetField & ~kHighBit;
    return ERROR_SUCCESS;
  }
  return ERROR_RESOURCE_NAME_NOT_FOUND;
}

DWORD ResourceImage::PickLanguage(size_t directory, DWORD* target) const {
  size_t entries = 0;
  size_t count = 0;
  if (!DirectoryEntries(directory, &entries, &count)) {
    return ERROR_BAD_EXE_FORMAT;
  }
  ByteView view{bytes_, directoryEnd_};
  int bestRank = 3;
  for (size_t i = 0; i < count; ++i) {
    DWORD nameField = 0;
    DWORD offsetField = 0;
    (void)view.U32(entries + i * kDirectoryEntrySize, &nameField);  // checked
    (void)view.U32(entries + i * kDirectoryEntrySize + 4, &offsetField);
    if ((offsetField & kHighBit) != 0) return ERROR_BAD_EXE_FORMAT;
    int rank =
        (nameField & kHighBit) ? 2 : LanguageRank(static_cast<WORD>(nameField));
    if (rank < bestRank) {
      bestRank = rank;
      *target = offsetField;
    }
  }
  return bestRank < 3 ? ERROR_SUCCESS : ERROR_RESOURCE_LANG_NOT_FOUND;
}

DWORD ResourceImage::FindPe(const ResourceName& type, const ResourceName& name,
                            const BYTE** entry) const {
  if (directoryEnd_ == 0) return ERROR_RESOURCE_DATA_NOT_FOUND;
  // Three levels, type, name and language, each a fresh lookup from a known
  // depth: a directory that points back at itself fails at the leaf level
  // instead of looping.
  DWORD names = 0;
  DWORD rc = FindInDirectory(0, type, true, &names);
  if (rc == ERROR_RESOURCE_NAME_NOT_FOUND) return ERROR_RESOURCE_TYPE_NOT_FOUND;
  if (rc != ERROR_SUCCESS) return rc;
  DWORD languages = 0;
  rc = FindInDirectory(names, name, true, &languages);
  if (rc != ERROR_SUCCESS) return rc;
  DWORD leaf = 0;
  rc = PickLanguage(languages, &leaf);
  if (rc != ERROR_SUCCESS) return rc;
  ByteView view{bytes_, directoryEnd_};
  if (leaf > directoryEnd_ - directory_ ||
      !view.Has(directory_ + leaf, kDataEntrySize)) {
    return ERROR_BAD_EXE_FORMAT;
  }
  *entry = bytes_ + directory_ + leaf;
  return ERROR_SUCCESS;
}

DWORD ResourceImage::ReadPe(const BYTE* entry, ResourceData* data) const {
  if (directoryEnd_ == 0 || entry < bytes_ + directory_ ||
      entry >= bytes_ + directoryEnd_) {
    return ERROR_INVALID_HANDLE;
  }
  ByteView view{bytes_, directoryEnd_};
  size_t at = static_cast<size_t>(entry - bytes_);
  DWORD rva = 0;
  DWORD size = 0;
  if (!view.U32(at, &rva) || !view.U32(at + 4, &size)) {
    return ERROR_INVALID_HANDLE;
  }
  size_t offset = 0;
  if (!RvaToFile(rva, size, &offset)) return ERROR_BAD_EXE_FORMAT;
  data->data = bytes_ + offset;
  data->size = size;
  return ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------
// 5. Lookups whatever the format, and telling files apart
// ---------------------------------------------------------------------------

DWORD ResourceImage::Find(const ResourceName& type, const ResourceName& name,
                          const BYTE** entry) const {
  *entry = nullptr;
  const BYTE* found = nullptr;
  DWORD rc = ERROR_RESOURCE_DATA_NOT_FOUND;
  if (format_ == Format::kRes) rc = FindRes(type, name, &found);
  if (format_ == Format::kPe) rc = FindPe(type, name, &found);
  if (rc == ERROR_SUCCESS) *entry = found;
  return rc;
}

DWORD ResourceImage::Read(const BYTE* entry, ResourceData* data) const {
  *data = ResourceData();
  if (entry == nullptr) return ERROR_INVALID_HANDLE;
  if (format_ == Format::kPe) return ReadPe(entry, data);
  if (format_ != Format::kRes || entry < bytes_ || entry >= bytes_ + size_) {
    return ERROR_INVALID_HANDLE;
  }
  ResEntry decoded;
  size_t offset = static_cast<size_t>(entry - bytes_);
  if (offset == 0 || !ReadResEntry(ByteView{bytes_, size_}, offset, &decoded)) {
    return ERROR_INVALID_HANDLE;
  }
  data->data = bytes_ + decoded.dataOffset;
  data->size = decoded.dataSize;
  return ERROR_SUCCESS;
}

FileKind IdentifyFile(const BYTE* bytes, size_t size) {
  if (bytes == nullptr) return FileKind::kUnknown;
  if (size >= 4 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' &&
      bytes[3] == 'F') {
    return FileKind::kElf;
  }
  if (size >= 0x40 && bytes[0] == 'M' && bytes[1] == 'Z') return FileKind::kPe;
  return FileKind::kUnknown;
}

// ---------------------------------------------------------------------------
// 6. ELF section tables
// ---------------------------------------------------------------------------

namespace {

constexpr BYTE kElfClass32 = 1;
constexpr BYTE kElfClass64 = 2;
constexpr BYTE kElfLittleEndian = 1;
constexpr DWORD kSectionNoBits = 8;
constexpr WORD kSectionIndexEscape = 0xFFFF;

// The fields of one section header that the lookup uses.
struct ElfSectionHeader {
  DWORD name;
  DWORD type;
  ULONGLONG address;
  ULONGLONG offset;
  ULONGLONG size;
  DWORD link;
};

bool ReadSectionHeader(const ByteView& bytes, bool is64, size_t at,
                       ElfSectionHeader* header) {
  if (!bytes.U32(at, &header->name) || !bytes.U32(at + 4, &header->type)) {
    return false;
  }
  if (is64) {
    return bytes.U64(at + 16, &header->address) &&
           bytes.U64(at + 24, &header->offset) &&
           bytes.U64(at + 32, &header->size) &&
           bytes.U32(at + 40, &header->link);
  }
  DWORD address = 0;
  DWORD offset = 0;
  DWORD size = 0;
  if (!bytes.U32(at + 12, &address) || !bytes.U32(at + 16, &offset) ||
      !bytes.U32(at + 20, &size) || !bytes.U32(at + 24, &header->link)) {
    return false;
  }
  header->address = address;
  header->offset = offset;
  header->size = size;
  return true;
}

// The section's bytes lie inside the file.
bool SectionInFile(const ByteView& bytes, const ElfSectionHeader& header) {
  return header.type != kSectionNoBits && header.offset <= bytes.size &&
         header.size <= bytes.size - header.offset;
}

// Where the section table is and how to walk it.
struct ElfTable {
  bool is64;
  size_t offset;  // of the first section header
  size_t entrySize;
  ULONGLONG count;   // headers, all inside the file
  DWORD namesIndex;  // the section holding the section names
};

// Reads the ELF header's description of the section table. ERROR_SUCCESS;
// ERROR_RESOURCE_DATA_NOT_FOUND for a file without a section table;
// ERROR_BAD_EXE_FORMAT for anything else than a little-endian ELF file whose
// table lies inside it.
DWORD ReadElfTable(const ByteView& view, ElfTable* table) {
  if (!view.Has(0, 16)) return ERROR_BAD_EXE_FORMAT;
  BYTE elfClass = view.data[4];
  if ((elfClass != kElfClass32 && elfClass != kElfClass64) ||
      view.data[5] != kElfLittleEndian) {
    return ERROR_BAD_EXE_FORMAT;
  }
  table->is64 = elfClass == kElfClass64;
  ULONGLONG offset = 0;
  DWORD offset32 = 0;
  WORD entrySize = 0;
  WORD count = 0;
  WORD namesIndex = 0;
  size_t fields =
      table->is64 ? 0x3A : 0x2E;  // e_shentsize, e_shnum, e_shstrndx
  bool offsetRead =
      table->is64 ? view.U64(0x28, &offset) : view.U32(0x20, &offset32);
  if (!table->is64) offset = offset32;
  if (!offsetRead || !view.U16(fields, &entrySize) ||
      !view.U16(fields + 2, &count) || !view.U16(fields + 4, &namesIndex)) {
    return ERROR_BAD_EXE_FORMAT;
  }
  if (offset == 0) return ERROR_RESOURCE_DATA_NOT_FOUND;
  if (offset > view.size || entrySize < (table->is64 ? 64 : 40)) {
    return ERROR_BAD_EXE_FORMAT;
  }
  table->offset = static_cast<size_t>(offset);
  table->entrySize = entrySize;
  ElfSectionHeader first;
  if (!ReadSectionHeader(view, table->is64, table->offset, &first)) {
    return ERROR_BAD_EXE_FORMAT;
  }
  // Files with many sections keep the real count and name-table index in the
  // first section header.
  table->count = count != 0 ? count : first.size;
  table->namesIndex =
      namesIndex != kSectionIndexEscape ? namesIndex : first.link;
  if (table->count > (view.size - table->offset) / entrySize ||
      table->namesIndex >= table->count) {
    return ERROR_BAD_EXE_FORMAT;
  }
  return ERROR_SUCCESS;
}

}  // namespace

DWORD FindElfSection(const BYTE* bytes, size_t size, const char* name,
                     ElfSection* section) {
  *section = ElfSection();
  ByteView view{bytes, size};
  if (IdentifyFile(bytes, size) != FileKind::kElf) return ERROR_BAD_EXE_FORMAT;
  ElfTable table;
  DWORD rc = ReadElfTable(view, &table);
  if (rc != ERROR_SUCCESS) return rc;
  bool is64 = table.is64;
  size_t entrySize = table.entrySize;
  ElfSectionHeader names;
  if (!ReadSectionHeader(view, is64,
                         table.offset + table.namesIndex * entrySize, &names) ||
      !SectionInFile(view, names)) {
    return ERROR_BAD_EXE_FORMAT;
  }
  size_t nameLength = std::strlen(name);
  for (ULONGLONG i = 0; i < table.count; ++i) {
    ElfSectionHeader header;
    if (!ReadSectionHeader(view, is64, table.offset + i * entrySize, &header)) {
      return ERROR_BAD_EXE_FORMAT;
    }
    // The name, with its NUL, must lie inside the string table.
    if (header.name >= names.size || nameLength >= names.size - header.name) {
      continue;
    }
    const BYTE* text = bytes + names.offset + header.name;
    if (std::memcmp(text, name, nameLength + 1) != 0) continue;
    if (!SectionInFile(view, header)) return ERROR_BAD_EXE_FORMAT;
    section->offset = static_cast<size_t>(header.offset);
    section->size = static_cast<size_t>(header.size);
    section->address = static_cast<ULONG_PTR>(header.address);
    return ERROR_SUCCESS;
  }
  return ERROR_RESOURCE_DATA_NOT_FOUND;
}

// ---------------------------------------------------------------------------
// 7. String-table blocks
// ---------------------------------------------------------------------------

DWORD FindBlockString(const ResourceData& block, UINT index, const BYTE** text,
                      size_t* units) {
  *text = nullptr;
  *units = 0;
  if (index >= 16) return ERROR_RESOURCE_NAME_NOT_FOUND;
  ByteView view{block.data, block.size};
  size_t at = 0;
  for (UINT i = 0;; ++i) {
    WORD length = 0;
    if (!view.U16(at, &length) || !view.Has(at + 2, 2u * length)) {
      return ERROR_BAD_EXE_FORMAT;
    }
    if (i == index) {
      if (length == 0) return ERROR_RESOURCE_NAME_NOT_FOUND;
      *text = block.data + at + 2;
      *units = length;
      return ERROR_SUCCESS;
    }
    at += 2 + 2u * length;
  }
}

}  // namespace zeprtl::kernel
