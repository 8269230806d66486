// The registry functions of our own, beside the Windows ones of
// platform/registry.h: read-only keys, batches and snapshots that span
// several calls, and the database's path, last problem and reset, for the
// zeprtl tool and the tests. Server code does not call them; they exist on
// POSIX only. Error codes are those of Windows, returned directly.
// Thread safety: as platform/registry.h; a batch or snapshot belongs to the
// thread that began it.

#ifndef ZEPRTL_PLATFORM_REGISTRY_EXTENSIONS_H_
#define ZEPRTL_PLATFORM_REGISTRY_EXTENSIONS_H_

#include "platform/registry.h"

extern "C" {

// Makes the key read-only (`readOnly` TRUE) or writable again. A read-only
// key cannot be opened with any right beyond KEY_READ, nor deleted, nor can
// keys be created beneath it. Needs no particular right on `key`.
ZEPRTL_PLATFORM_API LSTATUS WINAPI ZeprtlRegSetReadOnly(HKEY key,
                                                        BOOL readOnly);
ZEPRTL_PLATFORM_API LSTATUS WINAPI ZeprtlRegIsReadOnly(HKEY key,
                                                       BOOL* readOnly);

// Runs the calling thread's registry calls up to ZeprtlRegEndBatch as one
// transaction: other threads and processes see all of them or none.
// ZeprtlRegEndBatch(TRUE) commits, FALSE rolls back; every call inside still
// succeeds or fails on its own. Batches do not nest (ERROR_INVALID_FUNCTION).
ZEPRTL_PLATFORM_API LSTATUS WINAPI ZeprtlRegBeginBatch();
ZEPRTL_PLATFORM_API LSTATUS WINAPI ZeprtlRegEndBatch(BOOL commit);
// Like ZeprtlRegBeginBatch, but only for reading: the calling thread's calls
// up to ZeprtlRegEndBatch all see the registry as it was when the snapshot
// began, calls that would change it fail with ERROR_ACCESS_DENIED, and other
// processes may write meanwhile (this process's other threads wait, as for a
// batch). Ends with ZeprtlRegEndBatch, either argument.
ZEPRTL_PLATFORM_API LSTATUS WINAPI ZeprtlRegBeginSnapshot();

// Copies the path of the database file into `buffer` (UTF-8, cut to fit and
// terminated); the full length without the terminator.
ZEPRTL_PLATFORM_API DWORD WINAPI ZeprtlRegDatabasePath(LPSTR buffer,
                                                       DWORD size);
// Copies a one-line description of the last failure of the database itself
// (cannot be created or opened, corrupt, read-only, I/O error) into `buffer`,
// cut to fit and terminated; its full length, 0 when there was none.
ZEPRTL_PLATFORM_API DWORD WINAPI ZeprtlRegLastProblem(LPSTR buffer,
                                                      DWORD size);
// Closes the database and every open key handle; the next call opens the
// database again, where ZEPRTL_REGISTRY then points. For tests and tools.
ZEPRTL_PLATFORM_API void WINAPI ZeprtlRegReset();

}  // extern "C"

#endif  // ZEPRTL_PLATFORM_REGISTRY_EXTENSIONS_H_
