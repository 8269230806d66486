// The check before the dynamic loader: real libraries pass; cut or damaged
// ones are refused; and no single damaged byte of the structures it reads
// crashes a process that checks, then loads, the file.

#include "platform/kernel/elf_image.h"

#include <dlfcn.h>
#include <link.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_registry.h"

namespace {

using zeprtl::kernel::CheckLoadableElf;
using Bytes = std::string;  // a file's bytes
using Tag = decltype(ElfW(Dyn)::d_tag);

// The one form of relocation table this machine's libraries carry: with
// addends (x86-64), or with the addend in the word relocated (i386).
#if defined(__i386__)
using Relocation = ElfW(Rel);
// The tags are named by their role, so that the cases below damage whichever relocation form this
// build's libraries carry; kOtherFormTable is the tag of the form the check refuses.
constexpr Tag kTable = DT_REL;
constexpr Tag kTableSize = DT_RELSZ;
constexpr Tag kEntrySize = DT_RELENT;
constexpr Tag kRelativeCount = DT_RELCOUNT;
constexpr Tag kOtherFormTable = DT_RELA;
// `info` naming symbol `symbol`, its type kept.
constexpr ElfW(Word) WithSymbol(ElfW(Word) info, ElfW(Word) symbol) {
  // Only the symbol index is replaced, so the damaged entry differs from the real one in its
  // symbol alone.
  return ELF32_R_INFO(symbol, ELF32_R_TYPE(info));
}
#else
using Relocation = ElfW(Rela);
constexpr Tag kTable = DT_RELA;
constexpr Tag kTableSize = DT_RELASZ;
constexpr Tag kEntrySize = DT_RELAENT;
constexpr Tag kRelativeCount = DT_RELACOUNT;
constexpr Tag kOtherFormTable = DT_REL;
constexpr ElfW(Xword) WithSymbol(ElfW(Xword) info, ElfW(Xword) symbol) {
  return ELF64_R_INFO(symbol, ELF64_R_TYPE(info));
}
#endif

// Returns the check's code for a file held in memory; the tests compare it with ERROR_SUCCESS or
// ERROR_BAD_EXE_FORMAT.
DWORD Check(const Bytes& bytes) {
  return CheckLoadableElf(reinterpret_cast<const BYTE*>(bytes.data()),
                          bytes.size());
}

// The file of the loaded object that holds `address`.
std::string FileOf(const void* address) {
  Dl_info info;
  // dladdr returns 0 when no loaded object holds the address; the empty string is what
  // RealLibrariesPass asserts against.
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "";
  return info.dli_fname;
}

// The structures of the (native) server file, found the way the loader
// finds them, for the cases that damage one.
class ServerFile {
 public:
  // Each ServerFile owns its copy, so the damage one case makes never reaches ServerBytes or the
  // next case.
  explicit ServerFile(Bytes bytes) : bytes_(std::move(bytes)) {}

  Bytes& bytes() { return bytes_; }
  ElfW(Ehdr) * header() { return At<ElfW(Ehdr)>(0); }
  ElfW(Phdr) * program(size_t i) {
    // The offset is read from the file's own header, so once e_phoff is damaged this points
    // wherever the damaged value does.
    return At<ElfW(Phdr)>(header()->e_phoff + i * sizeof(ElfW(Phdr)));
  }
  // The first program header of `type`, or null.
  ElfW(Phdr) * First(uint32_t type) {
    for (size_t i = 0; i < header()->e_phnum; ++i) {
      if (program(i)->p_type == type) return program(i);
    }
    return nullptr;
  }
  // The end of the last byte any loadable segment takes from the file.
  size_t LoadedEnd() {
    // For example, loadable segments at file offsets 0 (0x1000 bytes) and 0x2000 (0x500 bytes)
    // give 0x2500.
    size_t end = 0;
    for (size_t i = 0; i < header()->e_phnum; ++i) {
      const ElfW(Phdr)* p = program(i);
      if (p->p_type == PT_LOAD) end = std::max(end, p->p_offset + p->p_filesz);
    }
    return end;
  }
  // The file offset of the byte loaded at `address`.
  size_t Offset(ElfW(Addr) address) {
    // For example, a segment with p_vaddr 0x3000 and p_offset 0x2000 maps address 0x3010 to offset
    // 0x2010. Only p_filesz counts, so an address in the zero-filled tail of a segment has no file
    // byte and is reported as a failure.
    for (size_t i = 0; i < header()->e_phnum; ++i) {
      const ElfW(Phdr)* p = program(i);
      if (p->p_type == PT_LOAD && address >= p->p_vaddr &&
          address < p->p_vaddr + p->p_filesz) {
        return p->p_offset + (address - p->p_vaddr);
      }
    }
    ADD_FAILURE() << "no segment holds address " << address;
    return 0;
  }
  // The dynamic entry of `tag`, or null.
  ElfW(Dyn) * Dynamic(Tag tag) {
    ElfW(Phdr)* dynamic = First(PT_DYNAMIC);
    // The walk starts at the dynamic segment's file offset and ends at DT_NULL. The pointer
    // returned is into bytes_, so writing through it damages the file, both a value and the tag
    // itself.
    for (ElfW(Dyn)* entry = At<ElfW(Dyn)>(dynamic->p_offset);
         entry->d_tag != DT_NULL; ++entry) {
      if (entry->d_tag == tag) return entry;
    }
    return nullptr;
  }
  // Makes `relocation` relocate its word to the library's base plus `addend`.
  void SetAddend(Relocation* relocation, ElfW(Addr) addend) {
#if defined(__i386__)
    *At<ElfW(Addr)>(Offset(relocation->r_offset)) = addend;
#else
    // With this form the addend lives in the entry; the i386 branch writes it into the relocated
    // word instead, because those entries carry none.
    relocation->r_addend = addend;
#endif
  }
  template <typename T>
  T* At(size_t offset) {
    // An object that would run past the bytes is reported as a test failure, which shows a case
    // whose damage went astray.
    EXPECT_LE(offset + sizeof(T), bytes_.size());
    return reinterpret_cast<T*>(bytes_.data() + offset);
  }

