// Text and data conversions of the registry functions: ANSI names and string
// data to and from the stored UTF-16, and the buffer rules the query and
// enumeration functions share.
// Thread safety: pure functions, callable from any thread.

#ifndef ZEPRTL_PLATFORM_REGISTRY_TEXT_H_
#define ZEPRTL_PLATFORM_REGISTRY_TEXT_H_

#include <new>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace zeprtl {
namespace registry {

// A stored last-write time as the FILETIME the enumeration and information
// calls report.
FILETIME ToFileTime(int64_t time);

// REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ: stored as UTF-16, converted for
// the ANSI functions.
bool IsStringType(DWORD type);

// A NUL-terminated ANSI string (code page CP_ACP) as UTF-16, terminator
// dropped. May throw std::bad_alloc.
std::u16string FromAnsi(LPCSTR text);
// UTF-16 as ANSI text, no terminator added.
std::string ToAnsi(const std::u16string& text);

// Data of an ANSI call as stored: string types converted byte for byte
// (terminators included when the caller counted them) to UTF-16LE.
std::vector<BYTE> StoredFromAnsi(DWORD type, const BYTE* data, DWORD bytes);
// Stored data as an ANSI caller sees it: string types converted back.
std::vector<BYTE> AnsiFromStored(DWORD type, const std::vector<BYTE>& data);

// UTF-16LE bytes of a NUL-terminated wide string and back, byte by byte.
std::u16string FromWide(LPCWSTR text);

// True iff every surrogate in `name` is half of a pair. No stored name holds
// an unpaired one: it could not be stored and read back as the same units.
bool IsWellFormedName(const std::u16string& name);

// The query rules: with `data` null only the size is reported; a buffer too
// small gets ERROR_MORE_DATA and the size needed; else the bytes are copied
// and `*capacity` becomes their count. `capacity` null only with `data` null.
DWORD CopyOut(const std::vector<BYTE>& bytes, LPBYTE data, LPDWORD capacity);

// Runs `work`, turning an allocation failure into ERROR_OUTOFMEMORY.
template <class Work>
LSTATUS Guarded(Work&& work) {
  try {
    return static_cast<LSTATUS>(work());
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}

}  // namespace registry
}  // namespace zeprtl

#endif  // ZEPRTL_PLATFORM_REGISTRY_TEXT_H_
