// The registry of the POSIX platform layer: the Windows registry functions,
// backed by SQLite database files that several processes share.
//
// Where the keys live. With ZEPRTL_REGISTRY set, every root is in that one
// file, and HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\SOFTWARE\Classes. Else
// the roots live in two hives: the machine's file (ZEPRTL_MACHINE_REGISTRY,
// default /var/lib/zeprtl/machine.db) holds HKEY_LOCAL_MACHINE, HKEY_USERS
// and HKEY_CURRENT_CONFIG; the user's (ZEPRTL_USER_REGISTRY, default
// ${XDG_DATA_HOME:-~/.local/share}/zeprtl/user.db) holds HKEY_CURRENT_USER.
// Every user reads the machine's file; a process that may not write it
// opens it read-only (never an error), and every call that would change it
// fails with ERROR_ACCESS_DENIED, as does opening one of its keys with a
// right that writes. HKEY_CLASSES_ROOT is then the merged view of
// HKEY_CURRENT_USER\Software\Classes over
// HKEY_LOCAL_MACHINE\SOFTWARE\Classes: a read finds a key in the user's classes
// first; enumeration merges both, the user's entry winning by name; a key's
// values are those of the copy a read finds; a value is written, and a key or
// value deleted, in that copy; a new key is made in the machine's classes.
//
// Names are case-insensitive and case-preserving; the ANSI functions convert
// names and string data through the ANSI code page, the wide ones take UTF-16.
// Error codes are those of Windows, returned directly. The ZeprtlReg*
// functions that serve the zeprtl tool and the tests are declared in
// platform/registry_extensions.h.
// Thread safety: every function may be called from any thread; each call on
// keys of one file is atomic, also towards other processes using the file.
// A call through the merged HKEY_CLASSES_ROOT may read both files, each in
// its own transaction.

#ifndef ZEPRTL_PLATFORM_REGISTRY_H_
#define ZEPRTL_PLATFORM_REGISTRY_H_

#include "platform/types.h"

extern "C" {

// ---------------------------------------------------------------------------
// Predefined keys, always open
// ---------------------------------------------------------------------------

#define ZEPRTL_PREDEFINED_KEY(v) \
  reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(v)))
#define HKEY_CLASSES_ROOT ZEPRTL_PREDEFINED_KEY(0x80000000)
#define HKEY_CURRENT_USER ZEPRTL_PREDEFINED_KEY(0x80000001)
#define HKEY_LOCAL_MACHINE ZEPRTL_PREDEFINED_KEY(0x80000002)
#define HKEY_USERS ZEPRTL_PREDEFINED_KEY(0x80000003)
#define HKEY_PERFORMANCE_DATA ZEPRTL_PREDEFINED_KEY(0x80000004)
#define HKEY_CURRENT_CONFIG ZEPRTL_PREDEFINED_KEY(0x80000005)
#define HKEY_DYN_DATA ZEPRTL_PREDEFINED_KEY(0x80000006)

// ---------------------------------------------------------------------------
// Value types, access rights, options
// ---------------------------------------------------------------------------

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_LITTLE_ENDIAN 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7
#define REG_RESOURCE_LIST 8
#define REG_FULL_RESOURCE_DESCRIPTOR 9
#define REG_RESOURCE_REQUIREMENTS_LIST 10
#define REG_QWORD 11
#define REG_QWORD_LITTLE_ENDIAN 11

typedef DWORD REGSAM;
typedef LONG LSTATUS;

#define DELETE 0x00010000L
#define READ_CONTROL 0x00020000L
#define WRITE_DAC 0x00040000L
#define WRITE_OWNER 0x00080000L
#define SYNCHRONIZE 0x00100000L
#define STANDARD_RIGHTS_REQUIRED 0x000F0000L
#define STANDARD_RIGHTS_READ READ_CONTROL
#define STANDARD_RIGHTS_WRITE READ_CONTROL
#define STANDARD_RIGHTS_ALL 0x001F0000L
#define MAXIMUM_ALLOWED 0x02000000L
#define GENERIC_READ 0x80000000L
#define GENERIC_WRITE 0x40000000L
#define GENERIC_EXECUTE 0x20000000L
#define GENERIC_ALL 0x10000000L

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_READ 0x20019
#define KEY_EXECUTE KEY_READ
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F

#define REG_OPTION_RESERVED 0x00000000L
#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_OPTION_VOLATILE 0x00000001L
#define REG_OPTION_CREATE_LINK 0x00000002L
#define REG_OPTION_BACKUP_RESTORE 0x00000004L
#define REG_OPTION_OPEN_LINK 0x00000008L

#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

// ---------------------------------------------------------------------------
// The registry functions (ANSI)
// ---------------------------------------------------------------------------

ZEPRTL_PLATFORM_API LSTATUS WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey,
                                                 DWORD options, REGSAM access,
                                                 PHKEY result);
ZEPRTL_PLATFORM_API LSTATUS WINAPI RegCreateKeyExA(
    HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
    REGSAM access, const SECURITY_ATTRIBUTES* security, PHKEY result,
    LPDWORD disposition);
