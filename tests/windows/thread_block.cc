// Thread information blocks at the Windows offsets of each width, and the
// TLS slots and module TLS blocks kept in them.

#include "tests/windows/thread_block.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <asm/prctl.h>
#elif defined(__i386__)
#include <asm/ldt.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace zeprtl::pe {

namespace {

// Offsets of the fields the DLLs' start-up code and our shims use.
#if defined(__x86_64__)
constexpr size_t kBlockSize = 0x2000;
constexpr size_t kExceptionList = 0x00;
constexpr size_t kStackBase = 0x08;
constexpr size_t kStackLimit = 0x10;
constexpr size_t kSelf = 0x30;
constexpr size_t kProcessId = 0x40;
constexpr size_t kThreadId = 0x48;
constexpr size_t kTlsPointer = 0x58;
constexpr size_t kProcessBlock = 0x60;
constexpr size_t kTlsSlots = 0x1480;
#elif defined(__i386__)
constexpr size_t kBlockSize = 0x1000;
constexpr size_t kExceptionList = 0x00;
constexpr size_t kStackBase = 0x04;
constexpr size_t kStackLimit = 0x08;
constexpr size_t kSelf = 0x18;
constexpr size_t kProcessId = 0x20;
constexpr size_t kThreadId = 0x24;
constexpr size_t kTlsPointer = 0x2C;
constexpr size_t kProcessBlock = 0x30;
constexpr size_t kTlsSlots = 0xE10;
#else
#error "the tests' PE loader runs on x86-64 and i386 only"
#endif
static_assert(kTlsSlots + kTlsSlotCount * sizeof(void*) <= kBlockSize,
              "the slots lie inside the block");

constexpr DWORD kMaxModules = 16;

struct ModuleTls {
  bool used = false;
  std::vector<BYTE> bytes;  // the template, then the zero fill
};

std::mutex tableMutex;
std::set<BYTE*> blocks;          // GUARDED_BY(tableMutex)
bool slotUsed[kTlsSlotCount];    // GUARDED_BY(tableMutex)
ModuleTls modules[kMaxModules];  // GUARDED_BY(tableMutex)
// The process environment block: zeroed, the same for every thread.
alignas(16) BYTE processBlock[0x1000];

void StorePointer(BYTE* block, size_t offset, const void* value) {
  std::memcpy(block + offset, &value, sizeof(value));
}

void** Slots(BYTE* block) {
  return reinterpret_cast<void**>(block + kTlsSlots);
}

void** ModuleBlocks(BYTE* block) {
  void** table = nullptr;
  std::memcpy(&table, block + kTlsPointer, sizeof(table));
  return table;
}

// Gives `block` its copy of module `index`'s storage. REQUIRES: tableMutex.
void CopyModuleTls(BYTE* block, DWORD index) {
  const std::vector<BYTE>& bytes = modules[index].bytes;
  void* copy = std::calloc(1, bytes.size() + 1);
  if (copy == nullptr) std::abort();
  std::memcpy(copy, bytes.data(), bytes.size());
  ModuleBlocks(block)[index] = copy;
}

[[noreturn]] void Die(const char* call) {
  std::perror(call);
  std::abort();
}

#if defined(__i386__)
// On i386 FS selects each thread's block through a descriptor of its own in
// the process's local descriptor table, one entry per live block. Where the
// kernel has no local tables (built without modify_ldt) the thread's own TLS
// descriptors serve instead; but user-mode emulation keeps those three once
// for the whole process, so that a fourth thread would find none free. Under
// emulation a thread sees the local table only if it existed when the thread
// was made: it is made here, before main, while the process has one thread.
constexpr unsigned kLdtEntries = 8192;

// Writes entry `index`: a data segment of one block at `block`, or with a
// null `block` an empty entry.
bool WriteLdtEntry(unsigned index, const BYTE* block) {
  user_desc entry{};
  entry.entry_number = index;
  if (block == nullptr) {
    entry.read_exec_only = 1;
    entry.seg_not_present = 1;
  } else {
    entry.base_addr = reinterpret_cast<uintptr_t>(block);
    entry.limit = kBlockSize - 1;
    entry.seg_32bit = 1;
    entry.useable = 1;
  }
  return syscall(SYS_modify_ldt, 0x11, &entry, sizeof(entry)) == 0;
}

const bool ldtMade = WriteLdtEntry(0, nullptr);
bool ldtUsed[kLdtEntries] = {true};  // GUARDED_BY(tableMutex); 0 stays empty

void LoadFs(unsigned short selector) {
  asm volatile("movw %w0, %%fs" : : "q"(selector));
}

// A free entry of the local table, taken. REQUIRES: tableMutex.
unsigned TakeLdtEntry() {
  for (unsigned i = 1; i < kLdtEntries; ++i) {
    if (ldtUsed[i]) continue;
    ldtUsed[i] = true;
    return i;
  }
  std::fputs("the tests' loader holds 8191 threads at most\n", stderr);
  std::abort();
}
#endif

// Points the segment register at `block`; on i386 returns the entry of the
// local table it takes, or 0.
unsigned PointSegmentAt(BYTE* block) {
#if defined(__x86_64__)
  if (syscall(SYS_arch_prctl, ARCH_SET_GS, block) != 0) Die("arch_prctl");
  return 0;
#else
  if (ldtMade) {
    unsigned index = 0;
    {
      std::lock_guard<std::mutex> lock(tableMutex);
      index = TakeLdtEntry();
    }
    if (!WriteLdtEntry(index, block)) Die("modify_ldt");
    LoadFs(static_cast<unsigned short>((index << 3) | 7));  // local, ring 3
    return index;
  }
  user_desc entry{};
  entry.entry_number = static_cast<unsigned>(-1);
  entry.base_addr = reinterpret_cast<uintptr_t>(block);
  entry.limit = kBlockSize - 1;
  entry.seg_32bit = 1;
  entry.useable = 1;
  if (syscall(SYS_set_thread_area, &entry) != 0) Die("set_thread_area");
  LoadFs(static_cast<unsigned short>((entry.entry_number << 3) | 3));
  return 0;
#endif
}

BYTE* MakeBlock() {
  auto* block = static_cast<BYTE*>(std::calloc(1, kBlockSize));
  auto** moduleBlocks =
      static_cast<void**>(std::calloc(kMaxModules, sizeof(void*)));
  if (block == nullptr || moduleBlocks == nullptr) std::abort();
  pthread_attr_t attributes;
  void* stack = nullptr;
  size_t stackSize = 0;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    (void)pthread_attr_getstack(&attributes, &stack, &stackSize);
    pthread_attr_destroy(&attributes);
  }
  StorePointer(block, kExceptionList, reinterpret_cast<void*>(~uintptr_t{0}));
  StorePointer(block, kStackBase, static_cast<BYTE*>(stack) + stackSize);
  StorePointer(block, kStackLimit, stack);
  StorePointer(block, kSelf, block);
  StorePointer(block, kProcessId,
               reinterpret_cast<void*>(static_cast<uintptr_t>(getpid())));
  StorePointer(
      block, kThreadId,
      reinterpret_cast<void*>(static_cast<uintptr_t>(syscall(SYS_gettid))));
  StorePointer(block, kTlsPointer, moduleBlocks);
  StorePointer(block, kProcessBlock, processBlock);
  std::lock_guard<std::mutex> lock(tableMutex);
  for (DWORD i = 0; i < kMaxModules; ++i) {
    if (modules[i].used) CopyModuleTls(block, i);
  }
  blocks.insert(block);
  return block;
}

