// Test builders of .res images, PE files and ELF files.

#include "tests/platform/kernel/resource_builder.h"

#include <algorithm>
#include <map>

namespace resource_builder {
namespace {

// Builds little-endian byte images for tests. Append16, Append32 and Append64 grow a buffer;
// PutU16 and PutU32 patch bytes already written, which is how offsets unknown at first are filled
// in later; GetU32 reads them back. BuildRes writes a 32-byte empty entry, then each entry's
// header and data, each padded to 4 bytes. BuildPe sorts entries into a type, name, language tree,
// writes the directory levels with zero placeholders, then appends data entries, names and data
// while patching the placeholders, and puts the headers in front so the section starts at file
// offset 0x200. BuildElf and BuildStringBlock lay out their simpler formats in one pass.
void Append16(Bytes* bytes, uint16_t value) {
  bytes->push_back(static_cast<uint8_t>(value));
  bytes->push_back(static_cast<uint8_t>(value >> 8));
}

void Append32(Bytes* bytes, uint32_t value) {
  Append16(bytes, static_cast<uint16_t>(value));
  Append16(bytes, static_cast<uint16_t>(value >> 16));
}

void Append64(Bytes* bytes, uint64_t value) {
  Append32(bytes, static_cast<uint32_t>(value));
  Append32(bytes, static_cast<uint32_t>(value >> 32));
}

// Adds zero bytes until the size is a multiple of `alignment`; an already aligned buffer is left
// as it is.
void PadTo(Bytes* bytes, size_t alignment) {
  while (bytes->size() % alignment != 0) bytes->push_back(0);
}

// An integer id is the 0xFFFF marker and its value; a text id is each byte widened to one UTF-16
// unit, then a zero unit, so "AB" becomes 41 00 42 00 00 00.
void AppendResId(Bytes* bytes, const Id& id) {
  if (id.isInteger) {
    Append16(bytes, 0xFFFF);
    Append16(bytes, id.integer);
    return;
  }
  for (char c : id.text) Append16(bytes, static_cast<uint8_t>(c));
  Append16(bytes, 0);
}

// Orders ids as a PE directory stores them: names first, then integers.
struct IdLess {
  // Text sorts before integers; integers compare by value and text by bytes, so "ZZ" comes before
  // "aa".
  bool operator()(const Id& a, const Id& b) const {
    if (a.isInteger != b.isInteger) return !a.isInteger;
    return a.isInteger ? a.integer < b.integer : a.text < b.text;
  }
};

}  // namespace

void PutU16(Bytes* bytes, size_t offset, uint16_t value) {
  (*bytes)[offset] = static_cast<uint8_t>(value);
  (*bytes)[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(Bytes* bytes, size_t offset, uint32_t value) {
  PutU16(bytes, offset, static_cast<uint16_t>(value));
  PutU16(bytes, offset + 2, static_cast<uint16_t>(value >> 16));
}

// The top byte is widened to uint32_t before the 24-bit shift so that a set high bit does not
// overflow int; the three lower bytes fit in int as promoted.
uint32_t GetU32(const Bytes& bytes, size_t offset) {
  return bytes[offset] | (bytes[offset + 1] << 8) | (bytes[offset + 2] << 16) |
         (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

Bytes BuildRes(const std::vector<Entry>& entries) {
  // The first 16 bytes give the leading empty entry a data size of 0, a header size of 0x20 and
  // integer type and name ids; resize zero-fills it to 32 bytes, where the first real entry
  // starts.
  Bytes res = {0, 0, 0, 0, 0x20, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0};
  res.resize(32, 0);
  for (const Entry& entry : entries) {
    size_t start = res.size();
    Append32(&res, static_cast<uint32_t>(entry.data.size()));
    // For "REGISTRY" and 101 the header size becomes 8 + 18 (type) + 4 (name) = 30, padded to 32,
    // plus the 16 fixed bytes, so 48.
    Append32(&res, 0);  // header size, patched below
    AppendResId(&res, entry.type);
    AppendResId(&res, entry.name);
    PadTo(&res, 4);
    Append32(&res, 0);       // data version
    Append16(&res, 0x1030);  // memory flags
    Append16(&res, entry.language);
    Append32(&res, 0);  // version
    Append32(&res, 0);  // characteristics
    PutU32(&res, start + 4, static_cast<uint32_t>(res.size() - start));
    res.insert(res.end(), entry.data.begin(), entry.data.end());
    // Padding after the data keeps the next entry's header on a 4-byte boundary.
    PadTo(&res, 4);
  }
  return res;
}

Bytes BuildPe(const std::vector<Entry>& entries, bool is64, PeLayout* layout) {
  // The tree: type -> name -> language -> entry index.
  std::map<Id, std::map<Id, std::map<uint16_t, size_t>, IdLess>, IdLess> tree;
  for (size_t i = 0; i < entries.size(); ++i) {
    tree[entries[i].type][entries[i].name][entries[i].language] = i;
  }
  const uint32_t sectionRva = 0x1000;
  Bytes rsrc;
  // Fix-ups: the offset of a field and the directory-relative target it gets.
  std::vector<std::pair<size_t, const Id*>> nameFixups;
  struct Pending {
    size_t field;
    size_t leaf;
  };
  std::vector<Pending> dataFixups;

  // Writes a 16-byte directory header whose last two 16-bit fields count the named and numbered
  // entries, followed by 8 zero bytes per entry for the caller to fill; returns where the
  // directory starts in `rsrc`.
  auto writeDirectory = [&](size_t named, size_t numbered) {
    size_t at = rsrc.size();
    Append32(&rsrc, 0);
    Append32(&rsrc, 0);
    Append32(&rsrc, 0);
    Append16(&rsrc, static_cast<uint16_t>(named));
    Append16(&rsrc, static_cast<uint16_t>(numbered));
    rsrc.resize(rsrc.size() + 8 * (named + numbered), 0);
    return at;
  };
  auto countNamed = [](const auto& level) {
    size_t named = 0;
    for (const auto& item : level) named += item.first.isInteger ? 0 : 1;
    return named;
  };

  // Directories are written depth first (the root, then each type's name directory followed by its
  // language directories), so every subdirectory's offset is known when its parent entry is
  // patched.
  size_t root =
      writeDirectory(countNamed(tree), tree.size() - countNamed(tree));
  size_t typeIndex = 0;
  for (const auto& type : tree) {
    // Entry i of a directory sits 16 + 8 × i bytes past its start; the map's names-first order
    // matches the counts just written.
    size_t typeEntry = root + 16 + 8 * typeIndex++;
    size_t nameDirectory = writeDirectory(
        countNamed(type.second), type.second.size() - countNamed(type.second));
    if (type.first.isInteger)
      PutU32(&rsrc, typeEntry, type.first.integer);
    else
      nameFixups.push_back({typeEntry, &type.first});
    // The high bit marks the offset as a subdirectory rather than a data entry.
    PutU32(&rsrc, typeEntry + 4,
           0x80000000u | static_cast<uint32_t>(nameDirectory));
    size_t nameIndex = 0;
    for (const auto& name : type.second) {
      size_t nameEntry = nameDirectory + 16 + 8 * nameIndex++;
      size_t languageDirectory = writeDirectory(0, name.second.size());
      if (name.first.isInteger)
        PutU32(&rsrc, nameEntry, name.first.integer);
      else
        nameFixups.push_back({nameEntry, &name.first});
      PutU32(&rsrc, nameEntry + 4,
             0x80000000u | static_cast<uint32_t>(languageDirectory));
      size_t languageIndex = 0;
      for (const auto& language : name.second) {
        size_t languageEntry = languageDirectory + 16 + 8 * languageIndex++;
        PutU32(&rsrc, languageEntry, language.first);
        // Data entries are placed only after every directory, so the field to patch and the
        // entry's index are kept for then.
        dataFixups.push_back({languageEntry + 4, language.second});
      }
    }
  }
  // Data entries, then names, then the data itself.
  std::vector<size_t> dataEntryOf(entries.size());
  // Data entries follow in tree order, so the first one belongs to the first leaf of the tree, not
  // necessarily to entries[0].
  size_t firstDataEntry = rsrc.size();
  for (const Pending& pending : dataFixups) {
    size_t at = rsrc.size();
    // A language entry holds the plain offset of its 16-byte data entry, with the high bit clear.
    PutU32(&rsrc, pending.field, static_cast<uint32_t>(at));
    dataEntryOf[pending.leaf] = at;
    rsrc.resize(rsrc.size() + 16, 0);
  }
  for (const auto& fixup : nameFixups) {
    // A named entry gets the high bit plus the offset of a 16-bit length and the UTF-16 units,
    // with no terminator; the same text used twice is written twice.
    PutU32(&rsrc, fixup.first,
           0x80000000u | static_cast<uint32_t>(rsrc.size()));
    Append16(&rsrc, static_cast<uint16_t>(fixup.second->text.size()));
    for (char c : fixup.second->text) Append16(&rsrc, static_cast<uint8_t>(c));
  }
  // Data goes in entry order, each 4-byte aligned; its data entry receives an RVA, the offset in
  // `rsrc` plus the section's RVA, and then its size.
  for (size_t i = 0; i < entries.size(); ++i) {
    PadTo(&rsrc, 4);
    PutU32(&rsrc, dataEntryOf[i],
           sectionRva + static_cast<uint32_t>(rsrc.size()));
    PutU32(&rsrc, dataEntryOf[i] + 4,
           static_cast<uint32_t>(entries[i].data.size()));
    rsrc.insert(rsrc.end(), entries[i].data.begin(), entries[i].data.end());
  }
  // The section is padded so its raw size is a multiple of 0x200.
  PadTo(&rsrc, 0x200);

  // Headers: DOS stub header, PE signature, COFF, optional header, section.
  Bytes pe(0x40, 0);
  pe[0] = 'M';
  pe[1] = 'Z';
  // The DOS header's field at 0x3C points at the PE signature, placed directly after the 64-byte
  // DOS header.
  PutU32(&pe, 0x3C, 0x40);
  size_t peHeader = pe.size();
  Append32(&pe, 0x00004550);
  Append16(&pe, is64 ? 0x8664 : 0x014C);  // machine
  Append16(&pe, 1);                       // one section
  Append32(&pe, 0);
  Append32(&pe, 0);
  Append32(&pe, 0);
  // These are the optional header sizes of PE32 and PE32+ with all 16 data directories.
  uint16_t optionalSize = is64 ? 240 : 224;
  Append16(&pe, optionalSize);
  Append16(&pe, 0x2102);  // characteristics: executable, 32-bit, DLL
  size_t optional = pe.size();
  pe.resize(optional + optionalSize, 0);
  PutU16(&pe, optional, is64 ? 0x20B : 0x10B);
  // The data directory count sits at 92 in PE32 and at 108 in PE32+; 8-byte directories follow it,
  // so directory 2, the resource table, begins 4 + 16 bytes on.
  size_t countField = optional + (is64 ? 108 : 92);
  PutU32(&pe, countField, 16);
  size_t tableEntry = countField + 4 + 8 * 2;
  PutU32(&pe, tableEntry, sectionRva);
  PutU32(&pe, tableEntry + 4, static_cast<uint32_t>(rsrc.size()));
  // A section header is 40 bytes: name, virtual size, RVA, raw size and raw offset are written,
  // the rest stays zero.
  size_t section = pe.size();
  const char name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
  pe.insert(pe.end(), name, name + 8);
  Append32(&pe, static_cast<uint32_t>(rsrc.size()));  // virtual size
  Append32(&pe, sectionRva);
  Append32(&pe, static_cast<uint32_t>(rsrc.size()));  // raw size
  Append32(&pe, 0x200);                               // raw offset
  pe.resize(section + 40, 0);
  // The headers end below 0x200 (at 352 bytes for PE32, 368 for PE32+), so zero-padding to 0x200
  // puts .rsrc exactly where its raw offset says.
  pe.resize(0x200, 0);
  pe.insert(pe.end(), rsrc.begin(), rsrc.end());

  if (layout != nullptr) {
    layout->peHeader = peHeader;
    layout->optionalHeader = optional;
    layout->resourceTableEntry = tableEntry;
    layout->sectionHeader = section;
    // Layout offsets are file offsets: the section's raw start 0x200 plus the offset inside
    // `rsrc`.
    layout->directory = 0x200;
    layout->firstDataEntry = 0x200 + firstDataEntry;
    layout->sectionRva = sectionRva;
  }
  return pe;
}

Bytes BuildElf(const std::string& sectionName, const Bytes& contents,
               size_t* sectionOffset) {
  // Layout: header (64), the contents, the section-name table, the section
  // table (null, names, contents).
  Bytes names = {0};
  names.insert(names.end(), sectionName.begin(), sectionName.end());
  names.push_back(0);
  const std::string namesName = ".shstrtab";
  size_t namesNameOffset = names.size();
  names.insert(names.end(), namesName.begin(), namesName.end());
  names.push_back(0);

  Bytes elf(64, 0);
  // The identification bytes give the ELF magic, 64-bit class, little-endian data and version 1;
  // the rest of the header stays zero until patched below.
  const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
  std::copy(std::begin(ident), std::end(ident), elf.begin());
  size_t contentsOffset = elf.size();
  elf.insert(elf.end(), contents.begin(), contents.end());
  PadTo(&elf, 8);
  size_t namesOffset = elf.size();
  elf.insert(elf.end(), names.begin(), names.end());
  PadTo(&elf, 8);
  size_t table = elf.size();

  // Writes one 64-byte section header: name, type, flags, address, offset, size, link, info,
  // alignment and entry size.
  auto section = [&](uint32_t name, uint32_t type, uint64_t address,
                     uint64_t offset, uint64_t size) {
    Append32(&elf, name);
    Append32(&elf, type);
    Append64(&elf, 2);  // flags: allocated
    Append64(&elf, address);
    Append64(&elf, offset);
    Append64(&elf, size);
    Append32(&elf, 0);
    Append32(&elf, 0);
    Append64(&elf, 1);
    Append64(&elf, 0);
  };
  section(0, 0, 0, 0, 0);
  section(static_cast<uint32_t>(namesNameOffset), 3, 0, namesOffset,
          names.size());
  // The contents section gets type 1 and address 0x1000, the address the tests check.
  section(1, 1, 0x1000, contentsOffset, contents.size());

  PutU16(&elf, 0x10, 3);  // shared object
  PutU16(&elf, 0x12, 62);
  PutU32(&elf, 0x14, 1);
  // Only the low half of the 64-bit section table offset is written; the high half stays zero from
  // the initial resize.
  PutU32(&elf, 0x28, static_cast<uint32_t>(table));
  PutU16(&elf, 0x34, 64);
  PutU16(&elf, 0x3A, 64);
  // Three section headers, with section 1 holding the section names.
  PutU16(&elf, 0x3C, 3);
  PutU16(&elf, 0x3E, 1);
  if (sectionOffset != nullptr) *sectionOffset = contentsOffset;
  return elf;
}

// For each slot 0 to 15 the last pair with that index wins; indices outside 0 to 15 are ignored
// and missing slots get length 0.
Bytes BuildStringBlock(
    const std::vector<std::pair<int, std::u16string>>& strings) {
  Bytes block;
  for (int i = 0; i < 16; ++i) {
    std::u16string text;
    for (const auto& string : strings) {
      if (string.first == i) text = string.second;
    }
    Append16(&block, static_cast<uint16_t>(text.size()));
    for (char16_t c : text) Append16(&block, c);
  }
  return block;
}

}  // namespace resource_builder
