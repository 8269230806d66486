// The thread information block that a Windows DLL's code reads through a
// segment register: GS on x86-64, FS on i386 (the other register belongs to
// the C library on each width). Each thread that calls into a DLL of the
// tests' loader enters first; the block is made once per thread, holds the
// thread's TLS slots (TlsAlloc and friends) and its blocks of the modules'
// thread-local storage, and is freed when the thread ends.
// Thread safety: Enter touches only the calling thread's block; the slot and
// module tables are guarded by one mutex.

#ifndef ZEPRTL_TESTS_WINDOWS_THREAD_BLOCK_H_
#define ZEPRTL_TESTS_WINDOWS_THREAD_BLOCK_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/types.h"

namespace zeprtl::pe {

// The number of TLS slots, as in the block Windows gives a thread.
inline constexpr DWORD kTlsSlotCount = 64;
inline constexpr DWORD kTlsOutOfIndexes = 0xFFFFFFFF;

// Gives the calling thread its block and points the segment register at it,
// the first time; later calls cost one thread-local read. Aborts, naming the
// system call, if the register cannot be set (nothing in the DLL could run).
void EnterThreadBlock();

// The calling thread's block (entered).
BYTE* CurrentThreadBlock();

// The TLS slots, for the KERNEL32 shims: as documented, TlsAlloc gives the
// lowest free index or kTlsOutOfIndexes, TlsFree zeroes the slot in every
// thread, and the two accessors answer FALSE/null for an index not allocated.
DWORD AllocateTlsSlot();
bool FreeTlsSlot(DWORD index);
bool SetTlsSlot(DWORD index, void* value);
bool GetTlsSlot(DWORD index, void** value);

// Registers a module's thread-local storage: every thread's block gets a
// copy of `templateBytes` (`templateSize` bytes, then `zeroFill` zero bytes)
// at the returned index, the threads that exist now at once and new threads
// when they enter. Unregister frees every thread's copy.
DWORD RegisterModuleTls(const BYTE* templateBytes, size_t templateSize,
                        size_t zeroFill);
void UnregisterModuleTls(DWORD index);

}  // namespace zeprtl::pe

#endif  // ZEPRTL_TESTS_WINDOWS_THREAD_BLOCK_H_
