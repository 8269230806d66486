// The registry as a whole, for tests that stop processes in the middle of
// their work: the database file's own soundness, seen by SQLite, and every
// key and value beneath every root.

#ifndef ZEPRTL_TESTS_SUPPORT_REGISTRY_STATE_H_
#define ZEPRTL_TESTS_SUPPORT_REGISTRY_STATE_H_

#include <string>
#include <vector>

// What SQLite's PRAGMA integrity_check says of the database file at `path`,
// its lines joined by newlines: "ok" for a sound file. Opens the file for
// writing, so that a log left by a killed writer is recovered as any later
// user would recover it; a file that cannot be opened gives its error text.
std::string IntegrityVerdict(const std::string& path);

// Points the platform's registry at the database file `path` (made on the
// next registry call when missing).
void UseRegistryFile(const std::string& path);

// The lines of DumpRegistry for every root: HKLM (with HKCR inside it),
// HKCU, HKU and HKCC.
std::vector<std::string> DumpAllRoots();

#endif  // ZEPRTL_TESTS_SUPPORT_REGISTRY_STATE_H_
