// msvcrt: the C runtime, passed to the C library. What differs is the data
// model and the layouts: `long` is 32 bits in formats, a wide character is
// 16 bits, FILE is msvcrt's (the DLL finds stdin, stdout and stderr in
// `_iob`), and errno and the multibyte limit are reached through functions
// or data of msvcrt's shape.

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

#include "platform/platform.h"
#include "tests/windows/format_pieces.h"
#include "tests/windows/shims.h"

namespace zeprtl::pe {

namespace {

// msvcrt's FILE; the DLL only takes the addresses of `_iob`'s entries.
struct WindowsFile {
  char* ptr;
  int count;
  char* base;
  int flags;
  int file;
  int charBuffer;
  int bufferSize;
  char* temporaryName;
};
#if defined(__x86_64__)
static_assert(sizeof(WindowsFile) == 48, "msvcrt's FILE on x86-64");
#else
static_assert(sizeof(WindowsFile) == 32, "msvcrt's FILE on i386");
#endif

constexpr int kStreamCount = 20;  // msvcrt's _IOB_ENTRIES
WindowsFile streams[kStreamCount] = {
    {nullptr, 0, nullptr, 0, 0, 0, 0, nullptr},
    {nullptr, 0, nullptr, 0, 1, 0, 0, nullptr},
    {nullptr, 0, nullptr, 0, 2, 0, 0, nullptr}};

// The longest character of the ANSI code page, in bytes.
int MultibyteLimit() {
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    if (::IsDBCSLeadByte(static_cast<BYTE>(byte))) return 2;
  }
  return 1;
}

int multibyteLimit = MultibyteLimit();  // __mb_cur_max

constexpr int kLockCount = 36;  // msvcrt's _TOTAL_LOCKS
std::recursive_mutex locks[kLockCount];

// The blocks the C runtime of a loaded DLL holds. Its start-up takes some
// for good (libstdc++'s emergency exception pool among them), which a
// Windows process gives back when it ends; the loader gives them back when
// its last DLL is unloaded, when nothing can reach them any more.
std::mutex blocksMutex;
std::unordered_set<void*> blocks;  // GUARDED_BY(blocksMutex)

void* Track(void* block) {
  if (block == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(blocksMutex);
  blocks.insert(block);
  return block;
}

void Untrack(void* block) {
  std::lock_guard<std::mutex> lock(blocksMutex);
  blocks.erase(block);
}

FILE* Stream(WindowsFile* file) {
  if (file == &streams[1]) return stdout;
  if (file == &streams[2]) return stderr;
  ShimNotServed("msvcrt output", "a stream other than stdout and stderr");
}

std::string Ansi(const char16_t* wide) {
  if (wide == nullptr) return "(null)";
  char buffer[2048];
  const int bytes = ::WideCharToMultiByte(CP_ACP, 0, wide, -1, buffer,
                                          sizeof(buffer), nullptr, nullptr);
  return bytes > 0 ? std::string(buffer) : std::string();
}

template <typename T>
std::string Piece(const std::string& spec, T value) {
  char buffer[512];
  const int length = std::snprintf(buffer, sizeof(buffer), spec.c_str(), value);
  if (length < 0) return "";
  return std::string(buffer, std::min<size_t>(length, sizeof(buffer) - 1));
}

// One conversion of msvcrt's printf, its argument fetched from `arguments`.
std::string RenderCrt(const Conversion& c, ZEPRTL_PE_VA_LIST* arguments) {
  std::string body = c.body;
  auto replaceStar = [&] {
    const size_t star = body.find('*');
    body.replace(star, 1, std::to_string(__builtin_va_arg(*arguments, int)));
  };
  if (c.starWidth) replaceStar();
  if (c.starPrecision) replaceStar();
  const std::string spec = "%" + body;
  const bool wide =
      c.size == Conversion::kLong || c.letter == 'S' || c.letter == 'C';
  switch (c.letter) {
    case 'd':
    case 'i':
      if (c.size == Conversion::kLongLong) {
        return Piece(spec + "lld", __builtin_va_arg(*arguments, long long));
      }
      if (c.size == Conversion::kPointer) {
        return Piece(spec + "zd", __builtin_va_arg(*arguments, ptrdiff_t));
      }
      return Piece(spec + "d", __builtin_va_arg(*arguments, int));
    case 'u':
    case 'x':
    case 'X':
    case 'o': {
      const std::string letter(1, c.letter);
      if (c.size == Conversion::kLongLong) {
        return Piece(spec + "ll" + letter,
                     __builtin_va_arg(*arguments, unsigned long long));
      }
      if (c.size == Conversion::kPointer) {
        return Piece(spec + "z" + letter, __builtin_va_arg(*arguments, size_t));
      }
      return Piece(spec + letter, __builtin_va_arg(*arguments, unsigned));
    }
    case 'c':
    case 'C': {
      const int value = __builtin_va_arg(*arguments, int);
      if (!wide) return Piece(spec + "c", value);
      const char16_t text[2] = {static_cast<char16_t>(value), 0};
      return Piece(spec + "s", Ansi(text).c_str());
    }
    case 's':
    case 'S': {
      if (wide) {
        return Piece(
            spec + "s",
            Ansi(__builtin_va_arg(*arguments, const char16_t*)).c_str());
      }
      const char* text = __builtin_va_arg(*arguments, const char*);
      return Piece(spec + "s", text != nullptr ? text : "(null)");
    }
    case 'p':
      return Piece(spec + "p", __builtin_va_arg(*arguments, void*));
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      return Piece(spec + c.letter, __builtin_va_arg(*arguments, double));
    case 'n':
      ShimNotServed("vfprintf", "a %n conversion");
    default:
      return c.text;
  }
}

}  // namespace

namespace msvcrt {

// Start-up and locks.

UINT ZEPRTL_PE_CRT ___lc_codepage_func() { return ::GetACP(); }

int ZEPRTL_PE_CRT ___mb_cur_max_func() { return multibyteLimit; }

WindowsFile* ZEPRTL_PE_CRT __iob_func() { return streams; }

[[noreturn]] void ZEPRTL_PE_CRT _amsg_exit(int code) {
  std::fprintf(stderr, "the DLL's C runtime ended the process: error %d\n",
               code);
  std::abort();
}

int* ZEPRTL_PE_CRT _errno() { return &errno; }

typedef void(ZEPRTL_PE_CRT* Initializer)();

void ZEPRTL_PE_CRT _initterm(Initializer* begin, Initializer* end) {
  for (Initializer* p = begin; p < end; ++p) {
    if (*p != nullptr) (*p)();
  }
}

void ZEPRTL_PE_CRT _lock(int index) {
  if (index < 0 || index >= kLockCount) ShimNotServed("_lock", "no such lock");
  locks[index].lock();
}

void ZEPRTL_PE_CRT _unlock(int index) {
  if (index < 0 || index >= kLockCount) {
    ShimNotServed("_unlock", "no such lock");
  }
  locks[index].unlock();
}

[[noreturn]] void ZEPRTL_PE_CRT abort() { std::abort(); }

// msvcrt's struct lconv begins with the same ten strings as the C library's.
lconv* ZEPRTL_PE_CRT localeconv() { return std::localeconv(); }

char* ZEPRTL_PE_CRT strerror(int error) { return std::strerror(error); }

// Output.

int ZEPRTL_PE_CRT fputc(int c, WindowsFile* file) {
  return std::fputc(c, Stream(file));
}

int ZEPRTL_PE_CRT fputs(const char* text, WindowsFile* file) {
  return std::fputs(text, Stream(file));
}

size_t ZEPRTL_PE_CRT fwrite(const void* data, size_t size, size_t count,
                            WindowsFile* file) {
  return std::fwrite(data, size, count, Stream(file));
}

int ZEPRTL_PE_CRT vfprintf(WindowsFile* file, const char* format,
                           ZEPRTL_PE_VA_LIST arguments) {
  FILE* stream = Stream(file);
  std::string text;
  ForEachPiece(
      format, [&text](char c) { text.push_back(c); },
      [&text, &arguments](const Conversion& c) {
        text += RenderCrt(c, &arguments);
      });
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size()) {
    return -1;
  }
  return static_cast<int>(text.size());
}

// Memory.

void* ZEPRTL_PE_CRT malloc(size_t bytes) { return Track(std::malloc(bytes)); }

void* ZEPRTL_PE_CRT calloc(size_t count, size_t bytes) {
  return Track(std::calloc(count, bytes));
}

void* ZEPRTL_PE_CRT realloc(void* block, size_t bytes) {
  // Untracked first: once realloc has run, the old address is not to be used.
  if (block != nullptr) Untrack(block);
  void* moved = std::realloc(block, bytes);
  if (moved == nullptr && bytes != 0) {
    Track(block);  // the block stays as it was
    return nullptr;
  }
  return Track(moved);
}

void ZEPRTL_PE_CRT free(void* block) {
  if (block != nullptr) Untrack(block);
  std::free(block);
}

// Strings: a Windows wide character is 16 bits.

char* ZEPRTL_PE_CRT strchr(const char* text, int c) {
  return const_cast<char*>(std::strchr(text, c));
}

size_t ZEPRTL_PE_CRT wcslen(const char16_t* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

}  // namespace msvcrt

void ReleaseRuntimeBlocks() {
  std::lock_guard<std::mutex> lock(blocksMutex);
  for (void* block : blocks) std::free(block);
  blocks.clear();
}

namespace msvcrt {

const Shim kShims[] = {
    ZEPRTL_SHIM(___lc_codepage_func),
    ZEPRTL_SHIM(___mb_cur_max_func),
    ZEPRTL_SHIM(__iob_func),
    ZEPRTL_SHIM(_amsg_exit),
    ZEPRTL_SHIM(_errno),
    ZEPRTL_SHIM(_initterm),
    ZEPRTL_SHIM(_lock),
    ZEPRTL_SHIM(_unlock),
    ZEPRTL_SHIM(abort),
    ZEPRTL_SHIM(localeconv),
    ZEPRTL_SHIM(strerror),
    ZEPRTL_SHIM(fputc),
    ZEPRTL_SHIM(fputs),
    ZEPRTL_SHIM(fwrite),
    ZEPRTL_SHIM(vfprintf),
    ZEPRTL_SHIM(wcslen),
    ZEPRTL_SHIM(strchr),
    ZEPRTL_SHIM(calloc),
    ZEPRTL_SHIM(free),
    ZEPRTL_SHIM(malloc),
    ZEPRTL_SHIM(realloc),
    ZEPRTL_CRT_FORWARD(memcpy),
    ZEPRTL_CRT_FORWARD(memset),
    ZEPRTL_CRT_FORWARD(strcmp),
    ZEPRTL_CRT_FORWARD(strlen),
    ZEPRTL_CRT_FORWARD(strncmp),
    ZEPRTL_CRT_FORWARD(atoi),
    ZEPRTL_CRT_FORWARD(setlocale),
    // Data: the DLL reads these through their import slots.
    Shim{"_iob", streams},
    Shim{"__mb_cur_max", &multibyteLimit},
};

}  // namespace msvcrt

const ShimTable kMsvcrtShims = {
    "msvcrt.dll", msvcrt::kShims,
    sizeof(msvcrt::kShims) / sizeof(msvcrt::kShims[0])};

}  // namespace zeprtl::pe
