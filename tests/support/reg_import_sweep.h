// What the sweeps of `zeprtl reg import` share: the .reg file they import
// and the registry it is imported into, so that the registry-call sweep and
// the allocation sweep fail the same import.

#ifndef ZEPRTL_TESTS_SUPPORT_REG_IMPORT_SWEEP_H_
#define ZEPRTL_TESTS_SUPPORT_REG_IMPORT_SWEEP_H_

#include "platform/platform.h"
#include "tests/support/registry_dump.h"

// Keys, values of several types (an expandable string among them), a value
// removed and a key removed.
inline constexpr char kImportSweepRegFile[] =
    "Windows Registry Editor Version 5.00\n"
    "\n"
    "[HKEY_CURRENT_USER\\Software\\Sweep\\First]\n"
    "@=\"default\"\n"
    "\"Text\"=\"hello\"\n"
    "\"Number\"=dword:0000002a\n"
    "\"Bytes\"=hex:01,02,03\n"
    "\"Old\"=-\n"
    "\n"
    "[HKEY_CURRENT_USER\\Software\\Sweep\\Second\\Deep]\n"
    "\"More\"=\"text\"\n"
    "\"Expand\"=hex(2):25,00,50,00,00,00\n"
    "\n"
    "[-HKEY_CURRENT_USER\\Software\\Stale]\n";

// Fills the current registry with what kImportSweepRegFile meets: the value
// it removes, a key with a sub-key that it deletes, and a key it leaves alone.
inline void PrepareImportSweepRegistry() {
  SetString(HKEY_CURRENT_USER, "Software\\Sweep\\First", "Old", "old");
  SetString(HKEY_CURRENT_USER, "Software\\Stale\\Beneath", "", "stale");
  SetString(HKEY_CURRENT_USER, "Software\\Kept", "", "kept");
}

#endif  // ZEPRTL_TESTS_SUPPORT_REG_IMPORT_SWEEP_H_
