// The pre-load check of a shared library: every structure the dynamic loader
// reads, walked inside the file's bytes, with the loader's own view of where
// each lies (its address inside the library's segments).

#include "platform/kernel/elf_image.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/kernel/coding.h"

namespace zeprtl::kernel {

namespace {

// This process's own kind of ELF file: only such a library can be loaded.
constexpr bool kIs64 = sizeof(void*) == 8;
constexpr uint64_t kWord = kIs64 ? 8 : 4;
// The machine, and the one form of relocation table its loader applies:
// with addends (RELA) or with the addend in the word relocated (REL).
#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
constexpr bool kAddends = true;
constexpr uint32_t kRelativeType = R_X86_64_RELATIVE;
#elif defined(__i386__)
constexpr uint16_t kMachine = EM_386;
constexpr bool kAddends = false;
constexpr uint32_t kRelativeType = R_386_RELATIVE;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
constexpr bool kAddends = true;
constexpr uint32_t kRelativeType = R_AARCH64_RELATIVE;
#endif
constexpr uint64_t kTableTag = kAddends ? DT_RELA : DT_REL;
constexpr uint64_t kTableSizeTag = kAddends ? DT_RELASZ : DT_RELSZ;
constexpr uint64_t kEntrySizeTag = kAddends ? DT_RELAENT : DT_RELENT;
constexpr uint64_t kRelativeCountTag = kAddends ? DT_RELACOUNT : DT_RELCOUNT;
constexpr uint64_t kOtherFormTags[] = {
    kAddends ? DT_REL : DT_RELA, kAddends ? DT_RELSZ : DT_RELASZ,
    kAddends ? DT_RELENT : DT_RELAENT, kAddends ? DT_RELCOUNT : DT_RELACOUNT};

constexpr uint64_t kHeaderSize = kIs64 ? 64 : 52;
constexpr uint64_t kProgramHeaderSize = kIs64 ? 56 : 32;
constexpr uint64_t kSymbolSize = kIs64 ? 24 : 16;
constexpr uint64_t kRelocationSize = (kAddends ? 3 : 2) * kWord;
constexpr int kSymbolShift = kIs64 ? 32 : 8;  // r_info's symbol index
constexpr uint64_t kTypeMask = (uint64_t{1} << kSymbolShift) - 1;

// The dynamic tags this check reads, each with its slot in value_.
constexpr uint64_t kTags[] = {
    DT_PLTRELSZ,   DT_PLTGOT,     DT_HASH,          DT_STRTAB,
    DT_SYMTAB,     DT_RELA,       DT_RELASZ,        DT_RELAENT,
    DT_STRSZ,      DT_SYMENT,     DT_INIT,          DT_FINI,
    DT_SONAME,     DT_RPATH,      DT_REL,           DT_RELSZ,
    DT_RELENT,     DT_PLTREL,     DT_TEXTREL,       DT_JMPREL,
    DT_INIT_ARRAY, DT_FINI_ARRAY, DT_INIT_ARRAYSZ,  DT_FINI_ARRAYSZ,
    DT_RUNPATH,    DT_FLAGS,      DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ,
    DT_RELRSZ,     DT_RELR,       DT_RELRENT,       DT_GNU_HASH,
    DT_VERSYM,     DT_VERDEF,     DT_VERNEED,       DT_RELACOUNT,
    DT_RELCOUNT};
constexpr size_t kTagCount = sizeof(kTags) / sizeof(kTags[0]);

// Tags whose value is an offset into the dynamic string table; some repeat.
constexpr uint64_t kStringTags[] = {DT_NEEDED,  DT_SONAME,    DT_RPATH,
                                    DT_RUNPATH, DT_AUXILIARY, DT_FILTER};

struct Segment {
  uint64_t offset;
  uint64_t address;
  uint64_t fileSize;
  uint64_t memorySize;
  bool writable;
  bool executable;
};

// A loadable segment's or another header's memory must hold what it claims.
enum class Access { kRead, kWrite, kExecute };

class ElfImage {
 public:
  explicit ElfImage(ByteView file) : file_(file) {}

  bool Check() {
    return ReadHeader() && ReadProgramHeaders() && ReadDynamic() &&
           CheckStrings() && CountSymbols() && CheckSymbols() &&
           CheckVersions() && CheckRelocations() && CheckCode();
  }

 private:
  bool Word(size_t offset, uint64_t* value) const {
    if (kIs64) return file_.U64(offset, value);
    uint32_t narrow = 0;
    if (!file_.U32(offset, &narrow)) return false;
    *value = narrow;
    return true;
  }

