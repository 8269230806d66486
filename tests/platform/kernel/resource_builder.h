// Builds resource containers in memory for tests: .res images as windres
// writes them, PE files (PE32 and PE32+) with a resource directory, and a
// small ELF file carrying a .res image in a named section. Each builder also
// reports where its structures are, so that tests can damage them.

#ifndef ZEPRTL_TESTS_PLATFORM_KERNEL_RESOURCE_BUILDER_H_
#define ZEPRTL_TESTS_PLATFORM_KERNEL_RESOURCE_BUILDER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace resource_builder {

using Bytes = std::vector<uint8_t>;

// A type or name: an integer, or text (ASCII, stored as UTF-16).
struct Id {
  Id(uint16_t value) : isInteger(true), integer(value) {}   // NOLINT: implicit
  Id(const char* value) : isInteger(false), text(value) {}  // NOLINT: implicit
  bool isInteger;
  uint16_t integer = 0;
  std::string text;
};

struct Entry {
  Id type;
  Id name;
  uint16_t language;
  Bytes data;
};

// A .res image: the leading empty entry, then `entries` in order.
Bytes BuildRes(const std::vector<Entry>& entries);

// Where the parts of a built PE file are (file offsets).
struct PeLayout {
  size_t peHeader = 0;  // "PE\0\0"
  size_t optionalHeader = 0;
  size_t resourceTableEntry = 0;  // data directory entry 2 {RVA, size}
  size_t sectionHeader = 0;       // the .rsrc section header
  size_t directory = 0;           // the root resource directory
  size_t firstDataEntry = 0;      // the first IMAGE_RESOURCE_DATA_ENTRY
  uint32_t sectionRva = 0;
};

// A PE32 (or with `is64`, PE32+) file whose one section .rsrc holds a
// resource directory of `entries` (type, name, language levels) and their
// data.
Bytes BuildPe(const std::vector<Entry>& entries, bool is64, PeLayout* layout);

// A 64-bit little-endian ELF file with a section table: a string table and
// a section `sectionName` holding `contents`. *sectionOffset receives where
// the contents are in the file.
Bytes BuildElf(const std::string& sectionName, const Bytes& contents,
               size_t* sectionOffset);

// A string-table block: sixteen strings, each a 16-bit length and its UTF-16
// units; the strings not given are empty.
Bytes BuildStringBlock(
    const std::vector<std::pair<int, std::u16string>>& strings);

void PutU16(Bytes* bytes, size_t offset, uint16_t value);
void PutU32(Bytes* bytes, size_t offset, uint32_t value);
uint32_t GetU32(const Bytes& bytes, size_t offset);

}  // namespace resource_builder

#endif  // ZEPRTL_TESTS_PLATFORM_KERNEL_RESOURCE_BUILDER_H_
