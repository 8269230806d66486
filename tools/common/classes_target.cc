// Sending HKEY_CLASSES_ROOT to the machine's or the user's classes.

#include "tools/common/classes_target.h"

#include <cstdio>

#include "platform/platform.h"
#include "tools/common/input_text.h"
#include "tools/common/registry_key.h"
#include "tools/common/registry_problem.h"
#include "tools/common/result_text.h"

namespace {

// The file that holds `root`, for messages.
std::string HiveFile(HKEY root) {
  char path[4096];
  (void)ZeprtlRegHivePath(root, path, sizeof(path));  // cut to fit
  return path;
}

// A registry error with its name, "ERROR_ACCESS_DENIED (5)".
std::string ErrorText(LONG rc) {
  const char* name = Win32ErrorName(rc);
  // Win32ErrorName answers "" for a code it cannot name, so an unnamed code such as 1234 reads
  // "registry error 1234".
  return *name == '\0' ? "registry error " + std::to_string(rc)
                       : std::string(name) + " (" + std::to_string(rc) + ")";
}

// Reports that the classes a registration writes cannot be opened for
// writing; the exit status 1. The registry's own problem, when it met one,
// is the cause and the line.
int Refuse(bool forUser, LONG rc) {
  // When the registry met a problem of its own, ReportRegistryProblem has already printed its one
  // line, so no second message is written.
  if (ReportRegistryProblem()) return 1;
  std::string message;
  if (forUser) {
    // An ERROR_ACCESS_DENIED adds the read-only clause before the error's name; any other code
    // gives only the name.
    message = "cannot write the user's classes in " +
              HiveFile(HKEY_CURRENT_USER) + ": " +
              (rc == ERROR_ACCESS_DENIED ? "the file is read-only to this "
                                           "user, "
                                         : "") +
              ErrorText(rc) +
              " (set ZEPRTL_USER_REGISTRY to a file of your own, or "
              "XDG_DATA_HOME to a folder you may write)";
  } else if (rc == ERROR_ACCESS_DENIED) {
    message =
        "cannot write the machine's classes: " + HiveFile(HKEY_LOCAL_MACHINE) +
        " is read-only to this user (run as root, or register for "
        "this user alone with --user)";
  } else {
    message = "cannot write the machine's classes in " +
              HiveFile(HKEY_LOCAL_MACHINE) + ": " + ErrorText(rc);
  }
  std::fprintf(stderr, "zeprtl: %s\n", Printable(message).c_str());
  return 1;
}

}  // namespace

const char kUserClassesHelp[] =
    "the current user's classes (HKEY_CURRENT_USER\\Software\\Classes) instead "
    "of the "
    "machine's, which only a user who may write the machine's registry can "
    "change";

bool HivesInUse() {
  return HiveFile(HKEY_LOCAL_MACHINE) != HiveFile(HKEY_CURRENT_USER);
}

ClassesTarget::~ClassesTarget() {
  // Only a successful Map set the override, so only then is HKEY_CLASSES_ROOT handed back to its
  // default by passing null.
  if (mapped_)
    (void)RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);  // always succeeds
}

int ClassesTarget::Map(bool forUser) {
  // With one file for every root, HKEY_CLASSES_ROOT already lands in that file, so the machine's
  // classes need no mapping (0) and --user cannot be honoured (usage error 2).
  if (!HivesInUse()) {
    if (!forUser) return 0;
    std::fprintf(
        stderr,
        "zeprtl: --user needs the machine and user hives, and --registry or "
        "ZEPRTL_REGISTRY puts every root in one file\n");
    return 2;
  }
  KeyHandle classes;
  // The key is created when missing and asked for with KEY_ALL_ACCESS, so a hive without Classes
  // still works and one this user may not write fails here, through Refuse.
  LONG rc = RegCreateKeyExW(
      forUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE,
      forUser ? u"Software\\Classes" : u"SOFTWARE\\Classes", 0, nullptr, 0,
      KEY_ALL_ACCESS, nullptr, classes.Out(), nullptr);
  if (rc != ERROR_SUCCESS) return Refuse(forUser, rc);
  rc = RegOverridePredefKey(HKEY_CLASSES_ROOT, classes.Get());
  if (rc != ERROR_SUCCESS) {
    if (ReportRegistryProblem()) return 1;
    std::fprintf(stderr, "zeprtl: cannot map HKEY_CLASSES_ROOT: %s\n",
                 ErrorText(rc).c_str());
    return 1;
  }
  // Set last, so a failed Map leaves the destructor nothing to undo.
  mapped_ = true;
  return 0;
}