  // Where in the file the `size` bytes at `address` come from, all inside
  // one segment's bytes taken from the file.
  bool FileBytes(uint64_t address, uint64_t size, size_t* offset) const {
    for (const Segment& segment : segments_) {
      if (address < segment.address ||
          address - segment.address > segment.fileSize ||
          size > segment.fileSize - (address - segment.address)) {
        continue;
      }
      *offset = static_cast<size_t>(segment.offset + address - segment.address);
      return true;
    }
    return false;
  }

  // True iff the `size` bytes at `address` lie inside one segment's memory
  // that allows `access`.
  bool InMemory(uint64_t address, uint64_t size, Access access) const {
    for (const Segment& segment : segments_) {
      if (address < segment.address ||
          address - segment.address > segment.memorySize ||
          size > segment.memorySize - (address - segment.address)) {
        continue;
      }
      if (access == Access::kWrite) return segment.writable || textRelocs_;
      if (access == Access::kExecute) return segment.executable;
      return true;
    }
    return false;
  }

  bool Has(uint64_t tag) const {
    return Slot(tag) < kTagCount && set_[Slot(tag)];
  }
  uint64_t Value(uint64_t tag) const { return value_[Slot(tag)]; }
  static size_t Slot(uint64_t tag) {
    for (size_t i = 0; i < kTagCount; ++i) {
      if (kTags[i] == tag) return i;
    }
    return kTagCount;
  }

  bool ReadHeader() {
    static constexpr BYTE kMagic[] = {0x7F, 'E', 'L', 'F'};
    uint16_t type = 0;
    uint16_t machine = 0;
    uint16_t entrySize = 0;
    uint16_t count = 0;
    uint64_t tableOffset = 0;
    if (!file_.Has(0, kHeaderSize) ||
        std::memcmp(file_.data, kMagic, sizeof(kMagic)) != 0 ||
        file_.data[EI_CLASS] != (kIs64 ? ELFCLASS64 : ELFCLASS32) ||
        file_.data[EI_DATA] != ELFDATA2LSB ||
        file_.data[EI_VERSION] != EV_CURRENT || !file_.U16(16, &type) ||
        !file_.U16(18, &machine) || !Word(kIs64 ? 32 : 28, &tableOffset) ||
        !file_.U16(kIs64 ? 54 : 42, &entrySize) ||
        !file_.U16(kIs64 ? 56 : 44, &count)) {
      return false;
    }
    if (type != ET_DYN || machine != kMachine ||
        entrySize != kProgramHeaderSize || count == 0 ||
        !file_.Has(tableOffset, count * kProgramHeaderSize)) {
      return false;
    }
    tableOffset_ = static_cast<size_t>(tableOffset);
    headerCount_ = count;
    return true;
  }

  struct ProgramHeader {
    uint32_t type = 0;
    uint32_t flags = 0;
    uint64_t offset = 0;
    uint64_t address = 0;
    uint64_t fileSize = 0;
    uint64_t memorySize = 0;
    uint64_t align = 0;
  };

  bool ReadProgramHeader(size_t index, ProgramHeader* header) const {
    size_t at = tableOffset_ + index * kProgramHeaderSize;
    if (kIs64) {
      return file_.U32(at, &header->type) &&
             file_.U32(at + 4, &header->flags) &&
             Word(at + 8, &header->offset) && Word(at + 16, &header->address) &&
             Word(at + 32, &header->fileSize) &&
             Word(at + 40, &header->memorySize) &&
             Word(at + 48, &header->align);
    }
    return file_.U32(at, &header->type) && Word(at + 4, &header->offset) &&
           Word(at + 8, &header->address) && Word(at + 16, &header->fileSize) &&
           Word(at + 20, &header->memorySize) &&
           file_.U32(at + 24, &header->flags) && Word(at + 28, &header->align);
  }

  // The loadable segments: inside the file, in ascending and disjoint memory
  // and file bytes. (A segment the loader cannot map, its address and file
  // offset on different places of a page, it refuses itself.)
  bool ReadSegments() {
    uint64_t end = 0;
    uint64_t fileEnd = 0;
    for (size_t i = 0; i < headerCount_; ++i) {
      ProgramHeader header;
      if (!ReadProgramHeader(i, &header)) return false;
      if (header.type != PT_LOAD) continue;
      const uint64_t addressLimit = kIs64 ? UINT64_MAX : UINT32_MAX;
      if (!file_.Has(header.offset, header.fileSize) ||
          header.fileSize > header.memorySize ||
          header.memorySize > addressLimit - header.address ||
          header.address < end || header.offset < fileEnd) {
        return false;
      }
      end = header.address + header.memorySize;
      fileEnd = header.offset + header.fileSize;
      segments_.push_back({header.offset, header.address, header.fileSize,
                           header.memorySize, (header.flags & PF_W) != 0,
                           (header.flags & PF_X) != 0});
    }
    return !segments_.empty();
  }

