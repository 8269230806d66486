// The tests' PE loader itself: a load that cannot go at the preferred base,
// the attach protocol, exports by name and ordinal, the refusals (a
// forwarded export, an import no shim serves, a refused attach, damaged
// headers), and threads entering the DLL at once, each with its own block.

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "product/product_info.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_registry.h"
#include "tests/windows/dll_server.h"
#include "tests/windows/pe_format.h"
#include "tests/windows/pe_module.h"
#include "tests/windows/shims.h"
#include "tests/windows/thread_block.h"

namespace {

using zeprtl::pe::Headers;
using zeprtl::pe::PeModule;

typedef int(ZEPRTL_PE_CRT* IntFunction)(int);

// Whether a child process that runs `act` ends of its own accord with `act`
// done; with `faultAt`, whether it faults at exactly that address instead.
template <typename Act>
bool InChild(Act act, const void* faultAt = nullptr) {
  static const void* target;
  target = faultAt;
  pid_t child = fork();
  if (child == 0) {
    struct sigaction action {};
    action.sa_flags = SA_SIGINFO;
    action.sa_sigaction = [](int, siginfo_t* info, void*) {
      _exit(info->si_addr == target ? 3 : 4);
    };
    sigaction(SIGSEGV, &action, nullptr);
    act();
    _exit(0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == (faultAt ? 3 : 0);
}

// What a child process may do with the byte at `address`, as mmap's
// protections read ("r-x"): read it, write it back, run it. A page that may
// not run faults at the very address called; one that may runs what is there
// (or faults further on). Probed rather than read from /proc/self/maps, which
// user-mode emulation shows one protection for a whole host mapping in.
std::string ProbedProtection(const void* address) {
  auto* byte = static_cast<volatile BYTE*>(const_cast<void*>(address));
  std::string protection = "---";
  if (InChild([byte] { (void)*byte; })) protection[0] = 'r';
  if (InChild([byte] { *byte = *byte; })) protection[1] = 'w';
  auto run = reinterpret_cast<void (*)()>(const_cast<void*>(address));
  if (!InChild(run, address)) protection[2] = 'x';
  return protection;
}

class LoaderTest : public ::testing::Test {
 protected:
  // A copy of `path` in the test's folder, with `edit` applied to its bytes.
  template <typename Edit>
  std::string EditedCopy(const std::string& path, Edit edit) {
    std::string bytes = ReadFile(path);
    edit(&bytes);
    const std::string copy = registry_.folder() + "/edited.dll";
    WriteFile(copy, bytes);
    return copy;
  }

  // The file offset of `rva` in the PE file `bytes`.
  static size_t FileOffset(const std::string& bytes, DWORD rva) {
    Headers headers;
    EXPECT_EQ(
        zeprtl::pe::ParseHeaders(reinterpret_cast<const BYTE*>(bytes.data()),
                                 bytes.size(), &headers),
        "");
    for (const zeprtl::pe::Section& section : headers.sections) {
      if (rva >= section.rva && rva - section.rva < section.rawSize) {
        return section.rawOffset + (rva - section.rva);
      }
    }
    ADD_FAILURE() << "no file bytes at RVA " << rva;
    return 0;
  }

  TempRegistry registry_;
};

TEST_F(LoaderTest, TheServerRunsWhereItsPreferredBaseIsTaken) {
  const std::string file = ReadFile(ZEPRTL_TEST_LIBRARY);
  Headers headers;
  ASSERT_EQ(zeprtl::pe::ParseHeaders(reinterpret_cast<const BYTE*>(file.data()),
                                     file.size(), &headers),
            "");
  // Where the sanitizers keep the preferred base for themselves, it is
  // taken already.
  void* taken =
      mmap(reinterpret_cast<void*>(headers.imageBase), 4096, PROT_NONE,
           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  ASSERT_TRUE(taken == reinterpret_cast<void*>(headers.imageBase) ||
              taken == MAP_FAILED);
  ASSERT_EQ(zeprtl::pe::LoadDllServer(ZEPRTL_TEST_LIBRARY), "");
  PeModule* loaded = PeModule::FromName("ZEPRTL.DLL");
  ASSERT_NE(loaded, nullptr);
  EXPECT_NE(reinterpret_cast<uintptr_t>(loaded->Handle()), headers.imageBase);
  EXPECT_EQ(zeprtl::pe::DllServerCanUnloadNow(), S_OK);
  void* out = nullptr;
  ASSERT_EQ(zeprtl::pe::DllServerGetClassObject(CLSID_ZepProd,
                                                IID_IClassFactory, &out),
            S_OK);
  auto* factory = static_cast<IClassFactory*>(out);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IProductInfo2, &out), S_OK);
  auto* info = static_cast<IProductInfo2*>(out);
  DWORD kind = 0;
  EXPECT_EQ(info->GetProductKind(&kind), S_OK);
  EXPECT_EQ(kind, 6u);
  EXPECT_EQ(info->Release(), 0u);
  factory->Release();
  EXPECT_EQ(zeprtl::pe::DllServerCanUnloadNow(), S_OK);
  zeprtl::pe::UnloadDllServer();
  if (taken != MAP_FAILED) munmap(taken, 4096);
}

// A host may reach the server's exports by ordinal: each name and its
// ordinal give the same function, and the functions differ.
TEST_F(LoaderTest, TheServersExportsByNameAndByOrdinalAgree) {
  std::unique_ptr<PeModule> module;
  ASSERT_EQ(PeModule::Load(ZEPRTL_TEST_LIBRARY, true, &module), "");
  const char* const kNames[] = {"DllCanUnloadNow", "DllGetClassObject",
                                "DllRegisterServer", "DllUnregisterServer"};
  std::vector<void*> seen;
  for (WORD ordinal = 1; ordinal <= 4; ++ordinal) {
    SCOPED_TRACE(kNames[ordinal - 1]);
    std::string why;
    void* byName = module->Export(kNames[ordinal - 1], &why);
    ASSERT_NE(byName, nullptr) << why;
    EXPECT_EQ(module->ExportByOrdinal(ordinal, &why), byName) << why;
    for (void* other : seen) EXPECT_NE(other, byName);
    seen.push_back(byName);
  }
  std::string why;
  EXPECT_EQ(module->ExportByOrdinal(5, &why), nullptr);
  EXPECT_EQ(why, "no export ordinal 5");
}

TEST_F(LoaderTest, ExportsByNameAndOrdinalAtAndAwayFromThePreferredBase) {
  for (bool away : {false, true}) {
    SCOPED_TRACE(away ? "away from the preferred base" : "at it");
    std::unique_ptr<PeModule> module;
    ASSERT_EQ(PeModule::Load(ZEPRTL_TEST_LOADER_FIXTURE, away, &module), "");
    EXPECT_EQ(reinterpret_cast<uintptr_t>(module->Handle()) ==
                  module->PreferredBase(),
              !away);
    std::string why;
    auto twice = reinterpret_cast<IntFunction>(module->Export("Twice", &why));
    ASSERT_NE(twice, nullptr) << why;
    EXPECT_EQ(twice(21), 42);
    EXPECT_EQ(module->ExportByOrdinal(1, &why), reinterpret_cast<void*>(twice));
    auto thrice =
        reinterpret_cast<IntFunction>(module->ExportByOrdinal(7, &why));
    ASSERT_NE(thrice, nullptr) << why;
    EXPECT_EQ(thrice(5), 15);
    // The entry point saw one process attach.
    auto* counter = static_cast<int*>(module->Export("counter", &why));
    ASSERT_NE(counter, nullptr) << why;
    EXPECT_EQ(*counter, 6);
    // Code is mapped readable and executable, data readable and writable,
    // the headers read-only.
    EXPECT_EQ(ProbedProtection(reinterpret_cast<void*>(twice)), "r-x");
    EXPECT_EQ(ProbedProtection(counter), "rw-");
    EXPECT_EQ(ProbedProtection(module->Handle()), "r--");
  }
}

TEST_F(LoaderTest, ExportsThatAreNotThereOrForwardedAreRefusedByName) {
  std::unique_ptr<PeModule> module;
  ASSERT_EQ(PeModule::Load(ZEPRTL_TEST_LOADER_FIXTURE, false, &module), "");
  struct Case {
    const char* name;
    WORD ordinal;
    const char* why;
  };
  const Case kCases[] = {
      {"Forwarded", 0, "export Forwarded is forwarded to KERNEL32.Sleep"},
      {nullptr, 3, "export ordinal 3 is forwarded to KERNEL32.Sleep"},
      {"Thrice", 0, "no export Thrice"},  // exported by ordinal only
      {"twice", 0, "no export twice"},    // names are exact
      {nullptr, 2, "no export ordinal 2"},
      {nullptr, 0, "no export ordinal 0"},
      {nullptr, 8, "no export ordinal 8"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    std::string why;
    void* found = c.name != nullptr ? module->Export(c.name, &why)
                                    : module->ExportByOrdinal(c.ordinal, &why);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(why, c.why);
  }
}

TEST_F(LoaderTest, AnAttachTheEntryPointRefusesFailsTheLoad) {
  const std::string copy =
      EditedCopy(ZEPRTL_TEST_LOADER_FIXTURE, [](std::string* bytes) {
        std::unique_ptr<PeModule> probe;
        ASSERT_EQ(PeModule::Load(ZEPRTL_TEST_LOADER_FIXTURE, false, &probe),
                  "");
        std::string why;
        auto* flag = static_cast<BYTE*>(probe->Export("refuseAttach", &why));
        ASSERT_NE(flag, nullptr) << why;
        const auto rva =
            static_cast<DWORD>(flag - reinterpret_cast<BYTE*>(probe->Handle()));
        (*bytes)[FileOffset(*bytes, rva)] = 1;
      });
  std::unique_ptr<PeModule> module;
  EXPECT_EQ(PeModule::Load(copy, false, &module),
            copy + ": the entry point refused process attach");
  EXPECT_EQ(module, nullptr);
  EXPECT_EQ(PeModule::FromName("edited.dll"), nullptr);
}

TEST_F(LoaderTest, AnImportWithNoShimFailsTheLoadNamingIt) {
  const std::string copy =
      EditedCopy(ZEPRTL_TEST_LIBRARY, [](std::string* bytes) {
        const std::string name("lstrlenA", 9);
        const size_t at = bytes->find(name);
        ASSERT_NE(at, std::string::npos);
        (*bytes)[at + 7] = 'Q';
      });
  std::unique_ptr<PeModule> module;
  EXPECT_EQ(PeModule::Load(copy, false, &module),
            copy + ": no shim for KERNEL32.dll!lstrlenQ");
  EXPECT_EQ(module, nullptr);
}

TEST_F(LoaderTest, DamagedFilesFailWithTheirReason) {
  const std::string fixture = ReadFile(ZEPRTL_TEST_LOADER_FIXTURE);
  const size_t pe = static_cast<unsigned char>(fixture[0x3C]) |
                    (static_cast<unsigned char>(fixture[0x3D]) << 8);
  const size_t optional = pe + 24;
  // The data directories follow the optional header's fields, which are
  // wider in a PE32+ file (magic 0x20B) than in a PE32 one.
  const size_t directories = optional + (fixture[optional + 1] == 2 ? 112 : 96);
  auto put32 = [](std::string* bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
      (*bytes)[at + i] = static_cast<char>(value >> (8 * i));
  };
  struct Case {
    const char* why;
    std::function<void(std::string*)> edit;
  };
  const Case kCases[] = {
      {"not a PE file", [](std::string* b) { b->resize(0x3C); }},
      {"not a PE file", [pe](std::string* b) { (*b)[pe] = 'X'; }},
      {"the file header is cut short",
       [pe](std::string* b) { b->resize(pe + 10); }},
      {"a machine other than i386 and x86-64",
       [pe](std::string* b) { (*b)[pe + 4] = 0x64, (*b)[pe + 5] = 0xAA; }},
      {"an absurd SizeOfImage",
       [&](std::string* b) { put32(b, optional + 56, 0xFFFFF000); }},
      {"the entry point lies outside the image",
       [&](std::string* b) { put32(b, optional + 16, 0x7FFFFFF0); }},
      {"data directory 1 lies outside the image",
       [&](std::string* b) { put32(b, directories + 8, 0x7FFFFFF0); }},
      {"lies outside the file",
       [&](std::string* b) { b->resize(b->size() / 2); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    const std::string copy = EditedCopy(ZEPRTL_TEST_LOADER_FIXTURE, c.edit);
    std::unique_ptr<PeModule> module;
    const std::string why = PeModule::Load(copy, false, &module);
    EXPECT_EQ(why.substr(0, copy.size() + 2), copy + ": ");
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_EQ(module, nullptr);
  }
}

// Threads that call into the DLL at once each get a block of their own,
// its self pointer where the segment register points. The threads stay until
// all have looked, so that no block is freed and made again for another.
TEST_F(LoaderTest, ThreadsEnteringTheDllAtOnceHaveBlocksOfTheirOwn) {
  ASSERT_EQ(zeprtl::pe::LoadDllServer(ZEPRTL_TEST_LIBRARY), "");
  constexpr int kThreads = 6;
  std::vector<BYTE*> blocks(kThreads, nullptr);
  std::vector<int> answered(kThreads, 0);
  std::mutex mutex;
  std::condition_variable allLooked;
  int looked = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        void* out = nullptr;
        if (zeprtl::pe::DllServerGetClassObject(
                CLSID_ZepProd, IID_IClassFactory, &out) != S_OK) {
          break;
        }
        auto* factory = static_cast<IClassFactory*>(out);
        if (factory->CreateInstance(nullptr, IID_IProductInfo, &out) == S_OK) {
          DWORD version = 0;
          auto* info = static_cast<IProductInfo*>(out);
          if (info->GetVersion(&version) == S_OK && version == 0x00010000) {
            ++answered[t];
          }
          info->Release();
        }
        factory->Release();
      }
      BYTE* self = nullptr;
#if defined(__x86_64__)
      asm volatile("movq %%gs:0x30, %0" : "=r"(self));
#else
      asm volatile("movl %%fs:0x18, %0" : "=r"(self));
#endif
      blocks[t] = self == zeprtl::pe::CurrentThreadBlock() ? self : nullptr;
      std::unique_lock<std::mutex> lock(mutex);
      ++looked;
      allLooked.notify_all();
      allLooked.wait(lock, [&looked] { return looked == kThreads; });
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(answered[t], 50);
    ASSERT_NE(blocks[t], nullptr);
    for (int u = 0; u < t; ++u) EXPECT_NE(blocks[t], blocks[u]);
  }
  EXPECT_EQ(zeprtl::pe::DllServerCanUnloadNow(), S_OK);
  zeprtl::pe::UnloadDllServer();
}

}  // namespace