 private:
  Bytes bytes_;
};

const Bytes& ServerBytes() {
  // Read once, on first use, and kept for the whole process; every case copies it before damaging.
  static const Bytes* bytes = new Bytes(ReadFile(ZEPRTL_TEST_LIBRARY));
  return *bytes;
}

TEST(ElfImageTest, RealLibrariesPass) {
  // The server, the library that holds the platform's registry calls, the C library, and the
  // library that holds dlopen.
  const std::string files[] = {
      ZEPRTL_TEST_LIBRARY,
      FileOf(reinterpret_cast<const void*>(&RegOpenKeyExA)),  // the platform
      FileOf(reinterpret_cast<const void*>(&fopen)),          // the C library
      FileOf(reinterpret_cast<const void*>(&dlopen)),
  };
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    // An empty name means dladdr found no file for the address.
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(Check(ReadFile(file)), ERROR_SUCCESS);
  }
}

TEST(ElfImageTest, EveryCutInsideTheSegmentsIsRefused) {
  ServerFile server(ServerBytes());
  const size_t loadedEnd = server.LoadedEnd();
  // With more than 40000 loaded bytes and a step of 997, the loop below tries at least 41 cut
  // lengths, starting with the empty file.
  ASSERT_GT(loadedEnd, 40000u);
  for (size_t length = 0; length < loadedEnd; length += 997) {
    SCOPED_TRACE(length);
    Bytes cut(ServerBytes().begin(), ServerBytes().begin() + length);
    EXPECT_EQ(Check(cut), ERROR_BAD_EXE_FORMAT);
  }
  // The longest cut that still leaves out a loaded byte: a file one byte short of the segments
  // must be refused.
  Bytes lastByte(ServerBytes().begin(), ServerBytes().begin() + loadedEnd - 1);
  EXPECT_EQ(Check(lastByte), ERROR_BAD_EXE_FORMAT);
  // The section table after the segments is not the loader's business.
  Bytes segmentsOnly(ServerBytes().begin(), ServerBytes().begin() + loadedEnd);
  // Cut exactly at the end of the segments, the file passes.
  EXPECT_EQ(Check(segmentsOnly), ERROR_SUCCESS);
}