  // The other headers the loader reads in memory: the program headers
  // themselves, the dynamic section, thread-local data and notes.
  bool ReadProgramHeaders() {
    if (!ReadSegments()) return false;
    bool dynamicSeen = false;
    for (size_t i = 0; i < headerCount_; ++i) {
      ProgramHeader header;
      if (!ReadProgramHeader(i, &header)) return false;
      size_t offset = 0;
      switch (header.type) {
        case PT_PHDR:
          if (!FileBytes(header.address, headerCount_ * kProgramHeaderSize,
                         &offset) ||
              offset != tableOffset_) {
            return false;
          }
          break;
        case PT_DYNAMIC:
          if (dynamicSeen || !file_.Has(header.offset, header.fileSize) ||
              !FileBytes(header.address, header.fileSize, &offset)) {
            return false;
          }
          dynamicSeen = true;
          dynamicOffset_ = offset;
          dynamicSize_ = header.fileSize;
          break;
        case PT_TLS:
          if (header.fileSize > header.memorySize ||
              !InMemory(header.address, header.fileSize, Access::kRead) ||
              (header.align & (header.align - 1)) != 0) {
            return false;
          }
          break;
        case PT_NOTE:
        case PT_GNU_PROPERTY:
        case PT_GNU_RELRO:
          if (!InMemory(header.address, header.memorySize, Access::kRead))
            return false;
          break;
        default:
          break;
      }
    }
    return dynamicSeen;
  }

  // The dynamic entries up to DT_NULL, which must come inside the section.
  bool ReadDynamic() {
    for (uint64_t at = 0; at + 2 * kWord <= dynamicSize_; at += 2 * kWord) {
      uint64_t tag = 0;
      uint64_t value = 0;
      if (!Word(dynamicOffset_ + at, &tag) ||
          !Word(dynamicOffset_ + at + kWord, &value)) {
        return false;
      }
      if (tag == DT_NULL) {
        textRelocs_ = Has(DT_TEXTREL) ||
                      (Has(DT_FLAGS) && (Value(DT_FLAGS) & DF_TEXTREL) != 0);
        return true;
      }
      for (uint64_t stringTag : kStringTags) {
        if (tag == stringTag) strings_.push_back(value);
      }
      size_t slot = Slot(tag);
      if (slot < kTagCount) {
        set_[slot] = true;
        value_[slot] = value;
      }
    }
    return false;
  }

  // The string table ends in a NUL, so each offset inside it names a string
  // that ends inside it.
  bool CheckStrings() {
    if (!Has(DT_STRTAB) || !Has(DT_STRSZ) || Value(DT_STRSZ) == 0 ||
        !FileBytes(Value(DT_STRTAB), Value(DT_STRSZ), &stringsOffset_) ||
        file_.data[stringsOffset_ + Value(DT_STRSZ) - 1] != '\0') {
      return false;
    }
    for (uint64_t offset : strings_) {
      if (offset >= Value(DT_STRSZ)) return false;
    }
    return true;
  }

  bool ReadU32(uint64_t address, uint32_t* value) const {
    size_t offset = 0;
    return FileBytes(address, 4, &offset) && file_.U32(offset, value);
  }

  // The number of symbols, which only the hash tables tell: each bucket and
  // chain entry of the classic table is below its chain count; each chain of
  // the GNU table ends inside it, the chains one after another.
  bool CountSymbols() {
    if (!Has(DT_SYMTAB) ||
        (Has(DT_SYMENT) && Value(DT_SYMENT) != kSymbolSize) ||
        (!Has(DT_HASH) && !Has(DT_GNU_HASH))) {
      return false;
    }
    return (!Has(DT_HASH) || CountClassicHash()) &&
           (!Has(DT_GNU_HASH) || CountGnuHash());
  }

