// The registry's files: which one holds which root, and the work that spans
// both.

#include "platform/registry/hives.h"

#include <cstdlib>

#include "platform/registry/store.h"

namespace zeprtl {
namespace registry {
namespace {

// Machine file's path in the hives layout when ZEPRTL_MACHINE_REGISTRY is unset or empty.
constexpr char kMachineDefault[] = "/var/lib/zeprtl/machine.db";

// The value of the environment variable `name`, "" when unset or empty.
std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

Store& Machine() { return Store::Instance(HiveFile::kMachine); }
Store& User() { return Store::Instance(HiveFile::kUser); }

}  // namespace

// Allocates nothing, so that beginning and ending batches cannot fail
// half-way for want of memory.
bool OneFileMode() {
  const char* one = std::getenv("ZEPRTL_REGISTRY");
  return one != nullptr && one[0] != '\0';
}

// ZEPRTL_REGISTRY wins for both files. Otherwise the machine file takes its own variable or the
// fixed default. The user file takes its variable, else DataFolder plus "/user.db", which is empty
// when DataFolder fails and sets `problem`.
std::string HivePath(HiveFile file, std::string* problem) {
  const std::string one = Setting("ZEPRTL_REGISTRY");
  if (!one.empty()) return one;
  if (file == HiveFile::kMachine) {
    const std::string machine = Setting("ZEPRTL_MACHINE_REGISTRY");
    return machine.empty() ? kMachineDefault : machine;
  }
  const std::string user = Setting("ZEPRTL_USER_REGISTRY");
  if (!user.empty()) return user;
  const std::string folder = DataFolder(problem);
  return folder.empty() ? folder : folder + "/user.db";
}

FileRules RulesFor(HiveFile file) {
  // The one file gets the user file's modes, with no read-only fallback because !OneFileMode() is
  // false. The user file in the hives layout gets the fallback. Neither is shared nor keeps its
  // log.
  if (OneFileMode() || file == HiveFile::kUser) {
    return FileRules{0700, 0600, !OneFileMode(), false};
  }
  return FileRules{0755, 0644, true, true};
}

std::string FormerDefaultPath() {
  std::string ignored;
  const std::string folder = DataFolder(&ignored);
  return folder.empty() ? folder : folder + "/registry.db";
}

Store& StoreOf(int64_t root) {
  // Only HKEY_CURRENT_USER in the hives layout goes to the user's store; every other root, and
  // every root in one-file mode, goes to the machine's.
  return root == kCurrentUserKey && !OneFileMode() ? User() : Machine();
}

DWORD BeginBatches(bool write) {
  // The layout is read once, so the choice to skip the user's store holds for the whole call.
  const bool oneFile = OneFileMode();
  DWORD rc = Machine().BeginBatch(write);
  if (rc != ERROR_SUCCESS || oneFile) return rc;
  rc = User().BeginBatch(write);
  if (rc != ERROR_SUCCESS)
    (void)Machine().EndBatch(false);  // nothing ran in it yet
  return rc;
}

DWORD EndBatches(bool commit) {
  const bool oneFile = OneFileMode();
  const DWORD machine = Machine().EndBatch(commit);
  if (oneFile) return machine;
  const DWORD user = User().EndBatch(commit);
  // Both stores are ended whatever happens; the machine's error takes precedence over the user's.
  return machine != ERROR_SUCCESS ? machine : user;
}

DWORD BeginUnits() {
  const bool oneFile = OneFileMode();
  DWORD rc = Machine().BeginUnit();
  if (rc != ERROR_SUCCESS || oneFile) return rc;
  rc = User().BeginUnit();
  if (rc != ERROR_SUCCESS) (void)Machine().EndUnit(false);  // nothing ran yet
  return rc;
}

DWORD EndUnits(bool keep) {
  const bool oneFile = OneFileMode();
  const DWORD machine = Machine().EndUnit(keep);
  if (oneFile) return machine;
  const DWORD user = User().EndUnit(keep);
  return machine != ERROR_SUCCESS ? machine : user;
}

DWORD FlushAll() {
  const DWORD machine = Machine().Flush();
  // The machine's failure is reported in preference to the user's.
  const DWORD user = OneFileMode() ? ERROR_SUCCESS : User().Flush();
  return machine != ERROR_SUCCESS ? machine : user;
}

void ResetAll() {
  // Both stores are reset, whichever layout is in use.
  Machine().Reset();
  User().Reset();
}

std::string LastProblem() {
  // The store with the higher serial has the later problem; on a tie the machine's is returned.
  return User().ProblemSerial() > Machine().ProblemSerial()
             ? User().LastProblem()
             : Machine().LastProblem();
}

}  // namespace registry
}  // namespace zeprtl
