// Registry files of a command's own, in a private folder removed when the
// command ends: harvest's throw-away registry, and the stand-ins of a run that
// keeps nothing for registry files that do not exist yet.
// Thread safety: both change the environment and reset the registry; make
// them on the main thread, before any other thread calls the registry.

#ifndef ZEPRTL_TOOLS_SCRATCH_REGISTRY_H_
#define ZEPRTL_TOOLS_SCRATCH_REGISTRY_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

// A private folder (in memory, /dev/shm, where there is one, else TMPDIR or
// /tmp), removed with what it holds when the object goes.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // Empty when the folder could not be made.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Every root of the registry in one new file of the command's own, which
// the platform uses for every call until the object goes.
class ThrowAwayRegistry {
 public:
  ThrowAwayRegistry();
  ~ThrowAwayRegistry();
  ThrowAwayRegistry(const ThrowAwayRegistry&) = delete;
  ThrowAwayRegistry& operator=(const ThrowAwayRegistry&) = delete;

  bool made() const { return !folder_.path().empty(); }

 private:
  ScratchFolder folder_;
};

// For a run whose changes are all rolled back: each registry file that does
// not exist yet is stood in for, until the object goes, by a new one of the
// command's own. A missing file reads as empty, and so does its stand-in,
// so the run sees the registry as it is and leaves no file behind; files
// that exist are used as they are.
class StandInsForMissingFiles {
 public:
  StandInsForMissingFiles();
  ~StandInsForMissingFiles();
  StandInsForMissingFiles(const StandInsForMissingFiles&) = delete;
  StandInsForMissingFiles& operator=(const StandInsForMissingFiles&) = delete;

  // False when a stand-in was needed and its folder could not be made.
  bool made() const { return made_; }

 private:
  void StandIn(const char* variable, const std::string& path);

  std::optional<ScratchFolder> folder_;  // made for the first stand-in
  // The variables set, each with its value before; restored at the end.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
  bool made_ = true;
};

#endif  // ZEPRTL_TOOLS_SCRATCH_REGISTRY_H_