  bool CountClassicHash() {
    uint64_t table = Value(DT_HASH);
    uint32_t buckets = 0;
    uint32_t chains = 0;
    size_t offset = 0;
    if (!ReadU32(table, &buckets) || !ReadU32(table + 4, &chains) ||
        !FileBytes(table, 8 + 4 * (uint64_t{buckets} + chains), &offset)) {
      return false;
    }
    for (uint64_t i = 0; i < uint64_t{buckets} + chains; ++i) {
      uint32_t entry = 0;
      if (!file_.U32(offset + 8 + 4 * i, &entry) || entry >= chains)
        return false;
    }
    symbolCount_ = std::max<uint64_t>(symbolCount_, chains);
    return true;
  }

  bool CountGnuHash() {
    uint64_t table = Value(DT_GNU_HASH);
    uint32_t buckets = 0;
    uint32_t first = 0;  // the first symbol the table covers
    uint32_t bloomWords = 0;
    size_t offset = 0;
    if (!ReadU32(table, &buckets) || !ReadU32(table + 4, &first) ||
        !ReadU32(table + 8, &bloomWords) || bloomWords == 0 ||
        (bloomWords & (bloomWords - 1)) != 0) {
      return false;
    }
    uint64_t bucketsAt = table + 16 + kWord * bloomWords;
    uint64_t chainsAt = bucketsAt + 4 * uint64_t{buckets};
    if (!FileBytes(table, chainsAt - table, &offset)) return false;
    uint64_t next = first;  // the first symbol no chain has covered yet
    for (uint64_t i = 0; i < buckets; ++i) {
      uint32_t start = 0;
      if (!ReadU32(bucketsAt + 4 * i, &start)) return false;
      if (start == 0) continue;
      if (start < next) return false;
      for (uint64_t symbol = start;; ++symbol) {
        uint32_t hash = 0;
        if (!ReadU32(chainsAt + 4 * (symbol - first), &hash)) return false;
        if ((hash & 1) != 0) {
          next = symbol + 1;
          break;
        }
      }
    }
    symbolCount_ = std::max(symbolCount_, next);
    return true;
  }

  // Each symbol's name lies in the string table, and each function the
  // library defines lies in its executable memory: the loader calls what
  // the library's own initializers were bound to.
  bool CheckSymbols() {
    size_t table = 0;
    if (symbolCount_ > file_.size / kSymbolSize ||
        !FileBytes(Value(DT_SYMTAB), symbolCount_ * kSymbolSize, &table)) {
      return false;
    }
    for (uint64_t i = 0; i < symbolCount_; ++i) {
      const size_t at = table + i * kSymbolSize;
      uint32_t name = 0;
      uint8_t info = 0;
      uint16_t section = 0;
      uint64_t value = 0;
      if (!file_.U32(at, &name) || !file_.U8(at + (kIs64 ? 4 : 12), &info) ||
          !file_.U16(at + (kIs64 ? 6 : 14), &section) ||
          !Word(at + (kIs64 ? 8 : 4), &value) || name >= Value(DT_STRSZ)) {
        return false;
      }
      const bool definedFunction = (info & 0xF) == STT_FUNC &&
                                   section != SHN_UNDEF &&
                                   section < SHN_LORESERVE;
      if (definedFunction && !InMemory(value, 1, Access::kExecute))
        return false;
    }
    return true;
  }

  // The loader indexes its table of versions with each symbol's version
  // number, unchecked: every number must be one the version tables define.
  bool CheckVersions() {
    uint64_t highest = 1;  // 0 local and 1 global need no table
    if (Has(DT_VERNEED) && !WalkNeededVersions(&highest)) return false;
    if (Has(DT_VERDEF) && !WalkDefinedVersions(&highest)) return false;
    // The loader reads versions through the symbols' table of them.
    if (Has(DT_VERSYM) != (Has(DT_VERNEED) || Has(DT_VERDEF))) return false;
    if (!Has(DT_VERSYM)) return true;
    size_t offset = 0;
    if (!FileBytes(Value(DT_VERSYM), 2 * symbolCount_, &offset)) return false;
    for (uint64_t i = 0; i < symbolCount_; ++i) {
      uint16_t version = 0;
      if (!file_.U16(offset + 2 * i, &version) || (version & 0x7FFF) > highest)
        return false;
    }
    return true;
  }

  // A chain of records of `size` bytes from `address`, each naming the next
  // by a forward offset read at `nextField`, 0 in the last; `visit` checks
  // each. The loader walks version records this way, not by their counts;
  // the offsets only go forward, so the walk ends.
  template <typename Visit>
  bool WalkChain(uint64_t address, uint64_t size, uint64_t nextField,
                 Visit visit) const {
    for (;;) {
      size_t offset = 0;
      uint32_t next = 0;
      if (!FileBytes(address, size, &offset) ||
          !file_.U32(offset + nextField, &next) || !visit(address, offset)) {
        return false;
      }
      if (next == 0) return true;
      address += next;
    }
  }

