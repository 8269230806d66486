// A registry of the fuzz target's own: the tool's throw-away registry
// (tools/common/scratch_registry.h), a fresh folder with ZEPRTL_REGISTRY
// pointing into it, removed when the process exits. Also the set of keys of the
// whole registry, for comparing what a run left with what was there before.

#ifndef ZEPRTL_FUZZ_FUZZ_REGISTRY_H_
#define ZEPRTL_FUZZ_FUZZ_REGISTRY_H_

#include <set>
#include <string>

#include "platform/platform.h"

// Makes the folder and points ZEPRTL_REGISTRY at a database inside it;
// aborts when it cannot. Call once, before the first registry call.
void UsePrivateRegistry();

// Every key of the registry, as "ROOT\path" in the platform's folded case
// as stored, beneath the roots that have keys of their own (HKEY_CLASSES_ROOT
// is a part of HKEY_LOCAL_MACHINE).
std::set<std::u16string> RegistryKeys();

// RegistryKeys, and a line per value: the key, its name, type and data.
std::set<std::u16string> RegistryContents();

#endif  // ZEPRTL_FUZZ_FUZZ_REGISTRY_H_
