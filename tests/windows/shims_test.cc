// Shims checked against what they stand for, called as the DLL calls them
// (through the tables, in the Windows conventions): wsprintfA piece by piece
// against the platform's wsprintfA on the whole format, msvcrt's vfprintf
// with Windows' sizes (a 32-bit `long`, 16-bit wide text), the TLS slots.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_registry.h"
#include "tests/windows/shims.h"
#include "tests/windows/thread_block.h"

namespace {

using zeprtl::pe::FindShim;

typedef int(ZEPRTL_PE_VARIADIC* WsprintfShim)(char*, const char*, ...);
typedef int(ZEPRTL_PE_CRT* VfprintfShim)(void*, const char*, ZEPRTL_PE_VA_LIST);
typedef void*(ZEPRTL_PE_CRT* IobShim)();

TEST(ShimsTest, WsprintfAFormatsAsThePlatformDoes) {
  auto shim =
      reinterpret_cast<WsprintfShim>(FindShim("user32.dll", "wsprintfA"));
  ASSERT_NE(shim, nullptr);
  struct Case {
    const char* format;
    int number;
    const char* text;
  };
  const Case kCases[] = {
      {"{%08X-%04X}", 0x1A2B, nullptr},
      {"%d and %u", -5, nullptr},
      {"%lx, %hd, %ld", -1, nullptr},
      {"[%-6d] [%6d] [%06d]", 42, nullptr},
      {"%c!", 'Z', nullptr},
      {"%s|%5s|%-5s|%.2s", 0, "abc"},
      {"100%% %q %", 7, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.format);
    char expected[1024];
    char got[1024];
    int expectedLength = 0;
    int length = 0;
    if (c.text != nullptr) {
      expectedLength =
          ::wsprintfA(expected, c.format, c.text, c.text, c.text, c.text);
      length = shim(got, c.format, c.text, c.text, c.text, c.text);
    } else {
      expectedLength =
          ::wsprintfA(expected, c.format, c.number, c.number, c.number);
      length = shim(got, c.format, c.number, c.number, c.number);
    }
    EXPECT_STREQ(got, expected);
    EXPECT_EQ(length, expectedLength);
  }
  // Output stops at 1023 characters, as the platform's does.
  const std::string longText(2000, 'x');
  char got[1100];
  EXPECT_EQ(shim(got, "%s", longText.c_str()), 1023);
  EXPECT_EQ(std::string(got), longText.substr(0, 1023));
}

// Calls the vfprintf shim with a Windows va_list made of `...`, on stderr,
// and gives back what it wrote.
std::string ZEPRTL_PE_VARIADIC VfprintfToStderr(const char* format, ...) {
  auto shim =
      reinterpret_cast<VfprintfShim>(FindShim("msvcrt.dll", "vfprintf"));
  auto iob = reinterpret_cast<IobShim>(FindShim("msvcrt.dll", "__iob_func"));
  TempRegistry folder;
  const std::string path = folder.folder() + "/stderr";
  std::fflush(stderr);
  const int saved = dup(2);
  FILE* capture = std::fopen(path.c_str(), "w");
  dup2(fileno(capture), 2);
  // msvcrt's stderr is the third FILE of _iob.
  const size_t fileSize = sizeof(void*) == 8 ? 48 : 32;
  ZEPRTL_PE_VA_LIST arguments;
  ZEPRTL_PE_VA_START(arguments, format);
  const int written =
      shim(static_cast<char*>(iob()) + 2 * fileSize, format, arguments);
  ZEPRTL_PE_VA_END(arguments);
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::fclose(capture);
  const std::string text = ReadFile(path);
  EXPECT_EQ(written, static_cast<int>(text.size()));
  return text;
}

TEST(ShimsTest, VfprintfReadsArgumentsAtWindowsSizes) {
  const char16_t wide[] = u"wide";
  const long long big = -1234567890123LL;
  // A `long` is 32 bits and reads 4 bytes. On x86-64 every argument has an
  // 8-byte slot of its own, whose upper half is not read; on i386 a 64-bit
  // argument fills two 4-byte slots, the next conversion reading its upper
  // half.
  EXPECT_EQ(VfprintfToStderr("%ld|%lu|%lx", -1, 4000000000u, 0xABCDu),
            "-1|4000000000|abcd");
  EXPECT_EQ(VfprintfToStderr("%ld %d", 0x100000005LL, 0x700000006LL),
            sizeof(void*) == 8 ? "5 6" : "5 1");
  EXPECT_EQ(VfprintfToStderr("%lld|%I64d|%I64x", big, big, 0x1122334455ull),
            "-1234567890123|-1234567890123|1122334455");
  EXPECT_EQ(VfprintfToStderr("%s-%ls-%S-%c", "narrow", wide, wide, 'q'),
            "narrow-wide-wide-q");
  EXPECT_EQ(VfprintfToStderr("[%*d] [%-*d] [%.*s]", 5, 42, 4, 7, 2, "abc"),
            "[   42] [7   ] [ab]");
  EXPECT_EQ(
      VfprintfToStderr("%.3f %e %Iu %zu", 3.14159, 0.5, size_t{7}, size_t{8}),
      "3.142 5.000000e-01 7 8");
  EXPECT_EQ(VfprintfToStderr("100%% done"), "100% done");
}

typedef DWORD(ZEPRTL_PE_SYSTEM* TlsAllocShim)();
typedef BOOL(ZEPRTL_PE_SYSTEM* TlsFreeShim)(DWORD);
typedef void*(ZEPRTL_PE_SYSTEM* TlsGetValueShim)(DWORD);
typedef BOOL(ZEPRTL_PE_SYSTEM* TlsSetValueShim)(DWORD, void*);

// Each thread has its own value in a slot; a slot freed and allocated again
// starts empty in every thread; an index not allocated is refused.
TEST(ShimsTest, TlsSlotsArePerThreadAndEmptyWhenAllocated) {
  TempRegistry registry;  // SetLastError goes to the platform
  auto tlsAlloc =
      reinterpret_cast<TlsAllocShim>(FindShim("kernel32.dll", "TlsAlloc"));
  auto tlsFree =
      reinterpret_cast<TlsFreeShim>(FindShim("kernel32.dll", "TlsFree"));
  auto tlsGet = reinterpret_cast<TlsGetValueShim>(
      FindShim("kernel32.dll", "TlsGetValue"));
  auto tlsSet = reinterpret_cast<TlsSetValueShim>(
      FindShim("kernel32.dll", "TlsSetValue"));
  const DWORD slot = tlsAlloc();
  ASSERT_LT(slot, zeprtl::pe::kTlsSlotCount);
  int mine = 1;
  int theirs = 2;
  ASSERT_TRUE(tlsSet(slot, &mine));
  void* seenThere = &mine;
  void* keptThere = nullptr;
  std::thread other([&] {
    seenThere = tlsGet(slot);
    (void)tlsSet(slot, &theirs);
    keptThere = tlsGet(slot);
  });
  other.join();
  EXPECT_EQ(seenThere, nullptr);
  EXPECT_EQ(keptThere, &theirs);
  EXPECT_EQ(tlsGet(slot), &mine);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_TRUE(tlsFree(slot));
  EXPECT_FALSE(tlsFree(slot));
  EXPECT_EQ(tlsGet(slot), nullptr);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(tlsSet(slot, &mine));
  EXPECT_EQ(tlsAlloc(), slot);  // the lowest free index, empty again
  EXPECT_EQ(tlsGet(slot), nullptr);
  EXPECT_TRUE(tlsFree(slot));
  EXPECT_FALSE(tlsSet(zeprtl::pe::kTlsSlotCount, &mine));
}

// Every table's names are found, any case of the DLL's name, and nothing
// else is.
TEST(ShimsTest, EveryShimIsFoundByItsDllAndName) {
  size_t count = 0;
  for (size_t t = 0; t < zeprtl::pe::kShimTableCount; ++t) {
    const zeprtl::pe::ShimTable* table = zeprtl::pe::kShimTables[t];
    for (size_t i = 0; i < table->count; ++i) {
      SCOPED_TRACE(table->shims[i].name);
      EXPECT_EQ(FindShim(table->dll, table->shims[i].name),
                table->shims[i].address);
      EXPECT_NE(table->shims[i].address, nullptr);
      ++count;
    }
  }
  EXPECT_GT(count, 90u);
  EXPECT_EQ(FindShim("KERNEL32.dll", "CreateFileA"), nullptr);
  EXPECT_EQ(FindShim("KERNEL32.dll", "heapalloc"), nullptr);  // names exact
  EXPECT_EQ(FindShim("WS2_32.dll", "WSAGetLastError"), nullptr);
  EXPECT_NE(FindShim("kernel32.DLL", "HeapAlloc"), nullptr);
}

}  // namespace