  bool NameInStrings(size_t offset) const {
    uint32_t name = 0;
    return file_.U32(offset, &name) && name < Value(DT_STRSZ);
  }

  bool WalkNeededVersions(uint64_t* highest) const {
    auto checkAux = [&](uint64_t, size_t entry) {
      uint16_t index = 0;
      if (!file_.U16(entry + 6, &index)) return false;
      *highest = std::max<uint64_t>(*highest, index & 0x7FFF);
      return NameInStrings(entry + 8);
    };
    return WalkChain(Value(DT_VERNEED), 16, 12, [&](uint64_t need, size_t at) {
      uint32_t aux = 0;
      return NameInStrings(at + 4) && file_.U32(at + 8, &aux) &&
             WalkChain(need + aux, 16, 12, checkAux);
    });
  }

  bool WalkDefinedVersions(uint64_t* highest) const {
    auto checkAux = [&](uint64_t, size_t entry) {
      return NameInStrings(entry);
    };
    return WalkChain(
        Value(DT_VERDEF), 20, 16, [&](uint64_t definition, size_t at) {
          uint16_t index = 0;
          uint32_t aux = 0;
          if (!file_.U16(at + 4, &index) || !file_.U32(at + 12, &aux)) {
            return false;
          }
          *highest = std::max<uint64_t>(*highest, index & 0x7FFF);
          return WalkChain(definition + aux, 8, 4, checkAux);
        });
  }

  // A word the loader relocates: at `target`, to the library's base plus
  // `addend`, or (`symbolic`) to a symbol's address.
  struct Relocation {
    uint64_t target;
    uint64_t addend;
    bool symbolic;
    bool operator<(const Relocation& other) const {
      return target < other.target;
    }
  };

  // The loader asserts what it needs of the tables rather than checking it:
  // a table comes with its size and entry size, in this machine's form, and
  // the procedure linkage's table with its size and form. Every relocation
  // writes a word inside a writable segment (or any, for a library that
  // relocates its text) and names a symbol that exists; those counted as
  // relative are.
  bool CheckRelocations() {
    for (uint64_t tag : kOtherFormTags) {
      if (Has(tag)) return false;
    }
    const bool table = Has(kTableTag);
    if (table != Has(kTableSizeTag) || table != Has(kEntrySizeTag) ||
        (table && Value(kEntrySizeTag) != kRelocationSize) ||
        (Has(kRelativeCountTag) && !table)) {
      return false;
    }
    const bool procedures = Has(DT_JMPREL);
    if (procedures != Has(DT_PLTRELSZ) || procedures != Has(DT_PLTREL) ||
        (procedures && Value(DT_PLTREL) != kTableTag)) {
      return false;
    }
    if (table && !ReadRelocations(kTableTag, kTableSizeTag, true)) return false;
    if (procedures && !ReadRelocations(DT_JMPREL, DT_PLTRELSZ, false))
      return false;
    if (Has(DT_PLTGOT) &&
        !InMemory(Value(DT_PLTGOT), 3 * kWord, Access::kWrite)) {
      return false;
    }
    const bool packed = Has(DT_RELR);
    if (packed != Has(DT_RELRSZ) || packed != Has(DT_RELRENT) ||
        (packed && (Value(DT_RELRENT) != kWord || !ReadPackedRelative()))) {
      return false;
    }
    std::sort(relocations_.begin(), relocations_.end());
    return true;
  }

  bool ReadRelocations(uint64_t tableTag, uint64_t sizeTag, bool counted) {
    size_t offset = 0;
    const uint64_t size = Value(sizeTag);
    if (size % kRelocationSize != 0 ||
        !FileBytes(Value(tableTag), size, &offset)) {
      return false;
    }
    const uint64_t relative =
        counted && Has(kRelativeCountTag) ? Value(kRelativeCountTag) : 0;
    for (uint64_t i = 0; i < size / kRelocationSize; ++i) {
      const size_t at = offset + i * kRelocationSize;
      Relocation relocation{0, 0, false};
      uint64_t info = 0;
      if (!Word(at, &relocation.target) || !Word(at + kWord, &info) ||
          !InMemory(relocation.target, kWord, Access::kWrite) ||
          (info >> kSymbolShift) >= std::max<uint64_t>(symbolCount_, 1) ||
          (i < relative && (info & kTypeMask) != kRelativeType) ||
          !(kAddends ? Word(at + 2 * kWord, &relocation.addend)
                     : InitialWord(relocation.target, &relocation.addend))) {
        return false;
      }
      relocation.symbolic = (info >> kSymbolShift) != 0;
      relocations_.push_back(relocation);
    }
    return true;
  }

