// The counting registry functions: each counts, then calls the next
// definition, the platform's.

#include "bench/call_counter.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>

#include "platform/platform.h"

namespace bench {
namespace {

// Running totals for the whole process. They are atomic, so calls from any thread add to them
// without a lock.
std::atomic<long> reads{0};
std::atomic<long> writes{0};
std::atomic<long> closes{0};

template <typename Function>
Function Next(const char* name) {
  // dlsym with RTLD_NEXT finds the next definition of `name` after this object in lookup order,
  // which is the platform's. If there is none, the program aborts, so a counted function never
  // calls through null.
  void* next = dlsym(RTLD_NEXT, name);
  if (next == nullptr) std::abort();
  return reinterpret_cast<Function>(next);
}

}  // namespace

// The three loads are separate, so a call made meanwhile on another thread may appear in one total
// and not yet in another.
CallCount RegistryCalls() {
  return CallCount{reads.load(), writes.load(), closes.load()};
}

}  // namespace bench

// Defines `name` with the given parameters. The static `next` resolves the platform's function
// once, on the first call, using decltype(&name) as its pointer type; C++ initializes such statics
// once even across threads. The counter rises before the call is forwarded, so a call counts
// whether or not it succeeds, and its result is returned unchanged.
#define ZEPRTL_COUNTED(name, counter, params, args)               \
  LSTATUS WINAPI name params {                                    \
    static const auto next = bench::Next<decltype(&name)>(#name); \
    ++bench::counter;                                             \
    return next args;                                             \
  }

extern "C" {

// The A and W forms count alike. Opens, enumerations and queries count as reads; creates, sets and
// deletes count as writes; RegCloseKey alone counts as a close. extern "C" gives these definitions
// the unmangled names that the platform's callers link to.
ZEPRTL_COUNTED(RegCloseKey, closes, (HKEY key), (key))
ZEPRTL_COUNTED(RegOpenKeyExA, reads,
               (HKEY key, LPCSTR subKey, DWORD options, REGSAM access,
                PHKEY result),
               (key, subKey, options, access, result))
ZEPRTL_COUNTED(RegOpenKeyExW, reads,
               (HKEY key, LPCWSTR subKey, DWORD options, REGSAM access,
                PHKEY result),
               (key, subKey, options, access, result))
ZEPRTL_COUNTED(RegCreateKeyExA, writes,
               (HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass,
                DWORD options, REGSAM access,
                const SECURITY_ATTRIBUTES* security, PHKEY result,
                LPDWORD disposition),
               (key, subKey, reserved, keyClass, options, access, security,
                result, disposition))
ZEPRTL_COUNTED(RegCreateKeyExW, writes,
               (HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass,
                DWORD options, REGSAM access,
                const SECURITY_ATTRIBUTES* security, PHKEY result,
                LPDWORD disposition),
               (key, subKey, reserved, keyClass, options, access, security,
                result, disposition))
ZEPRTL_COUNTED(RegSetValueExA, writes,
               (HKEY key, LPCSTR name, DWORD reserved, DWORD type,
                const BYTE* data, DWORD bytes),
               (key, name, reserved, type, data, bytes))
ZEPRTL_COUNTED(RegSetValueExW, writes,
               (HKEY key, LPCWSTR name, DWORD reserved, DWORD type,
                const BYTE* data, DWORD bytes),
               (key, name, reserved, type, data, bytes))
ZEPRTL_COUNTED(RegSetValueA, writes,
               (HKEY key, LPCSTR subKey, DWORD type, LPCSTR data, DWORD bytes),
               (key, subKey, type, data, bytes))
ZEPRTL_COUNTED(RegDeleteValueA, writes, (HKEY key, LPCSTR name), (key, name))
ZEPRTL_COUNTED(RegDeleteKeyA, writes, (HKEY key, LPCSTR subKey), (key, subKey))
ZEPRTL_COUNTED(RegDeleteKeyW, writes, (HKEY key, LPCWSTR subKey), (key, subKey))
ZEPRTL_COUNTED(RegDeleteTreeW, writes, (HKEY key, LPCWSTR subKey),
               (key, subKey))
ZEPRTL_COUNTED(RegEnumKeyExA, reads,
               (HKEY key, DWORD index, LPSTR name, LPDWORD chars,
                LPDWORD reserved, LPSTR keyClass, LPDWORD classChars,
                PFILETIME lastWrite),
               (key, index, name, chars, reserved, keyClass, classChars,
                lastWrite))
ZEPRTL_COUNTED(RegEnumKeyExW, reads,
               (HKEY key, DWORD index, LPWSTR name, LPDWORD chars,
                LPDWORD reserved, LPWSTR keyClass, LPDWORD classChars,
                PFILETIME lastWrite),
               (key, index, name, chars, reserved, keyClass, classChars,
                lastWrite))
ZEPRTL_COUNTED(RegQueryInfoKeyA, reads,
               (HKEY key, LPSTR keyClass, LPDWORD classChars, LPDWORD reserved,
                LPDWORD subKeys, LPDWORD maxSubKeyChars, LPDWORD maxClassChars,
                LPDWORD values, LPDWORD maxValueNameChars,
                LPDWORD maxValueBytes, LPDWORD securityBytes,
                PFILETIME lastWrite),
               (key, keyClass, classChars, reserved, subKeys, maxSubKeyChars,
                maxClassChars, values, maxValueNameChars, maxValueBytes,
                securityBytes, lastWrite))
ZEPRTL_COUNTED(RegQueryValueExA, reads,
               (HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type,
                LPBYTE data, LPDWORD bytes),
               (key, name, reserved, type, data, bytes))
ZEPRTL_COUNTED(RegQueryValueExW, reads,
               (HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type,
                LPBYTE data, LPDWORD bytes),
               (key, name, reserved, type, data, bytes))
ZEPRTL_COUNTED(RegQueryValueA, reads,
               (HKEY key, LPCSTR subKey, LPSTR data, PLONG bytes),
               (key, subKey, data, bytes))

}  // extern "C"
