// What the .reg reader holds while it reads: every allocation of this
// program is counted, so each case reads a file held in memory and compares
// the most that was live at once with the size of the value it read. Also
// the limits on a line and on a value, at their boundaries.

#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <cstddef>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "tools/reg_file.h"

namespace {

// Bytes live through operator new, and the most live since the last reset.
// Each block carries its size in front of it.
std::atomic<size_t> liveBytes{0};
std::atomic<size_t> peakBytes{0};
constexpr size_t kHeader = alignof(std::max_align_t);

void* Allocate(size_t size) {
  void* block = malloc(size + kHeader);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<size_t*>(block) = size;
  const size_t live = liveBytes += size;
  size_t peak = peakBytes.load();
  while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(block) + kHeader;
}

void Release(void* pointer) {
  if (pointer == nullptr) return;
  char* block = static_cast<char*>(pointer) - kHeader;
  liveBytes -= *reinterpret_cast<size_t*>(block);
  free(block);
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* pointer) noexcept { Release(pointer); }
void operator delete[](void* pointer) noexcept { Release(pointer); }
void operator delete(void* pointer, size_t) noexcept { Release(pointer); }
void operator delete[](void* pointer, size_t) noexcept { Release(pointer); }

namespace {

constexpr char kHeaderLines[] =
    "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\T]"
    "\n";

// Counts what it is handed, keeping nothing.
class SizeSink : public RegFileSink {
 public:
  bool OnSection(const RegFileSection&) override { return true; }
  bool OnValue(const RegFileValue& value) override {
    valueBytes = value.data.size();
    return true;
  }
  size_t valueBytes = 0;
};

// Reads `text` and gives the most bytes that the reading held at once, the
// file's own bytes left out.
size_t PeakWhileReading(std::string text, SizeSink* sink, std::string* error,
                        RegFileRead* read) {
  FILE* file = fmemopen(&text[0], text.size(), "rb");
  EXPECT_NE(file, nullptr);
  const size_t before = liveBytes.load();
  peakBytes = before;
  *read = ReadRegFile(file, sink, error);
  const size_t peak = peakBytes.load() - before;
  fclose(file);
  return peak;
}

// `count` bytes of hex data: on one line, or wrapped as the registry editor
// wraps it (25 bytes a line, each continued with a backslash).
std::string HexValue(size_t count, bool wrapped) {
  std::string text = "\"blob\"=hex:";
  text.reserve(count * 4 + 64);
  for (size_t i = 0; i < count; ++i) {
    static const char kDigits[] = "0123456789abcdef";
    text += kDigits[(i >> 4) & 0xF];
    text += kDigits[i & 0xF];
    if (i + 1 == count) break;
    text += ',';
    if (wrapped && i % 25 == 24) text += "\\\n  ";
  }
  return text + "\n";
}

// The same ASCII text as UTF-16LE with its byte-order mark.
std::string Utf16(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  out.reserve(ascii.size() * 2 + 2);
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// A hex value is held about once, however it is written: the text it came
// in is never held whole, nor widened to UTF-16. (Joining its lines and
// widening them held six times the text, eighteen times the value.)
TEST(RegFileMemoryTest, HexDataTakesAboutItsOwnSize) {
  constexpr size_t kValue = size_t{4} << 20;
  struct Case {
    const char* name;
    bool wrapped;
    bool utf16;
  };
  const Case cases[] = {
      {"one line, UTF-8", false, false},
      {"wrapped, UTF-8", true, false},
      {"one line, UTF-16", false, true},
      {"wrapped, UTF-16", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ascii = kHeaderLines + HexValue(kValue, c.wrapped);
    SizeSink sink;
    std::string error;
    RegFileRead read;
    const size_t peak =
        PeakWhileReading(c.utf16 ? Utf16(ascii) : ascii, &sink, &error, &read);
    ASSERT_EQ(read, RegFileRead::kDone) << error;
    EXPECT_EQ(sink.valueBytes, kValue);
    // The value as it grows (at most twice its size while it moves), and a
    // piece of a line in two forms.
    EXPECT_LT(peak, 2 * kValue + (size_t{4} << 20)) << peak;
  }
}

// A line without hex data is read whole, but never past the limit: one
// longer is measured first and refused without being held.
TEST(RegFileMemoryTest, ALineStopsAtTheLimit) {
  for (size_t extra : {size_t{0}, size_t{1}}) {
    SCOPED_TRACE(extra);
    // The line is "x"=" followed by text up to the limit, and its quote.
    const std::string start = "\"x\"=\"";
    std::string line =
        start + std::string(kRegFileLineLimit - start.size() - 1 + extra, 'a');
    line += "\"\n";
    SizeSink sink;
    std::string error;
    RegFileRead read;
    const size_t peak =
        PeakWhileReading(kHeaderLines + line, &sink, &error, &read);
    ASSERT_EQ(read, RegFileRead::kMalformed);
    // Within the limit, the line is read; its string is too long a value.
    EXPECT_EQ(error, extra == 0
                         ? "line 4: value data longer than 16 MiB (the limit "
                           "for one value)"
                         : "line 4: longer than 64 MiB (the limit for one "
                           "line)");
    // Past the limit, the line is never held; within it, it is held once as
    // it is in the file and once as UTF-16.
    EXPECT_LT(peak, extra == 1 ? size_t{4} << 20
                               : 3 * kRegFileLineLimit + (size_t{4} << 20))
        << peak;
  }
}

// A value of the limit's size is read, one byte more is refused at its line,
// whether it comes as hex data or as a string.
TEST(RegFileMemoryTest, AValueStopsAtTheLimit) {
  for (size_t size : {kRegFileValueLimit, kRegFileValueLimit + 1}) {
    SCOPED_TRACE(size);
    SizeSink sink;
    std::string error;
    RegFileRead read;
    (void)PeakWhileReading(kHeaderLines + HexValue(size, true), &sink, &error,
                           &read);
    if (size == kRegFileValueLimit) {
      EXPECT_EQ(read, RegFileRead::kDone) << error;
      EXPECT_EQ(sink.valueBytes, size);
    } else {
      EXPECT_EQ(read, RegFileRead::kMalformed);
      EXPECT_EQ(error,
                "line 4: value data longer than 16 MiB (the limit for one "
                "value)");
    }
  }
  for (size_t characters :
       {kRegFileValueLimit / 2 - 1, kRegFileValueLimit / 2}) {
    SCOPED_TRACE(characters);
    SizeSink sink;
    std::string error;
    RegFileRead read;
    (void)PeakWhileReading(std::string(kHeaderLines) + "@=\"" +
                               std::string(characters, 'a') + "\"\n",
                           &sink, &error, &read);
    // Stored with its terminator.
    EXPECT_EQ(read, characters < kRegFileValueLimit / 2
                        ? RegFileRead::kDone
                        : RegFileRead::kMalformed)
        << error;
  }
}

}  // namespace