  // The word the file puts at `address`; 0 for memory past the file's
  // bytes, which the loader fills with zeros.
  bool InitialWord(uint64_t address, uint64_t* value) const {
    size_t offset = 0;
    if (FileBytes(address, kWord, &offset)) return Word(offset, value);
    *value = 0;
    return true;
  }

  // The packed relative relocations: an even entry is an address, an odd one
  // a bitmap of the words after the last address.
  bool ReadPackedRelative() {
    size_t offset = 0;
    if (Value(DT_RELRSZ) % kWord != 0 ||
        !FileBytes(Value(DT_RELR), Value(DT_RELRSZ), &offset)) {
      return false;
    }
    uint64_t base = 0;
    for (uint64_t at = 0; at < Value(DT_RELRSZ); at += kWord) {
      uint64_t entry = 0;
      if (!Word(offset + at, &entry)) return false;
      if ((entry & 1) == 0) {
        if (!AddRelative(entry)) return false;
        base = entry + kWord;
        continue;
      }
      for (uint64_t bit = 1; bit < 8 * kWord; ++bit) {
        if (((entry >> bit) & 1) != 0 &&
            !AddRelative(base + (bit - 1) * kWord)) {
          return false;
        }
      }
      base += (8 * kWord - 1) * kWord;
    }
    return true;
  }

  bool AddRelative(uint64_t target) {
    Relocation relocation{target, 0, false};
    if (!InMemory(target, kWord, Access::kWrite) ||
        !InitialWord(target, &relocation.addend)) {
      return false;
    }
    relocations_.push_back(relocation);
    return true;
  }

  // What the loader calls: the initializer and finalizer functions lie in
  // executable memory, and so does every entry of their arrays. In a
  // library that may load anywhere, each entry is a pointer the loader
  // relocates: to a symbol, or to an address inside the library.
  bool CheckCode() const {
    for (uint64_t tag : {DT_INIT, DT_FINI}) {
      if (Has(tag) && !InMemory(Value(tag), 1, Access::kExecute)) return false;
    }
    const uint64_t arrays[][2] = {{DT_INIT_ARRAY, DT_INIT_ARRAYSZ},
                                  {DT_FINI_ARRAY, DT_FINI_ARRAYSZ},
                                  {DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ}};
    for (const auto& array : arrays) {
      if (Has(array[0]) != Has(array[1])) return false;
      if (!Has(array[0])) continue;
      const uint64_t start = Value(array[0]);
      const uint64_t size = Value(array[1]);
      if (size % kWord != 0 || !InMemory(start, size, Access::kRead))
        return false;
      for (uint64_t at = 0; at < size; at += kWord) {
        if (!CallsIntoTheLibrary(start + at)) return false;
      }
    }
    return true;
  }

  bool CallsIntoTheLibrary(uint64_t slot) const {
    auto found = std::lower_bound(relocations_.begin(), relocations_.end(),
                                  Relocation{slot, 0, false});
    if (found == relocations_.end() || found->target != slot) return false;
    return found->symbolic || InMemory(found->addend, 1, Access::kExecute);
  }

  ByteView file_;
  size_t tableOffset_ = 0;  // of the program headers
  size_t headerCount_ = 0;
  std::vector<Segment> segments_;  // the loadable ones, by address
  size_t dynamicOffset_ = 0;
  uint64_t dynamicSize_ = 0;
  bool set_[kTagCount] = {};
  uint64_t value_[kTagCount] = {};
  std::vector<uint64_t> strings_;  // offsets of the strings the loader reads
  bool textRelocs_ = false;
  size_t stringsOffset_ = 0;
  uint64_t symbolCount_ = 0;
  std::vector<Relocation> relocations_;  // by target, once checked
};

}  // namespace

DWORD CheckLoadableElf(const BYTE* bytes, size_t size) {
  try {
    ElfImage image(ByteView{bytes, size});
    return image.Check() ? ERROR_SUCCESS : ERROR_BAD_EXE_FORMAT;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

}  // namespace zeprtl::kernel
