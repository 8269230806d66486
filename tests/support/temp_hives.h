// Registry hives of their own for one test: a fresh temporary folder (mode
// 0755, so that an ordinary user can reach it) holding the machine's file
// and a user folder, with ZEPRTL_REGISTRY unset and ZEPRTL_MACHINE_REGISTRY
// and ZEPRTL_USER_REGISTRY pointing there. On exit the registry is reset,
// ZEPRTL_REGISTRY names a file of the folder again, and the folder goes.
//
// AsUser runs a check as an ordinary user (nobody), in a child process: the
// tests run as root, whom file modes do not stop.

#ifndef ZEPRTL_TESTS_SUPPORT_TEMP_HIVES_H_
#define ZEPRTL_TESTS_SUPPORT_TEMP_HIVES_H_

#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/platform.h"
#include "tests/support/temp_registry.h"

// The ordinary user of the tests that drop root's rights.
constexpr uid_t kNobody = 65534;

class TempHives {
 public:
  TempHives() {
    unsetenv("ZEPRTL_REGISTRY");
    (void)chmod(files_.folder().c_str(), 0755);
    userFolder_ = files_.folder() + "/user";
    (void)mkdir(userFolder_.c_str(), 0777);
    (void)chmod(userFolder_.c_str(),
                0777);  // the user of AsUser writes here too
    machine_ = files_.folder() + "/machine/machine.db";
    user_ = userFolder_ + "/user.db";
    UseOwnFiles();
    ZeprtlRegReset();
  }
  ~TempHives() {
    ZeprtlRegReset();
    unsetenv("ZEPRTL_MACHINE_REGISTRY");
    unsetenv("ZEPRTL_USER_REGISTRY");
    // Never the default files: a call after the test goes to this folder's.
    setenv("ZEPRTL_REGISTRY", files_.path().c_str(), 1);
  }
  TempHives(const TempHives&) = delete;
  TempHives& operator=(const TempHives&) = delete;

  const std::string& folder() const { return files_.folder(); }
  const std::string& machine() const { return machine_; }
  const std::string& user() const { return user_; }

  // Points ZEPRTL_MACHINE_REGISTRY and ZEPRTL_USER_REGISTRY at this folder's
  // files, as they were made to point at first; a registry already open
  // keeps its files until it is reset.
  void UseOwnFiles() const {
    setenv("ZEPRTL_MACHINE_REGISTRY", machine_.c_str(), 1);
    setenv("ZEPRTL_USER_REGISTRY", user_.c_str(), 1);
  }

  // Runs `check` as nobody in a child process, with the registry reset
  // there first; its result (0 for success, else a number that names the
  // failed check) is the child's exit status. -1 when the child could not
  // run or drop root's rights.
  static int AsUser(const std::function<int()>& check) {
    const pid_t child = fork();
    if (child == 0) {
      if (setgroups(0, nullptr) != 0 ||
          setresgid(kNobody, kNobody, kNobody) != 0 ||
          setresuid(kNobody, kNobody, kNobody) != 0) {
        _exit(255);
      }
      ZeprtlRegReset();
      _exit(check());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
      return -1;
    return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
  }

 private:
  TempRegistry files_;  // the folder
  std::string userFolder_;
  std::string machine_;
  std::string user_;
};

#endif  // ZEPRTL_TESTS_SUPPORT_TEMP_HIVES_H_
