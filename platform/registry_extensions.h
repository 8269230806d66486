// The registry functions of our own, beside the Windows ones of
// platform/registry.h: read-only keys, batches and snapshots that span
// several calls, and the databases' paths, last problem and reset, for the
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
// With two hives a batch is one transaction in each file, and is atomic per
// file only: ZeprtlRegEndBatch commits the machine's part, then the user's,
// so another process may see the first without the second for a moment, and
// when the second commit fails the first stays. Writes to a machine's file
// this process may only read fail inside the batch as outside it.
ZEPRTL_PLATFORM_API LSTATUS WINAPI ZeprtlRegBeginBatch();
ZEPRTL_PLATFORM_API LSTATUS WINAPI ZeprtlRegEndBatch(BOOL commit);
// Like ZeprtlRegBeginBatch, but only for reading: the calling thread's calls
// up to ZeprtlRegEndBatch all see the registry as it was when the snapshot
// began, calls that would change it fail with ERROR_ACCESS_DENIED, and other
// processes may write meanwhile (this process's other threads wait, as for a
// batch). Ends with ZeprtlRegEndBatch, either argument.
ZEPRTL_PLATFORM_API LSTATUS WINAPI ZeprtlRegBeginSnapshot();

// Makes the calling thread's registry calls up to ZeprtlRegEndUnit one unit
// that is kept or undone whole: ZeprtlRegEndUnit(FALSE) undoes every change
// made since ZeprtlRegBeginUnit, TRUE keeps them. Inside a batch the unit is
// part of it (committed or rolled back with it); without one the unit is a
// write batch of its own, committed by ZeprtlRegEndUnit(TRUE). Units do not
// nest (ERROR_INVALID_FUNCTION). Server code uses them around a removal that
// must not stop half-way; the Windows registry has no such undo.
ZEPRTL_PLATFORM_API LSTATUS WINAPI ZeprtlRegBeginUnit();
ZEPRTL_PLATFORM_API LSTATUS WINAPI ZeprtlRegEndUnit(BOOL keep);

// Copies the path of the database file into `buffer` (UTF-8, cut to fit and
// terminated); the full length without the terminator. With two hives, the
// machine's file.
ZEPRTL_PLATFORM_API DWORD WINAPI ZeprtlRegDatabasePath(LPSTR buffer,
                                                       DWORD size);
// Like ZeprtlRegDatabasePath, for the file that holds `root`
// (HKEY_CURRENT_USER: the user's file; any other root: the machine's). With
// one file, both are that file. Empty when the user's file has no place.
ZEPRTL_PLATFORM_API DWORD WINAPI ZeprtlRegHivePath(HKEY root, LPSTR buffer,
                                                   DWORD size);
// Like ZeprtlRegDatabasePath, for the one file that was the default before
// the hives (${XDG_DATA_HOME:-~/.local/share}/zeprtl/registry.db), which the
// registry no longer reads.
ZEPRTL_PLATFORM_API DWORD WINAPI ZeprtlRegFormerPath(LPSTR buffer, DWORD size);
// Copies a one-line description of the last failure of the database itself
// (cannot be created or opened, corrupt, read-only, I/O error) into `buffer`,
// cut to fit and terminated; its full length, 0 when there was none.
ZEPRTL_PLATFORM_API DWORD WINAPI ZeprtlRegLastProblem(LPSTR buffer, DWORD size);
// Closes the databases and every open key handle, and drops every
// RegOverridePredefKey mapping; the next call opens the databases again,
// where the environment then points. For tests and tools.
ZEPRTL_PLATFORM_API void WINAPI ZeprtlRegReset();

}  // extern "C"

#endif  // ZEPRTL_PLATFORM_REGISTRY_EXTENSIONS_H_
