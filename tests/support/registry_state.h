// The registry file as a whole, for tests that stop processes in the middle
// of their work: its own soundness, seen by SQLite, and pointing the platform
// at it. DumpAllRoots (registry_dump.h) reads every key and value in it.

#ifndef ZEPRTL_TESTS_SUPPORT_REGISTRY_STATE_H_
#define ZEPRTL_TESTS_SUPPORT_REGISTRY_STATE_H_

#include <string>

// What SQLite's PRAGMA integrity_check says of the database file at `path`,
// its lines joined by newlines: "ok" for a sound file. Opens the file for
// writing, so that a log left by a killed writer is recovered as any later
// user would recover it; a file that cannot be opened gives its error text.
std::string IntegrityVerdict(const std::string& path);

// Points the platform's registry at the database file `path` (made on the
// next registry call when missing).
void UseRegistryFile(const std::string& path);

#endif  // ZEPRTL_TESTS_SUPPORT_REGISTRY_STATE_H_