TEST(ElfImageTest, DamagedStructuresAreRefused) {
  // One bit in the fourth-highest place: 1 << 60 on 64-bit builds and 1 << 28 (0x10000000) on
  // 32-bit ones, as an address or size beyond the server's segments.
  constexpr ElfW(Addr) kFar = ElfW(Addr){1} << (8 * sizeof(ElfW(Addr)) - 4);
  const struct {
    const char* name;
    std::function<void(ServerFile*)> damage;
  } kCases[] = {
      {"other class",
       [](ServerFile* f) {
         // ELFCLASS32 is 1 and ELFCLASS64 is 2, so XOR with 3 turns either into the other.
         f->header()->e_ident[EI_CLASS] ^= ELFCLASS32 ^ ELFCLASS64;
       }},
      {"big-endian", [](ServerFile* f) { f->header()->e_ident[EI_DATA] = 2; }},
      {"a program", [](ServerFile* f) { f->header()->e_type = ET_EXEC; }},
      {"other machine", [](ServerFile* f) { f->header()->e_machine = EM_ARM; }},
      {"program header size",
       [](ServerFile* f) { f->header()->e_phentsize += 1; }},
      {"program headers past the end",
       [](ServerFile* f) { f->header()->e_phoff = f->bytes().size() - 8; }},
      {"segment past the end",
       [](ServerFile* f) { f->First(PT_LOAD)->p_filesz = f->bytes().size(); }},
      {"segment larger in the file than in memory",
       [](ServerFile* f) {
         // One byte more in the file than the segment takes in memory.
         f->First(PT_LOAD)->p_filesz = f->First(PT_LOAD)->p_memsz + 1;
       }},
      {"segments out of order",
       [](ServerFile* f) {
         // The last program header becomes a loadable segment at address 0, which lies before the
         // loadable segments listed ahead of it.
         f->program(f->header()->e_phnum - 1)->p_type = PT_LOAD;
         f->program(f->header()->e_phnum - 1)->p_vaddr = 0;
       }},
      {"no dynamic section",
       [](ServerFile* f) { f->First(PT_DYNAMIC)->p_type = PT_NULL; }},
      {"dynamic section outside the segments",
       [](ServerFile* f) { f->First(PT_DYNAMIC)->p_vaddr = kFar; }},
      {"dynamic section without its end",
       [](ServerFile* f) {
         // Room for one entry only, so the DT_NULL that ends the array falls outside the segment.
         f->First(PT_DYNAMIC)->p_filesz = sizeof(ElfW(Dyn));
       }},
      {"string table outside",
       [](ServerFile* f) { f->Dynamic(DT_STRTAB)->d_un.d_ptr = kFar; }},
      {"string table too long",
       [](ServerFile* f) { f->Dynamic(DT_STRSZ)->d_un.d_val = kFar; }},
      {"needed library's name past the strings",
       [](ServerFile* f) {
         // The name's offset equals the table's size, one past its last byte.
         f->Dynamic(DT_NEEDED)->d_un.d_val = f->Dynamic(DT_STRSZ)->d_un.d_val;
       }},
      {"symbol table outside",
       [](ServerFile* f) { f->Dynamic(DT_SYMTAB)->d_un.d_ptr = kFar; }},
      {"hash table's bucket count",
       [](ServerFile* f) {
         *f->At<uint32_t>(f->Offset(f->Dynamic(DT_GNU_HASH)->d_un.d_ptr)) =
             0x10000000;
       }},
      {"string table without its final NUL",
       [](ServerFile* f) {
         *f->At<char>(f->Offset(f->Dynamic(DT_STRTAB)->d_un.d_ptr) +
                      f->Dynamic(DT_STRSZ)->d_un.d_val - 1) = 'x';
       }},
      {"hash table without a filter",
       [](ServerFile* f) {
         // The buckets and chains move up where the filter was, so that the
         // rest of the table stays sound.
         const size_t table = f->Offset(f->Dynamic(DT_GNU_HASH)->d_un.d_ptr);
         // The GNU hash table starts with four 32-bit words: the bucket count, the first hashed
         // symbol, the filter's length in address-sized words, and a shift. So the filter length
         // is at +8 and the filter starts at +16. The move ends where the symbol table starts, so
         // it relies on the symbol table following the hash table in the file.
         const size_t symbols = f->Offset(f->Dynamic(DT_SYMTAB)->d_un.d_ptr);
         uint32_t* filterWords = f->At<uint32_t>(table + 8);
         // For example, 2 filter words on x86-64 are 16 bytes, and everything after them moves up
         // 16 bytes.
         const size_t filterBytes = sizeof(ElfW(Addr)) * *filterWords;
         *filterWords = 0;
         char* start = f->At<char>(table + 16);
         std::memmove(start, start + filterBytes,
                      symbols - (table + 16 + filterBytes));
       }},
      {"hash table's filter size",
       [](ServerFile* f) {
         *f->At<uint32_t>(f->Offset(f->Dynamic(DT_GNU_HASH)->d_un.d_ptr) + 8) =
             3;
       }},
      {"relocations outside",
       [](ServerFile* f) { f->Dynamic(kTable)->d_un.d_ptr = kFar; }},
      {"relocation writing outside the segments",
       [](ServerFile* f) {
         // The first entry of the table is made to write at kFar.
         f->At<Relocation>(f->Offset(f->Dynamic(kTable)->d_un.d_ptr))
             ->r_offset = kFar;
       }},
      {"relocation writing read-only memory",
       [](ServerFile* f) {
         // The first loadable segment's start, which the case takes to be read-only.
         f->At<Relocation>(f->Offset(f->Dynamic(kTable)->d_un.d_ptr))
             ->r_offset = f->First(PT_LOAD)->p_vaddr;
       }},
      {"relocation of a symbol that does not exist",
       [](ServerFile* f) {
         auto* relocation =
             f->At<Relocation>(f->Offset(f->Dynamic(DT_JMPREL)->d_un.d_ptr));
         // The first procedure relocation is given a symbol index past the end of the symbol
         // table.
         relocation->r_info = WithSymbol(relocation->r_info, 0x7FFFFF);
       }},
      {"symbol version that is not defined",
       [](ServerFile* f) {
         // Index 1 because entry 0 belongs to the null symbol; the value given names no version
         // the file defines.
         f->At<uint16_t>(f->Offset(f->Dynamic(DT_VERSYM)->d_un.d_ptr))[1] =
             0x7000;
       }},
      {"version records running outside",
       [](ServerFile* f) {
         // vn_next is the byte offset of the next record, so a huge one sends the walk out of the
         // section.
         f->At<ElfW(Verneed)>(f->Offset(f->Dynamic(DT_VERNEED)->d_un.d_ptr))
             ->vn_next = 0x10000000;
       }},
      {"segments overlapping in the file",
       [](ServerFile* f) {
         for (size_t i = 0; i < f->header()->e_phnum; ++i) {
           if (f->program(i)->p_type == PT_LOAD &&
               f->program(i)->p_offset >= 0x1000) {
             // Only the first such segment is moved back 0x1000 bytes in the file, so its bytes
             // now overlap those of the segment before it.
             f->program(i)->p_offset -= 0x1000;  // its memory stays
             return;
           }
         }
       }},
      {"hash chains out of order",
       [](ServerFile* f) {
         const size_t table = f->Offset(f->Dynamic(DT_GNU_HASH)->d_un.d_ptr);
         const uint32_t* header = f->At<uint32_t>(table);
         // The buckets follow the 16-byte header and the filter of header[2] words; header[0] is
         // the bucket count, and a zero bucket is empty.
         auto* buckets =
             f->At<uint32_t>(table + 16 + sizeof(ElfW(Addr)) * header[2]);
         uint32_t* first = nullptr;
         for (uint32_t i = 0; i < header[0]; ++i) {
           if (buckets[i] == 0) continue;
           if (first == nullptr) {
             first = &buckets[i];
           } else {
             // The second non-empty bucket now starts at the first one's chain, so that chain is
             // reached from two buckets.
             buckets[i] = *first;  // a chain walked twice
             return;
           }
         }
         ADD_FAILURE() << "fewer than two chains";
       }},
      {"relocations of the other form",
       [](ServerFile* f) {
         // The relative count's entry is retagged as the other form's table, so the dynamic
         // section now names a table of each form.
         f->Dynamic(kRelativeCount)->d_tag = kOtherFormTable;
       }},
      {"relocations without their entry size",
       [](ServerFile* f) { f->Dynamic(kEntrySize)->d_tag = 0x7000000; }},
      {"procedure relocations without their table",
       [](ServerFile* f) { f->Dynamic(DT_JMPREL)->d_tag = 0x7000000; }},
      {"relative count past the table",
       [](ServerFile* f) { f->Dynamic(kRelativeCount)->d_un.d_val = kFar; }},
      {"relocation counted as relative that is not",
       [](ServerFile* f) {
         // The count of every entry in the table: for example, 2400 bytes of 24-byte entries count
         // 100 as relative, including entries that are not.
         f->Dynamic(kRelativeCount)->d_un.d_val =
             f->Dynamic(kTableSize)->d_un.d_val / sizeof(Relocation);
       }},
      {"versions without the symbols' table of them",
       [](ServerFile* f) { f->Dynamic(DT_VERSYM)->d_tag = 0x7000000; }},
      {"initializers that are not relocated",
       [](ServerFile* f) {
         // The array now points at the dynamic section, whose words are tags and values, not slots
         // that a relocation fills.
         f->Dynamic(DT_INIT_ARRAY)->d_un.d_ptr = f->First(PT_DYNAMIC)->p_vaddr;
       }},
      {"initializer pointing at data",
       [](ServerFile* f) {
         // Each relocation that fills the first initializer slot is made to give the base plus the
         // dynamic section's address, so the initializer points at data.
         const ElfW(Addr) slot = f->Dynamic(DT_INIT_ARRAY)->d_un.d_ptr;
         auto* table =
             f->At<Relocation>(f->Offset(f->Dynamic(kTable)->d_un.d_ptr));
         const size_t count =
             f->Dynamic(kTableSize)->d_un.d_val / sizeof(Relocation);
         for (size_t i = 0; i < count; ++i) {
           if (table[i].r_offset == slot)
             f->SetAddend(&table[i], f->First(PT_DYNAMIC)->p_vaddr);
         }
       }},
      {"initializers outside",
       [](ServerFile* f) { f->Dynamic(DT_INIT_ARRAY)->d_un.d_ptr = kFar; }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that each damage is tested alone.
    ServerFile server(ServerBytes());
    c.damage(&server);
    EXPECT_EQ(Check(server.bytes()), ERROR_BAD_EXE_FORMAT);
  }
}

// Checks, then loads when the check passes, the file at `path` in a child
// process; true iff the child ended of its own accord, with what it did.
bool SurvivesCheckAndLoad(const std::string& path, std::string* outcome) {
  pid_t child = fork();
  if (child == 0) {
    // _exit skips exit handlers and stdio buffers inherited from the test process. Exit code 1
    // means the check refused the file, 0 that it loaded, and 2 that dlopen failed. RTLD_NOW binds
    // every symbol at load time, so damage to relocations shows up here.
    if (ZeprtlCheckLoadableFile(path.c_str()) != ERROR_SUCCESS) _exit(1);
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library != nullptr) (void)dlsym(library, "DllGetClassObject");
    _exit(library != nullptr ? 0 : 2);
  }
  int status = 0;
  // A failed fork or wait counts as not surviving.
  if (child < 0 || waitpid(child, &status, 0) != child) return false;
  *outcome = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                               : "signal " + std::to_string(WTERMSIG(status));
  // Any exit code counts as surviving; only death by a signal gives false.
  return WIFEXITED(status);
}

