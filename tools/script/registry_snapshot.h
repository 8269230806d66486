// A snapshot of the whole registry as text, and the difference of two, so
// that the tool can say what a script run created, changed and removed.

#ifndef ZEPRTL_TOOLS_SCRIPT_REGISTRY_SNAPSHOT_H_
#define ZEPRTL_TOOLS_SCRIPT_REGISTRY_SNAPSHOT_H_

#include <map>
#include <set>
#include <string>
#include <vector>

// Every key, and every value ("KEY @" for the default, "KEY [name]") with its
// data as text. HKEY_CLASSES_ROOT's keys are named below HKCR.
struct RegistrySnapshot {
  std::set<std::string> keys;
  std::map<std::string, std::string> values;
};

RegistrySnapshot TakeRegistrySnapshot();

// One line per difference, in order: "create KEY", "remove KEY",
// "set VALUE = DATA", "change VALUE = DATA (was DATA)", "delete VALUE".
std::vector<std::string> DescribeChanges(const RegistrySnapshot& before,
                                         const RegistrySnapshot& after);

#endif  // ZEPRTL_TOOLS_SCRIPT_REGISTRY_SNAPSHOT_H_
