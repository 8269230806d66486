// Which database file holds which predefined root. Two layouts:
// - one file, when ZEPRTL_REGISTRY names it: every root lives there, and
//   HKEY_CLASSES_ROOT is an alias of HKEY_LOCAL_MACHINE\SOFTWARE\Classes;
// - hives, otherwise: the machine's file (ZEPRTL_MACHINE_REGISTRY, else
//   /var/lib/zeprtl/machine.db) holds HKEY_LOCAL_MACHINE, HKEY_USERS and
//   HKEY_CURRENT_CONFIG, and is read by every user and written by those who
//   may write the file; the user's file (ZEPRTL_USER_REGISTRY, else
//   ${XDG_DATA_HOME:-$HOME/.local/share}/zeprtl/user.db) holds
//   HKEY_CURRENT_USER; HKEY_CLASSES_ROOT is the merged view of the user's
//   classes over the machine's (merged_classes.h).
// Each file has its own Store; work on both takes the machine's first.
// Thread safety: every function may run on any thread; the layout is read
// from the environment, which callers must not change concurrently.

#ifndef ZEPRTL_PLATFORM_REGISTRY_HIVES_H_
#define ZEPRTL_PLATFORM_REGISTRY_HIVES_H_

#include <cstdint>
#include <string>

#include "platform/registry/location.h"
#include "platform/types.h"

namespace zeprtl {
namespace registry {

class Store;

enum class HiveFile { kMachine, kUser };

// True iff ZEPRTL_REGISTRY names one file for every root.
bool OneFileMode();

// The path of `file`; in the one-file layout both are that file. Empty
// (with `problem` set) when the user's file has no place (no home folder).
std::string HivePath(HiveFile file, std::string* problem);

// How `file` is made and opened: the machine's file readable by all (0644
// in 0755 folders) with its log kept for readers, the user's private (0600
// in 0700 folders); in the hives layout, a file this process may not write
// is read-only to it. The one file keeps the rules of the user's file and
// no read-only fallback.
FileRules RulesFor(HiveFile file);

// The file that was the default before the hives: the user's registry.db.
// The registry no longer reads it. Empty when there is no home folder.
std::string FormerDefaultPath();

// The store that holds the root `root` (one of the fixed root keys).
Store& StoreOf(int64_t root);

// Batches over every file in use: see ZeprtlRegBeginBatch. Machine first;
// a failure to begin the second ends the first.
[[nodiscard]] DWORD BeginBatches(bool write);
// Commits (or rolls back) the machine's batch, then the user's; the first
// failure is the result, and the second file is ended all the same.
[[nodiscard]] DWORD EndBatches(bool commit);
// Units over every file in use: see ZeprtlRegBeginUnit. Machine first, as
// for batches.
[[nodiscard]] DWORD BeginUnits();
[[nodiscard]] DWORD EndUnits(bool keep);
[[nodiscard]] DWORD FlushAll();
void ResetAll();
// The later problem of the two stores.
std::string LastProblem();

}  // namespace registry
}  // namespace zeprtl

#endif  // ZEPRTL_PLATFORM_REGISTRY_HIVES_H_