// Single flipped bits in the headers and the dynamic section (a fixed sample,
// the same every run), and cuts across the file: a process that checks, then
// loads what passes, never crashes. The words holding DT_INIT and DT_FINI
// are left out: they are code addresses, and code is not checked.
TEST(ElfImageTest, NoDamagedStructureCrashesTheLoader) {
  // Used only for its folder, which holds the damaged file.
  TempRegistry folder;
  ServerFile server(ServerBytes());
  // Every byte from the start of the file to the end of the program headers may be flipped.
  const size_t headersEnd =
      server.header()->e_phoff + server.header()->e_phnum * sizeof(ElfW(Phdr));
  std::vector<size_t> offsets;
  for (size_t i = 0; i < headersEnd; ++i) offsets.push_back(i);
  const ElfW(Phdr)* dynamic = server.First(PT_DYNAMIC);
  for (size_t i = 0; i < dynamic->p_filesz; ++i) {
    // For example, with 16-byte entries and 8-byte tags, byte 37 lies in entry 2, at byte 5 of its
    // value.
    const size_t entry = i / sizeof(ElfW(Dyn));
    const auto* tag =
        server.At<Tag>(dynamic->p_offset + entry * sizeof(ElfW(Dyn)));
    const bool codeAddress = (*tag == DT_INIT || *tag == DT_FINI) &&
                             i % sizeof(ElfW(Dyn)) >= sizeof(Tag);
    if (!codeAddress) offsets.push_back(dynamic->p_offset + i);
  }
  // A fixed seed gives the same offsets and bits on every run, so a failing byte can be tried
  // again.
  std::mt19937 random(20261217);
  const std::string path = folder.folder() + "/damaged.so";
  int refused = 0;
  for (int i = 0; i < 300; ++i) {
    const size_t offset = offsets[random() % offsets.size()];
    Bytes damaged = ServerBytes();
    // One bit of the byte, chosen from the eight.
    damaged[offset] =
        static_cast<char>(damaged[offset] ^ (1 << (random() % 8)));
    WriteFile(path, damaged);
    std::string outcome;
    EXPECT_TRUE(SurvivesCheckAndLoad(path, &outcome))
        << "byte " << offset << ": " << outcome;
    // "exit 1" is the check's refusal, which shows that the flip reached it.
    if (outcome == "exit 1") ++refused;
  }
  EXPECT_GT(refused, 0);  // the flips reached the check
  // Cuts of 1000, 4000, … 37000 bytes, 13 in all, all inside the segments, so the check must
  // refuse each one before dlopen runs.
  for (size_t length = 1000; length < 40000; length += 3000) {
    WriteFile(path, ServerBytes().substr(0, length));
    std::string outcome;
    EXPECT_TRUE(SurvivesCheckAndLoad(path, &outcome))
        << length << ": " << outcome;
    EXPECT_EQ(outcome, "exit 1") << length;
  }
}

}  // namespace