ZEPRTL_PLATFORM_API LSTATUS WINAPI RegCloseKey(HKEY key);
// Makes every registry call completed so far, by any key, durable on disk.
// Without it a completed call survives the process being killed, and a power
// loss keeps the registry intact but may lose the calls since the last flush.
// Other processes' flushes at the same moment do not make it fail. When the
// disk fails it, ERROR_REGISTRY_IO_FAILED: the calls stay completed, and
// ZeprtlRegLastProblem says that they may not be on disk yet.
ZEPRTL_PLATFORM_API LSTATUS WINAPI RegFlushKey(HKEY key);
ZEPRTL_PLATFORM_API LSTATUS WINAPI RegSetValueExA(HKEY key, LPCSTR valueName,
                                                  DWORD reserved, DWORD type,
                                                  const BYTE* data,
                                                  DWORD dataBytes);
ZEPRTL_PLATFORM_API LSTATUS WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName,
                                                    LPDWORD reserved,
                                                    LPDWORD type, LPBYTE data,
                                                    LPDWORD dataBytes);
ZEPRTL_PLATFORM_API LSTATUS WINAPI RegDeleteValueA(HKEY key, LPCSTR valueName);
ZEPRTL_PLATFORM_API LSTATUS WINAPI RegDeleteKeyA(HKEY key, LPCSTR subKey);
ZEPRTL_PLATFORM_API LSTATUS WINAPI RegEnumKeyExA(
    HKEY key, DWORD index, LPSTR name, LPDWORD nameChars, LPDWORD reserved,
    LPSTR keyClass, LPDWORD classChars, PFILETIME lastWriteTime);
ZEPRTL_PLATFORM_API LSTATUS WINAPI
RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameChars,
              LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataBytes);
ZEPRTL_PLATFORM_API LSTATUS WINAPI RegQueryInfoKeyA(
    HKEY key, LPSTR keyClass, LPDWORD classChars, LPDWORD reserved,
    LPDWORD subKeys, LPDWORD maxSubKeyLength, LPDWORD maxClassLength,
    LPDWORD values, LPDWORD maxValueNameLength, LPDWORD maxValueBytes,
    LPDWORD securityDescriptorBytes, PFILETIME lastWriteTime);
ZEPRTL_PLATFORM_API LSTATUS WINAPI RegQueryValueA(HKEY key, LPCSTR subKey,
                                                  LPSTR data, PLONG dataBytes);
ZEPRTL_PLATFORM_API LSTATUS WINAPI RegSetValueA(HKEY key, LPCSTR subKey,
                                                DWORD type, LPCSTR data,
                                                DWORD dataBytes);

// ---------------------------------------------------------------------------
// The registry functions (UTF-16), for the tool: names and string data pass
// unconverted, so nothing is lost to the ANSI code page.
// ---------------------------------------------------------------------------

ZEPRTL_PLATFORM_API LSTATUS WINAPI RegOpenKeyExW(HKEY key, LPCWSTR subKey,
                                                 DWORD options, REGSAM access,
                                                 PHKEY result);
ZEPRTL_PLATFORM_API LSTATUS WINAPI RegCreateKeyExW(
    HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
    REGSAM access, const SECURITY_ATTRIBUTES* security, PHKEY result,
    LPDWORD disposition);
ZEPRTL_PLATFORM_API LSTATUS WINAPI RegSetValueExW(HKEY key, LPCWSTR valueName,
                                                  DWORD reserved, DWORD type,
                                                  const BYTE* data,
                                                  DWORD dataBytes);
ZEPRTL_PLATFORM_API LSTATUS WINAPI RegQueryValueExW(HKEY key, LPCWSTR valueName,
                                                    LPDWORD reserved,
                                                    LPDWORD type, LPBYTE data,
                                                    LPDWORD dataBytes);
ZEPRTL_PLATFORM_API LSTATUS WINAPI RegDeleteValueW(HKEY key, LPCWSTR valueName);
ZEPRTL_PLATFORM_API LSTATUS WINAPI RegDeleteKeyW(HKEY key, LPCWSTR subKey);
// Deletes `subKey` (null: the key itself keeps existing, its contents go)
// with everything beneath it.
ZEPRTL_PLATFORM_API LSTATUS WINAPI RegDeleteTreeW(HKEY key, LPCWSTR subKey);
ZEPRTL_PLATFORM_API LSTATUS WINAPI RegEnumKeyExW(
    HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD reserved,
    LPWSTR keyClass, LPDWORD classChars, PFILETIME lastWriteTime);
ZEPRTL_PLATFORM_API LSTATUS WINAPI
RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameChars,
              LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataBytes);

// Maps the predefined key `key` to the open key `newKey` for the whole
// process: every later call through `key` acts on `newKey`'s key instead
// (with the rights `newKey` was opened with), until `newKey` null restores
// the default mapping. The mapping keeps its own copy of `newKey`, which the
// caller may close at once. RegCloseKey(`key`) still closes nothing.
// ERROR_INVALID_HANDLE when `key` is no predefined key, or `newKey` is one,
// or is not open. Neither ANSI nor UTF-16: no text passes.
ZEPRTL_PLATFORM_API LSTATUS WINAPI RegOverridePredefKey(HKEY key, HKEY newKey);

}  // extern "C"

#endif  // ZEPRTL_PLATFORM_REGISTRY_H_
