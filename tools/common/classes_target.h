// Which classes a command that registers writes: with the machine and user
// hives, HKEY_CLASSES_ROOT is sent for the process to the machine's classes,
// or with --user to the current user's, so that a registration lands in one
// hive whole and a user without rights to the machine's file is told so
// before anything is written.
// Thread safety: one target at a time, on the command's thread.

#ifndef ZEPRTL_TOOLS_COMMON_CLASSES_TARGET_H_
#define ZEPRTL_TOOLS_COMMON_CLASSES_TARGET_H_

#include <string>

// The help of the --user flag of the commands that register.
extern const char kUserClassesHelp[];

// True iff the registry keeps its roots in two hives, not one file.
bool HivesInUse();

// Sends HKEY_CLASSES_ROOT, for this process, to the classes a registration
// writes: the user's (`forUser`) or the machine's. With the hives, plain
// HKEY_CLASSES_ROOT would write a key the user's classes hold already there,
// so the machine's classes are named too. Restores the default mapping when
// it goes.
class ClassesTarget {
 public:
  ClassesTarget() = default;
  ~ClassesTarget();
  ClassesTarget(const ClassesTarget&) = delete;
  ClassesTarget& operator=(const ClassesTarget&) = delete;

  // 0, or the exit status of the failure reported on standard error: 2 for
  // --user with one registry file, 1 for classes that cannot be opened for
  // writing (the machine's file read-only to this user, the user's file
  // unusable), each named with the way out.
  int Map(bool forUser);

 private:
  bool mapped_ = false;
};

#endif  // ZEPRTL_TOOLS_COMMON_CLASSES_TARGET_H_