// Frees the block, and its entry of the local table, when its thread ends.
struct BlockOwner {
  BYTE* block = nullptr;
  unsigned ldtEntry = 0;  // i386: the local table's entry FS selects, or 0
  ~BlockOwner() {
    if (block == nullptr) return;
    std::lock_guard<std::mutex> lock(tableMutex);
#if defined(__i386__)
    if (ldtEntry != 0) {
      LoadFs(0);
      if (!WriteLdtEntry(ldtEntry, nullptr)) Die("modify_ldt");
      ldtUsed[ldtEntry] = false;
    }
#endif
    blocks.erase(block);
    void** moduleBlocks = ModuleBlocks(block);
    for (DWORD i = 0; i < kMaxModules; ++i) std::free(moduleBlocks[i]);
    std::free(moduleBlocks);
    std::free(block);
  }
};

thread_local BlockOwner currentBlock;

}  // namespace

void EnterThreadBlock() {
  if (currentBlock.block != nullptr) return;
  currentBlock.block = MakeBlock();
  currentBlock.ldtEntry = PointSegmentAt(currentBlock.block);
}

BYTE* CurrentThreadBlock() {
  EnterThreadBlock();
  return currentBlock.block;
}

DWORD AllocateTlsSlot() {
  std::lock_guard<std::mutex> lock(tableMutex);
  for (DWORD i = 0; i < kTlsSlotCount; ++i) {
    if (slotUsed[i]) continue;
    slotUsed[i] = true;
    for (BYTE* block : blocks) Slots(block)[i] = nullptr;
    return i;
  }
  return kTlsOutOfIndexes;
}

bool FreeTlsSlot(DWORD index) {
  std::lock_guard<std::mutex> lock(tableMutex);
  if (index >= kTlsSlotCount || !slotUsed[index]) return false;
  slotUsed[index] = false;
  for (BYTE* block : blocks) Slots(block)[index] = nullptr;
  return true;
}

bool SetTlsSlot(DWORD index, void* value) {
  BYTE* block = CurrentThreadBlock();
  std::lock_guard<std::mutex> lock(tableMutex);
  if (index >= kTlsSlotCount || !slotUsed[index]) return false;
  Slots(block)[index] = value;
  return true;
}

bool GetTlsSlot(DWORD index, void** value) {
  BYTE* block = CurrentThreadBlock();
  std::lock_guard<std::mutex> lock(tableMutex);
  if (index >= kTlsSlotCount || !slotUsed[index]) return false;
  *value = Slots(block)[index];
  return true;
}

DWORD RegisterModuleTls(const BYTE* templateBytes, size_t templateSize,
                        size_t zeroFill) {
  std::lock_guard<std::mutex> lock(tableMutex);
  for (DWORD i = 0; i < kMaxModules; ++i) {
    if (modules[i].used) continue;
    modules[i].used = true;
    modules[i].bytes.assign(templateBytes, templateBytes + templateSize);
    modules[i].bytes.resize(templateSize + zeroFill);
    for (BYTE* block : blocks) CopyModuleTls(block, i);
    return i;
  }
  std::fputs("the tests' loader holds 16 modules with TLS at most\n", stderr);
  std::abort();
}

void UnregisterModuleTls(DWORD index) {
  std::lock_guard<std::mutex> lock(tableMutex);
  modules[index].used = false;
  modules[index].bytes.clear();
  for (BYTE* block : blocks) {
    std::free(ModuleBlocks(block)[index]);
    ModuleBlocks(block)[index] = nullptr;
  }
}

}  // namespace zeprtl::pe
